#include "platform/confinement.h"

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Everything else stays allowed: the helper's own work needs files, memory and threads, and a
// list of what it may do would break with each new library or C library version.
int add_denials(void* filter)
{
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

}  // namespace skyloft::platform
