/*
 * Starts and supervises child programs on Linux. A Descriptor owns one file descriptor and closes
 * it once. A ChildChannel is a close-on-exec pipe whose read end is polled with a time-out.
 * ChildProcess::start spawns a program with an empty environment, /dev/null on descriptors 0 to 2
 * and the caller's descriptors at 3 upward. A ChildProcess is reaped once by wait, which keeps the
 * result for later calls; the destructor kills and reaps a child that was never waited for.
 */
#include "platform/child_process.h"

#include "platform/linux/internal/folders_below.h"
#include "platform/linux/internal/spawn_setup.h"
#include "platform/linux/internal/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace skyloft::platform {

namespace {

// Each read appends at most this many bytes to the caller's string.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// A normal exit fills exit_code and a death by signal fills signal; any other status leaves the
// ChildEnd at its defaults.
ChildEnd end_of(int status)
{
    ChildEnd end;
    if (WIFEXITED(status))
        end.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

}  // namespace

Descriptor::Descriptor(Descriptor&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this check a self-move would close the descriptor the object keeps.
    if (this != &other) {
        reset();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    reset();
}

void Descriptor::reset()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

std::expected<Descriptor, OsError> Descriptor::open_file(const std::filesystem::path& path)
{
    // O_CLOEXEC keeps the descriptor out of spawned children unless start moves it in; O_NOCTTY
    // stops a terminal from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(OsError { errno });
    return Descriptor(fd);
}

std::expected<Descriptor, OsError> Descriptor::open_folder(const std::filesystem::path& path)
{
    // O_NOFOLLOW makes a link in the last component fail with ELOOP instead of being opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(OsError { errno });
    return Descriptor(fd);
}

std::expected<Descriptor, OsError> Descriptor::open_folder_below(const std::filesystem::path& base, const std::filesystem::path& relative)
{
    internal::UniqueFd folder = TRY(internal::open_folders_below(base, relative));
    return Descriptor(folder.release());
}

std::expected<Descriptor, OsError> Descriptor::open_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name)
{
    internal::UniqueFd folder = TRY(internal::open_folders_below(base, relative));
    internal::UniqueFd file = TRY(internal::open_regular_file_at(folder.get(), name, O_RDONLY));
    return Descriptor(file.release());
}

std::expected<ChildChannel, OsError> ChildChannel::create()
{
    int ends[2] = { -1, -1 };
    // Both ends are close-on-exec, so a child only gets one that is listed in launch.descriptors.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(OsError { errno });
    ChildChannel channel;
    channel.m_read = Descriptor(ends[0]);
    channel.m_write = Descriptor(ends[1]);
    return channel;
}

std::expected<ChildChannel::Read, OsError> ChildChannel::read(std::string& into, std::chrono::milliseconds wait)
{
    pollfd ready { m_read.get(), POLLIN, 0 };
    // A time-out and an interrupted poll both report Quiet, so callers simply call again.
    int count = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (count < 0)
        return errno == EINTR ? std::expected<Read, OsError>(Read::Quiet) : std::unexpected(OsError { errno });
    if (count == 0)
        return Read::Quiet;
    std::size_t old_size = into.size();
    // The string is grown by a full chunk and then cut back to the bytes read. For example, 10
    // bytes already held and 300 read leave a size of 310.
    into.resize(old_size + READ_CHUNK);
    ssize_t n = ::read(m_read.get(), into.data() + old_size, READ_CHUNK);
    // errno is saved before the resize, which may change it.
    int error = errno;
    into.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0)
        return error == EINTR || error == EAGAIN ? std::expected<Read, OsError>(Read::Quiet) : std::unexpected(OsError { error });
    // Zero bytes after poll reported readiness means every write end is closed.
    return n == 0 ? Read::Ended : Read::Data;
}

std::expected<void, OsError> ChildChannel::wait_any(std::span<ChildChannel* const> channels, std::chrono::milliseconds wait)
{
    std::vector<pollfd> ready;
    for (ChildChannel* channel : channels)
        ready.push_back(pollfd { channel->m_read.get(), POLLIN, 0 });
    // Only waits; the caller then reads each channel. A time-out, readiness and EINTR all return
    // success.
    if (::poll(ready.data(), ready.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
        return std::unexpected(OsError { errno });
    return {};
}

std::expected<ChildProcess, OsError> ChildProcess::start(const ChildLaunch& launch)
{
    // The descriptors are first copied above the numbers they are to take, so that moving one
    // into place can never overwrite another that is still to be moved. The copies are
    // close-on-exec here and closed in the child by the closefrom below.
    const int first_free = 3 + static_cast<int>(launch.descriptors.size());
    // With two descriptors, first_free is 5: copies land at 5 or above, dup2 puts them at 3 and 4,
    // and closefrom(5) closes the copies and anything else inherited.
    std::vector<Descriptor> copies;
    for (int fd : launch.descriptors) {
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, first_free);
        if (copy < 0)
            return std::unexpected(OsError { errno });
        copies.push_back(Descriptor(copy));
    }
    internal::SpawnSetup setup;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no signal blocked and every signal at its default action, whatever the
    // parent had set.
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    for (std::size_t i = 0; i < copies.size(); ++i)
        posix_spawn_file_actions_adddup2(&setup.actions, copies[i].get(), 3 + static_cast<int>(i));
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);

    internal::ArgumentVector argv(launch.program, launch.arguments);
    char* no_environment[] = { nullptr };
    pid_t pid = -1;
    // posix_spawn returns the error number rather than setting errno; argv[0] is the path that is
    // run.
    if (int rc = ::posix_spawn(&pid, argv.get()[0], &setup.actions, &setup.attributes, argv.get(), no_environment); rc != 0)
        return std::unexpected(OsError { rc });
    return ChildProcess(pid);
}

// The moved-from object gets pid -1 and counts as waited, so its destructor neither kills nor
// waits.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_waited(std::exchange(other.m_waited, true))
    , m_end(other.m_end)
{
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_waited)
        kill();
}

void ChildProcess::kill()
{
    if (m_pid <= 0 || m_waited)
        return;
    // Until it is waited for, the id cannot be given to another process: the signal reaches
    // this child or its zombie.
    ::kill(m_pid, SIGKILL);
    (void)wait();
}

ChildEnd ChildProcess::wait()
{
    if (m_pid <= 0 || m_waited)
        return m_end;
    int status = 0;
    pid_t rc = -1;
    // Retried on EINTR; any other waitpid failure leaves a default ChildEnd as the recorded end.
    do {
        rc = ::waitpid(m_pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    m_waited = true;
    m_end = rc == m_pid ? end_of(status) : ChildEnd {};
    return m_end;
}

std::expected<std::filesystem::path, OsError> running_program_folder()
{
    std::error_code ec;
    // The link to the running executable; its parent is the program's folder.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(OsError { ec.value() });
    return path.parent_path();
}

}  // namespace skyloft::platform
