/*
 * Lets only one instance run per folder, and lets a later start pass its working folder and
 * arguments to the one already running. The first start makes a private per-user folder and takes
 * an exclusive flock on a lock file in it. It then listens on a Unix socket there, and a
 * background thread serves each connection from the same user: it reads a framed message, runs the
 * callback, and replies with one acknowledgement byte. A later start fails to get the lock,
 * connects and sends its message, retrying while the owner is not yet listening. Destroying the
 * owner wakes the thread through an eventfd, joins it and removes the socket while the lock is
 * still held.
 */
#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform {

namespace {

// The explicit length keeps the trailing NUL in the view, so the prefix check in
// decode_instance_message compares all 19 bytes.
constexpr std::string_view MAGIC { "skyloft-instance-1\0", 19 };
constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
// One byte, sent only after the callback has been given the message.
constexpr char ACK = '1';
// A second start may arrive while the first is between taking the lock and listening.
constexpr int CONNECT_ATTEMPTS = 40;
// With 40 attempts 50 ms apart, a second start waits about two seconds for the owner to begin
// listening.
constexpr auto CONNECT_PAUSE = std::chrono::milliseconds(50);

using Fd = internal::UniqueFd;

Error folder_error(const std::filesystem::path& folder, ErrorKind kind, int code, std::string_view reason)
{
    return Error { kind, code, "the instance folder " + folder.string() + " cannot be used: " + std::string(reason) };
}

Error os_folder_error(const std::filesystem::path& folder, int code)
{
    return folder_error(folder, ErrorKind::System, code, os_error_text(code));
}

// Tried in order: an absolute XDG_RUNTIME_DIR, the local state folder, then TMPDIR or /tmp. For
// identifier "app" and uid 1000 with neither variable set and no state folder, this gives
// /tmp/app-1000.
std::filesystem::path resolved_instance_folder(std::string_view identifier)
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/')
        return std::filesystem::path(value) / identifier;
    // The user's own state folder: nobody else can create anything in it.
    if (auto state = local_app_data_folder())
        return *state / identifier / "instance";
    // No home folder at all: the temporary folder is all there is.
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = (tmp && *tmp == '/') ? tmp : "/tmp";
    return base / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

// The folder must be ours and private: a folder someone else made (in a shared temporary
// folder) could hold a socket that impersonates the running instance.
Result<void> make_private_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // Errors are ignored here: a missing parent makes the mkdir below fail and report it.
    std::filesystem::create_directories(folder.parent_path(), ec);
    // An existing entry is accepted; the lstat checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_folder_error(folder, errno));
    struct stat info {};
    // lstat, not stat, so a link in the folder's place is seen as a link rather than followed.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(os_folder_error(folder, errno));
    if (S_ISLNK(info.st_mode))
        return std::unexpected(folder_error(folder, ErrorKind::Refused, 0, "it is a link"));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(folder_error(folder, ErrorKind::Refused, 0, "it is not a folder"));
    if (info.st_uid != ::getuid())
        return std::unexpected(folder_error(folder, ErrorKind::Refused, 0, "it belongs to another user"));
    // Any group or other permission bits are cleared, leaving owner-only access.
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(os_folder_error(folder, errno));
    return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& folder)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / SOCKET_NAME).string();
    // sun_path needs room for the terminating NUL, which the zeroed address supplies after the
    // copy.
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(folder_error(folder, ErrorKind::Invalid, ENAMETOOLONG, "its path is too long for a socket"));
    path.copy(address.sun_path, path.size());
    return address;
}

void set_send_timeout(int fd, int seconds)
{
    timeval timeout { seconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Sets both the receive and the send timeout to the same number of seconds.
void set_receive_timeout(int fd, int seconds)
{
    timeval timeout { seconds, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer a failed send (EPIPE) instead of a SIGPIPE to the
        // process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes its side; none when the peer sends more than the cap, fails, has
// not finished by the deadline (however it paces its bytes), or `wake` is signalled.
std::optional<std::string> receive_capped(int fd, int wake, const Clock& clock)
{
    const auto deadline = clock.monotonic_now() + INSTANCE_MESSAGE_DEADLINE;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        // Rounding up means 0.4 ms left polls for 1 ms rather than for 0, which would busy-loop.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.monotonic_now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fds[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout (0) or any event on `wake` ends the read, so a shutting-down owner is not held
        // by a slow peer.
        if (ready <= 0 || fds[1].revents != 0)
            return std::nullopt;
        // MSG_DONTWAIT keeps a readiness that turns out to be false from blocking past the
        // deadline; EAGAIN just polls again.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after appending, so a message of exactly the cap is kept and one byte more is
        // refused.
        if (bytes.size() > INSTANCE_MESSAGE_MAX_BYTES)
            return std::nullopt;
    }
}

// Holds the lock descriptor for its whole life, so the flock lasts exactly as long as this object.
class LinuxInstanceOwner final : public InstanceOwner {
public:
    LinuxInstanceOwner(Fd lock, Fd listener, Fd wake, std::filesystem::path socket_path, SecondStartCallback callback, const Clock& clock)
        : m_clock(clock)
        , m_lock(std::move(lock))
        , m_listener(std::move(listener))
        , m_wake(std::move(wake))
        , m_socket_path(std::move(socket_path))
        , m_callback(std::move(callback))
    {
        // Started in the constructor body, after every member it uses has been constructed.
        m_thread = std::thread([this] { serve(); });
    }

    ~LinuxInstanceOwner() override
    {
        // Adding 1 to the eventfd counter makes it readable, which wakes both the poll in serve
        // and the one in receive_capped.
        std::uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
        // Joined before the socket is removed and before members are destroyed, because the thread
        // uses the listener, wake descriptor and callback.
        m_thread.join();
        // Removed while the lock is still held, so it never removes a successor's socket.
        ::unlink(m_socket_path.c_str());
    }

private:
    void serve()
    {
        for (;;) {
            pollfd fds[2] = { { m_listener.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 } };
            // An infinite poll; an error other than EINTR ends the serving silently.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The wake descriptor is checked first, so shutdown wins even when a connection is
            // also waiting.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN)
                serve_one(Fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
        }
    }

    void serve_one(Fd connection)
    {
        if (connection.get() < 0)
            return;
        ucred peer {};
        socklen_t size = sizeof peer;
        // SO_PEERCRED reports the connecting process's uid; a peer of another user is closed with
        // no reply.
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
            return;
        // Limits how long sending the acknowledgement can block if the peer stops reading.
        set_send_timeout(connection.get(), 2);
        // The read ends at the peer's end of input, which hand_over sends with shutdown(SHUT_WR)
        // after its message.
        auto bytes = receive_capped(connection.get(), m_wake.get(), m_clock);
        if (!bytes)
            return;
        auto message = decode_instance_message(*bytes);
        if (!message)
            return;
        // The acknowledgement follows the delivery, so a second start that was told "received"
        // knows the callback has run.
        if (m_callback)
            m_callback(std::move(*message));
        // A failed send is ignored; the connection closes when `connection` goes out of scope.
        send_all(connection.get(), std::string_view(&ACK, 1));
    }

    // A reference: the clock must outlive the owner and its thread.
    const Clock& m_clock;
    Fd m_lock;
    Fd m_listener;
    Fd m_wake;
    std::filesystem::path m_socket_path;
    SecondStartCallback m_callback;
    std::thread m_thread;
};

// Connection failures with ECONNREFUSED (no listener yet), ENOENT (socket not yet bound) or EAGAIN
// (backlog full) are retried with a fresh socket; any other failure gives up at once.
SecondStart hand_over(const sockaddr_un& address, const InstanceMessage& message)
{
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return SecondStart { false };
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN)
                return SecondStart { false };
            std::this_thread::sleep_for(CONNECT_PAUSE);
            continue;
        }
        // Five seconds bounds the wait for the acknowledgement, and so the time the owner's
        // callback may take.
        set_receive_timeout(fd.get(), 5);
        if (!send_all(fd.get(), encode_instance_message(message)))
            return SecondStart { false };
        ::shutdown(fd.get(), SHUT_WR);
        char reply = 0;
        ssize_t n;
        do
            n = ::recv(fd.get(), &reply, 1, 0);
        while (n < 0 && errno == EINTR);
        // Only the exact acknowledgement byte counts; a timeout, or a close without a reply after
        // a rejected message, gives false.
        return SecondStart { n == 1 && reply == ACK };
    }
    return SecondStart { false };
}

Result<std::unique_ptr<InstanceOwner>> listen_as_owner(const std::filesystem::path& folder,
    const sockaddr_un& address, Fd lock, SecondStartCallback callback, const Clock& clock)
{
    const std::filesystem::path socket_path = folder / SOCKET_NAME;
    // The lock proves no owner is alive: whatever socket is there was left by a crash.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        return std::unexpected(os_folder_error(folder, errno));
    // Up to 16 pending connections may queue while the thread serves one.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener.get(), 16) != 0)
        return std::unexpected(os_folder_error(folder, errno));
    // The counter starts at 0, so it is not readable until the destructor writes to it.
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (wake.get() < 0)
        return std::unexpected(os_folder_error(folder, errno));
    return std::make_unique<LinuxInstanceOwner>(std::move(lock), std::move(listener), std::move(wake), socket_path, std::move(callback), clock);
}

}  // namespace

// An explicit runtime folder is joined with the identifier directly, with no uid or "instance"
// suffix.
std::filesystem::path instance_folder(std::string_view identifier, const std::optional<std::filesystem::path>& runtime_folder)
{
    if (runtime_folder)
        return *runtime_folder / identifier;
    return resolved_instance_folder(identifier);
}

Result<InstanceStart> start_single_instance(std::string_view identifier,
    const InstanceMessage& message, SecondStartCallback on_second_start,
    const std::optional<std::filesystem::path>& runtime_folder, const Clock& clock)
{
    const auto folder = instance_folder(identifier, runtime_folder);
    TRY(make_private_folder(folder));
    const sockaddr_un address = TRY(socket_address(folder));

    const auto lock_path = folder / LOCK_NAME;
    // The file's contents are never used, only its flock; O_NOFOLLOW refuses a link in its place.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return std::unexpected(os_folder_error(folder, errno));
    // The kernel drops the flock when the holder's descriptor closes, crash included, so the lock
    // never goes stale.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return std::unexpected(os_folder_error(folder, errno));
        // Only EWOULDBLOCK means another owner is running; then this start hands its message over
        // instead.
        return InstanceStart { std::nullopt, hand_over(address, message) };
    }
    auto owner = TRY(listen_as_owner(folder, address, std::move(lock), std::move(on_second_start), clock));
    return InstanceStart { FirstStart { std::move(owner) }, SecondStart {} };
}

std::string encode_instance_message(const InstanceMessage& message)
{
    // For cwd "/home" and args {"a"}, the bytes are MAGIC, "/home", NUL, "a", NUL.
    std::string bytes(MAGIC);
    bytes += message.cwd;
    bytes += '\0';
    for (const auto& arg : message.args) {
        bytes += arg;
        bytes += '\0';
    }
    return bytes;
}

std::optional<InstanceMessage> decode_instance_message(std::string_view bytes)
{
    // The size cap is checked again here because callers other than receive_capped may pass bytes
    // in.
    if (!bytes.starts_with(MAGIC) || bytes.size() > INSTANCE_MESSAGE_MAX_BYTES)
        return std::nullopt;
    bytes.remove_prefix(MAGIC.size());
    // The final NUL guarantees each part is terminated, and at least the working folder's part
    // must be present.
    if (bytes.empty() || bytes.back() != '\0')
        return std::nullopt;
    InstanceMessage message;
    bool first = true;
    while (!bytes.empty()) {
        // The last byte is a NUL, so a NUL is always found and `end` is never npos.
        auto end = bytes.find('\0');
        std::string part(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (first)
            message.cwd = std::move(part);
        else
            message.args.push_back(std::move(part));
        // For "/home\0a\0\0", cwd is "/home" and the args are "a" and an empty string, so empty
        // arguments survive.
        first = false;
    }
    return message;
}

}  // namespace skyloft::platform
