// The unpacker process's side: confine itself, unpack the archive it was handed into the folder
// it was handed, and tell its parent how it went.

#include <csignal>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "install/internal/unpacker.h"
#include "install/internal/unpacker_protocol.h"
#include "platform/confinement.h"
#include "platform/utf8_thread_locale.h"

namespace skyloft::install::internal {

namespace {

namespace fs = std::filesystem;

constexpr int ARCHIVE_FD = 3;
constexpr int STAGING_FD = 4;
constexpr int MESSAGE_FD = 5;

struct ChildArguments {
    ArchiveKind kind = ArchiveKind::Zip;
    std::uint64_t budget = 0;
    std::uint64_t memory = 0;
    std::uint64_t cpu_seconds = 0;
    std::uint64_t open_files = UNPACKER_OPEN_FILES;
    int parent = 0;
    HeaderChecks header_checks = HeaderChecks::On;
    RecordPace pace = RecordPace::Batched;
    // Planning: the readers a RAR archive may be shared among (1: none, it is unpacked here).
    std::uint64_t share_among = 1;
    // Reading: this reader's entries of a shared RAR archive.
    RarShare share {};
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    std::string attempt;  // --try
    std::uint64_t landlock = platform::NEWEST_LANDLOCK;  // --landlock
#endif
};

bool read_number(std::string_view text, std::uint64_t& value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<ChildArguments> parse_arguments(int argc, char** argv)
{
    ChildArguments parsed;
    std::uint64_t parent = 0;
    bool kind_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        if (name == "--no-header-checks") {
            parsed.header_checks = HeaderChecks::Off;
            continue;
        }
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        if (name == "--every-entry") {
            parsed.pace = RecordPace::EveryEntry;
            continue;
        }
#endif
        if (i + 1 >= argc)
            return std::nullopt;
        std::string_view value = argv[++i];
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        if (name == "--try") {
            parsed.attempt = value;
            continue;
        }
        if (name == "--landlock") {
            if (!read_number(value, parsed.landlock) || parsed.landlock > platform::NEWEST_LANDLOCK)
                return std::nullopt;
            continue;
        }
#endif
        auto kind = archive_kind_named(value);
        bool ok = name == "--kind" ? (kind_given = kind.has_value())
            : name == "--budget"   ? read_number(value, parsed.budget)
            : name == "--memory"   ? read_number(value, parsed.memory)
            : name == "--cpu-seconds" ? read_number(value, parsed.cpu_seconds)
            : name == "--parent"   ? read_number(value, parent)
            : name == "--open-files" ? read_number(value, parsed.open_files)
            : name == "--share-among" ? read_number(value, parsed.share_among)
            : name == "--first-entry" ? read_number(value, parsed.share.begin)
            : name == "--end-entry" ? read_number(value, parsed.share.end)
                                   : false;
        if (!ok)
            return std::nullopt;
        if (name == "--kind")
            parsed.kind = *kind;
    }
    if (!kind_given || parent == 0 || parsed.budget == 0 || parsed.memory == 0 || parsed.cpu_seconds == 0 || parsed.open_files == 0
        || parsed.share_among == 0 || parsed.share_among > MAX_SHARES || parsed.share.begin >= parsed.share.end)
        return std::nullopt;
    parsed.share.budget = parsed.budget;
    parsed.parent = static_cast<int>(parent);
    return parsed;
}

// Writes one message whole. A parent that no longer reads has ended the job: nothing is left
// to do but end.
void send(const UnpackerMessage& message)
{
    std::string frame = encode_message(message);
    std::string_view rest = frame;
    while (!rest.empty()) {
        ssize_t n = ::write(MESSAGE_FD, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(1);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The archive unpacked (its bytes written), or, for a RAR archive this process was to plan for,
// the readers to share it among.
std::expected<UnpackerMessage, JobError> unpack_handed_over(const ChildArguments& arguments)
{
    auto staging = platform::StagingFolder::adopt(STAGING_FD);
    if (!staging)
        return std::unexpected(job_error_from_io(staging.error()));
    // The libraries open the archive by name (UnRAR knows no other way, and the 7z readers each
    // need a position of their own): this name opens the very file handed over.
    const fs::path archive = "/proc/self/fd/" + std::to_string(ARCHIVE_FD);
    const fs::path staging_name = "/proc/self/fd/" + std::to_string(STAGING_FD);
    InstallJob job;
    std::atomic<bool> never_cancelled { false };
    ProgressFn progress = [](const InstallProgress& record) { send(EntryUnpacked { record.done, record.total }); };
    layout::Folders no_folders {};
    std::array<fs::path, 2> no_backups {};
    JobContext context { job, archive, never_cancelled, progress, staging_name, no_folders, no_backups, system_clock() };
    UnpackOptions options { arguments.header_checks, arguments.pace, arguments.share };
    try {
        if (arguments.kind == ArchiveKind::Rar && arguments.share_among > 1) {
            RarSharing sharing { static_cast<unsigned>(arguments.share_among), arguments.memory };
            auto shares = TRY(plan_rar_shares(context, arguments.budget, sharing, arguments.header_checks));
            if (!shares.empty())
                return ReadersPlanned { std::move(shares) };
        }
        return UnpackingDone { TRY(unpack_into(context, std::move(*staging), arguments.kind, arguments.budget, options)) };
    } catch (const std::bad_alloc&) {
        return std::unexpected(unpack_failed("it needs more memory to unpack than an add-on may use"));
    } catch (const std::exception& error) {
        return std::unexpected(unpack_failed(std::string("it is damaged (the unpacker stopped: ") + error.what() + ")"));
    }
}

// What the libraries would otherwise load by path on first use, loaded while the unpacker may
// still open files: the UTF-8 locale entry names are converted in, and the local time zone
// (libarchive works out the times of ZIP entries in it).
void load_ahead()
{
    platform::Utf8ThreadLocale::load();
    ::tzset();
}

// The file-system sandbox of unpacker_main. In test builds "--landlock N" has it use Landlock's
// version N at most, as on a kernel that offers no newer one (0: none).
Result<platform::FileConfinement> confine_files([[maybe_unused]] const ChildArguments& arguments)
{
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    return platform::confine_file_access(STAGING_FD, ARCHIVE_FD, static_cast<int>(arguments.landlock));
#else
    return platform::confine_file_access(STAGING_FD, ARCHIVE_FD);
#endif
}

#ifdef SKYLOFT_UNPACK_TEST_SEAMS
// A change of the file's mode, owner, times or extended attributes that the file's owner may
// make, each call form by its own system call (the C library turns some into others): the mode
// 0600, the owner and group it has, the times now, the attribute "user.skyloft-try" set to "x"
// or removed. -1 with errno set for a refusal or an unknown form.
long change_attributes(const std::string& form, const std::string& path)
{
    const char* name = path.c_str();
    const char* attribute = "user.skyloft-try";
    const unsigned mode = 0600;
    const uid_t owner = ::getuid();
    const gid_t group = ::getgid();
    if (form == "chmod")
        return ::syscall(SYS_chmod, name, mode);
    if (form == "fchmodat")
        return ::syscall(SYS_fchmodat, AT_FDCWD, name, mode);
    if (form == "fchmodat2")
        return ::syscall(452, AT_FDCWD, name, mode, 0);
    if (form == "chown")
        return ::syscall(SYS_chown, name, owner, group);
    if (form == "lchown")
        return ::syscall(SYS_lchown, name, owner, group);
    if (form == "fchownat")
        return ::syscall(SYS_fchownat, AT_FDCWD, name, owner, group, 0);
    if (form == "utime")
        return ::syscall(SYS_utime, name, nullptr);
    if (form == "utimes")
        return ::syscall(SYS_utimes, name, nullptr);
    if (form == "futimesat")
        return ::syscall(SYS_futimesat, AT_FDCWD, name, nullptr);
    if (form == "utimensat")
        return ::syscall(SYS_utimensat, AT_FDCWD, name, nullptr, 0);
    if (form == "setxattr")
        return ::syscall(SYS_setxattr, name, attribute, "x", 1, 0);
    if (form == "lsetxattr")
        return ::syscall(SYS_lsetxattr, name, attribute, "x", 1, 0);
    if (form == "removexattr")
        return ::syscall(SYS_removexattr, name, attribute);
    if (form == "lremovexattr")
        return ::syscall(SYS_lremovexattr, name, attribute);
    if (form == "setxattrat" || form == "removexattrat") {
        // The attribute's value as the kernel takes it: value, size, flags.
        struct { std::uint64_t value; std::uint32_t size; std::uint32_t flags; } value { reinterpret_cast<std::uintptr_t>("x"), 1, 0 };
        return form == "setxattrat" ? ::syscall(463, AT_FDCWD, name, 0, attribute, &value, sizeof value)
                                    : ::syscall(466, AT_FDCWD, name, 0, attribute);
    }
    // The descriptor forms, on the file opened for writing.
    int fd = ::open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long rc = form == "fchmod" ? ::fchmod(fd, mode)
        : form == "fchown"     ? ::fchown(fd, owner, group)
        : form == "futimens"   ? ::futimens(fd, nullptr)
        : form == "fsetxattr"  ? ::fsetxattr(fd, attribute, "x", 1, 0)
                               : (errno = EINVAL, -1);
    int code = errno;
    ::close(fd);
    errno = code;
    return rc;
}

// The system call of one attempt below: its result, negative with errno set when refused.
int attempt_call(const std::string& what, const std::string& target)
{
    if (what == "read" || what == "write") {
        int flags = what == "read" ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        int fd = ::open(target.c_str(), flags | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        return fd;
    }
    if (what == "truncate")
        return ::truncate(target.c_str(), 0);
    if (what == "signal")
        return ::kill(std::atoi(target.c_str()), 0);
    if (what == "connect") {
        // A TCP connection to 127.0.0.1 at the port `target`.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fd;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(target.c_str())));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        int code = errno;
        ::close(fd);
        errno = code;
        return rc;
    }
    if (what == "attributes") {
        auto form_end = target.find(':');
        if (form_end == std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        return static_cast<int>(change_attributes(target.substr(0, form_end), target.substr(form_end + 1)));
    }
    errno = EINVAL;
    return -1;
}

// Test builds only: what a fault of the archive libraries could try once the unpacker is
// confined, done with the plain system calls (none of the unpacker's own checks): "read:PATH",
// "write:PATH" (created or truncated), "truncate:PATH" (by path, to 0 bytes), "signal:PID"
// (signal 0, which only asks whether it could), "connect:PORT" (TCP on the loopback address) or
// "attributes:FORM:PATH" with a form of change_attributes. A refusal is the unpacker's failure,
// with the system's text and errno; otherwise unpacking goes on.
std::optional<JobError> try_what_a_fault_could(const std::string& attempt)
{
    if (attempt.empty())
        return std::nullopt;
    auto colon = attempt.find(':');
    std::string what = attempt.substr(0, colon);
    std::string target = colon == std::string::npos ? std::string() : attempt.substr(colon + 1);
    if (attempt_call(what, target) >= 0)
        return std::nullopt;
    int code = errno;
    return unpack_failed("tried to " + attempt + ": " + platform::os_error_text(code), code);
}
#endif

}  // namespace

int unpacker_main(int argc, char** argv)
{
    auto arguments = parse_arguments(argc, argv);
    if (!arguments)
        return 2;
    platform::ProcessLimits limits { arguments->memory, arguments->cpu_seconds,
        unpacker_limits(0, arguments->budget).file_size, arguments->open_files };
    auto confined = platform::confine_this_process(arguments->parent, MESSAGE_FD + 1, limits);
    if (!confined) {
        send(unpack_failed("the unpacker could not be confined (" + confined.error().text + ")"));
        return 0;
    }
    // A write past the file-size limit fails with EFBIG instead of ending the helper, so that it
    // is reported with its errno, as a full disk is; a file crossing the budget meets the budget
    // check before the limit (which lies one byte above it).
    std::signal(SIGXFSZ, SIG_IGN);
    if (*confined == platform::SystemCallFilter::Unavailable)
        send(UnpackerNote { "this system has no system-call filters for processes; the unpacker runs with its limits only" });
    // From here on a fault that an archive steers can open nothing by path but what lies below
    // staging and the archive itself, which the libraries open by name (each 7z reader, each
    // RAR reader process). Every library this program uses is linked in and loaded at its start;
    // what they load later is loaded ahead. The system-call filter above denies only what it
    // lists, so the Landlock calls still pass it. Landlock confines only the calling thread and
    // what it starts later: the unpacker still has its one thread here (the libraries start
    // theirs while unpacking, below), and confine_file_access refuses to confine otherwise.
    load_ahead();
    auto files = confine_files(*arguments);
    if (!files) {
        send(unpack_failed("the unpacker could not be confined (" + files.error().text + ")"));
        return 0;
    }
    send(UnpackerConfined { files->files == platform::Sandbox::Applied, files->signals == platform::Sandbox::Applied });
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    if (auto refused = try_what_a_fault_could(arguments->attempt)) {
        send(*refused);
        return 0;
    }
#endif
    auto result = unpack_handed_over(*arguments);
    send(result ? *result : UnpackerMessage(result.error()));
    return 0;
}

}  // namespace skyloft::install::internal
