#include "platform/confinement.h"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <linux/landlock.h>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"

// Debian 12's <linux/landlock.h> knows Landlock up to its second version. What later kernels
// added, with the kernel's values: truncation (version 3), TCP binding and connecting (version 4,
// in the ruleset's `handled_access_net` field), device ioctls (version 5) and the scopes of
// abstract UNIX sockets and signals (version 6, in its `scoped` field).
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace skyloft::platform {

namespace {

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

Error failed(const char* what, int code)
{
    return Error::system(code, std::string(what) + ": " + os_error_text(code));
}

// The bytes of address space mapped now (the first number of /proc/self/statm, in pages).
std::uint64_t mapped_now()
{
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (file == nullptr)
        return 0;
    unsigned long long pages = 0;
    int read = std::fscanf(file, "%llu", &pages);
    std::fclose(file);
    return read == 1 ? pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > RLIM_INFINITY - 1 - b ? RLIM_INFINITY - 1 : a + b;
}

Result<> set_limit(int resource, std::uint64_t value, const char* what)
{
    rlimit limit { static_cast<rlim_t>(value), static_cast<rlim_t>(value) };
    // The hard limit of the CPU time is one second above the soft one: SIGXCPU first (which
    // ends the process as well), SIGKILL if that is caught somehow.
    if (resource == RLIMIT_CPU)
        limit.rlim_max = static_cast<rlim_t>(saturating_add(value, 1));
    // A limit the process already runs under is never loosened: the user's (or a test's) own
    // limits still hold inside the helper.
    rlimit inherited {};
    if (::getrlimit(resource, &inherited) == 0) {
        limit.rlim_max = std::min(limit.rlim_max, inherited.rlim_max);
        limit.rlim_cur = std::min({ limit.rlim_cur, inherited.rlim_cur, limit.rlim_max });
    }
    if (::setrlimit(resource, &limit) != 0)
        return std::unexpected(failed(what, errno));
    return {};
}

Result<> set_limits(const ProcessLimits& limits)
{
    TRY(set_limit(RLIMIT_CORE, 0, "no core files"));
    TRY(set_limit(RLIMIT_NOFILE, limits.open_files, "the limit of open files"));
    TRY(set_limit(RLIMIT_FSIZE, limits.file_size, "the limit of file size"));
    TRY(set_limit(RLIMIT_CPU, limits.cpu_seconds, "the limit of processor time"));
    // The C library reserves 64 MiB of address space for the heap of each new thread: with a
    // few heaps shared by all threads the limit goes to the work, not to reservations.
    ::mallopt(M_ARENA_MAX, 2);
    return set_limit(RLIMIT_AS, saturating_add(mapped_now(), limits.address_space_to_add), "the limit of address space");
}

int add_rule(void* filter, int action, int call)
{
    return seccomp_rule_add(filter, static_cast<std::uint32_t>(action), call, 0);
}

// Calls that libseccomp 2.5 may not know by name, with the number the kernel gives them on every
// architecture this program is built for (calls added since Linux 5.1 share one number).
struct LateCall {
    const char* name;
    int number;
};

int late_call(const LateCall& call)
{
    int known = seccomp_syscall_resolve_name(call.name);
    return known == __NR_SCMP_ERROR ? call.number : known;
}

// Landlock has no right for a file's mode, owner, times or extended attributes: by path they are
// refused here, wherever the file lies. The helper sets none of them, and the descriptor forms
// (fchmod, fchown, futimens, fsetxattr) stay, for files it has opened beneath its folder; an
// O_PATH descriptor, which Landlock lets it open anywhere, works only with the path forms.
int add_attribute_denials(void* filter)
{
    const int deny = SCMP_ACT_ERRNO(EPERM);
    const int by_path[] = {
        SCMP_SYS(chmod), SCMP_SYS(fchmodat), SCMP_SYS(chown), SCMP_SYS(lchown), SCMP_SYS(fchownat), SCMP_SYS(utime),
        SCMP_SYS(utimes), SCMP_SYS(futimesat), SCMP_SYS(setxattr), SCMP_SYS(lsetxattr), SCMP_SYS(removexattr),
        SCMP_SYS(lremovexattr),
        late_call({ "fchmodat2", 452 }), late_call({ "setxattrat", 463 }), late_call({ "removexattrat", 466 }),
    };
    for (int call : by_path) {
        if (int rc = add_rule(filter, deny, call); rc != 0)
            return rc;
    }
    // futimens is utimensat without a path; any path, the empty one with AT_EMPTY_PATH included,
    // is refused.
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(utimensat), 1, SCMP_A1(SCMP_CMP_NE, 0));
}

// Everything else stays allowed: the helper's own work needs files, memory and threads, and a
// list of what it may do would break with each new library or C library version.
int add_denials(void* filter)
{
    if (int rc = add_attribute_denials(filter); rc != 0)
        return rc;
    const int deny = SCMP_ACT_ERRNO(EPERM);
    const int denied[] = {
        SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen), SCMP_SYS(accept),
        SCMP_SYS(accept4), SCMP_SYS(io_uring_setup), SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork),
        SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
        SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(mount), SCMP_SYS(kexec_load),
    };
    for (int call : denied) {
        if (int rc = add_rule(filter, deny, call); rc != 0)
            return rc;
    }
    // clone3 passes its flags in memory, where a filter cannot look; the C library then falls
    // back to clone, whose flags can be checked: only threads are allowed.
    if (int rc = add_rule(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3)); rc != 0)
        return rc;
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
}

Result<SystemCallFilter> load_filter()
{
    Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter)
        return SystemCallFilter::Unavailable;
    if (int rc = add_denials(filter.get()); rc != 0)
        return std::unexpected(failed("the system-call filter", -rc));
    int rc = seccomp_load(filter.get());
    if (rc == 0)
        return SystemCallFilter::Applied;
    // Kernels built without seccomp filters, or sandboxes of their own that refuse another.
    if (rc == -EINVAL || rc == -ENOSYS || rc == -EACCES || rc == -EPERM)
        return SystemCallFilter::Unavailable;
    return std::unexpected(failed("the system-call filter", -rc));
}

// The ruleset attribute as kernels from version 6 read it. An older kernel reads only its
// first fields and accepts the longer form as long as the fields it does not know are zero.
struct RulesetAttributes {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t FILE_RIGHTS_1 = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE
    | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR
    | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO
    | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

// Every file-system right the kernel of `version` knows: each is refused unless a rule allows it.
std::uint64_t known_rights(long version)
{
    std::uint64_t rights = FILE_RIGHTS_1;
    if (version >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (version >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// Beneath the writable folder: plain files and folders, made, written, read, moved and removed.
constexpr std::uint64_t FOLDER_RIGHTS = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR
    | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG
    | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;

// The threads of this process, from the kernel's own count; 0 when it cannot be read.
long threads_now()
{
    std::FILE* file = std::fopen("/proc/self/status", "re");
    if (file == nullptr)
        return 0;
    long threads = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "Threads: %ld", &threads) == 1)
            break;
    }
    std::fclose(file);
    return threads;
}

// Landlock leaves the other threads of a process as free as they were: a restriction that some
// thread escapes is refused rather than applied.
Result<> check_single_thread()
{
    if (long threads = threads_now(); threads > 1)
        return std::unexpected(Error::invalid("the file-system sandbox: the process runs " + std::to_string(threads)
            + " threads, and Landlock would confine only one of them"));
    return {};
}

Result<> allow(const internal::UniqueFd& ruleset, int fd, std::uint64_t rights, const char* what)
{
    landlock_path_beneath_attr rule {};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
        return std::unexpected(failed(what, errno));
    return {};
}

}  // namespace

Result<SystemCallFilter> confine_this_process(int parent, int first_closed, const ProcessLimits& limits)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return std::unexpected(failed("ending with the parent", errno));
    // The parent may have ended before the line above: the signal would then never come.
    if (::getppid() != parent)
        ::_exit(1);
    if (::close_range(static_cast<unsigned>(first_closed), ~0u, 0) != 0)
        return std::unexpected(failed("closing descriptors", errno));
    TRY(set_limits(limits));
    return load_filter();
}

int landlock_version()
{
    long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    // ENOSYS: a kernel without Landlock; EOPNOTSUPP: built in but not switched on at boot.
    return version < 1 ? 0 : static_cast<int>(version);
}

// Landlock through its system calls: the C library has no wrappers for them.
Result<FileConfinement> confine_file_access(int writable_folder, int readable_file, int highest)
{
    TRY(check_single_thread());
    const int version = std::min(landlock_version(), highest);
    if (version < 1)
        return FileConfinement {};
    const std::uint64_t rights = known_rights(version);
    RulesetAttributes attributes;
    attributes.handled_access_fs = rights;
    // Handled with no rule that allows any: no port may be bound or connected to.
    if (version >= 4)
        attributes.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (version >= 6)
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    long fd = ::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (fd < 0)
        return std::unexpected(failed("the file-system sandbox", errno));
    internal::UniqueFd ruleset(static_cast<int>(fd));
    TRY(allow(ruleset, writable_folder, FOLDER_RIGHTS & rights, "the file-system sandbox's folder"));
    TRY(allow(ruleset, readable_file, LANDLOCK_ACCESS_FS_READ_FILE, "the file-system sandbox's file"));
    // Without it the kernel refuses the restriction to a process that could gain privileges
    // through a set-user-id program (the system-call filter may already have set it).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::unexpected(failed("no new privileges", errno));
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
        return std::unexpected(failed("the file-system sandbox", errno));
    return FileConfinement { version, Sandbox::Applied, version >= 6 ? Sandbox::Applied : Sandbox::Unavailable };
}

}  // namespace skyloft::platform
