#include "platform/files.h"

#include "platform/file_steps.h"
#include "platform/linux/internal/regular_file.h"
#include "platform/linux/internal/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloft::platform {

std::string os_error_text(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not be in our buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::text() const
{
    return os_error_text(code);
}

bool holds_nul(const std::filesystem::path& path)
{
    return path.native().find('\0') != std::string::npos;
}

namespace internal {

// O_NONBLOCK keeps the open of a pipe without a writer (or a
// device that waits for a carrier) from blocking; it is cleared again once the descriptor is
// known to be a regular file, where it changes nothing anyway.
std::expected<UniqueFd, OsError> open_regular(const std::filesystem::path& path, struct stat& info)
{
    if (holds_nul(path))
        return std::unexpected(OsError { EINVAL });
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return std::unexpected(OsError { errno });
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(OsError { errno });
    if (S_ISDIR(info.st_mode))
        return std::unexpected(OsError { EISDIR });
    if (!S_ISREG(info.st_mode))
        return std::unexpected(OsError { ENOTSUP });
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(OsError { errno });
    return fd;
}

}  // namespace internal

std::expected<std::string, OsError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes)
{
    struct stat info {};
    const auto fd = TRY(internal::open_regular(path, info));
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return std::unexpected(OsError { EFBIG });
    std::string content;
    // Room for the whole file (and the read that finds its end) at once: growing as the pieces
    // come would copy a large file several times.
    if (info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char buffer[65536];
    for (;;) {
        // The file can grow while it is read (and files of /proc tell no size): the limit
        // holds for the bytes themselves.
        if (content.size() > max_bytes)
            return std::unexpected(OsError { EFBIG });
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError { errno });
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (content.size() > max_bytes)
        return std::unexpected(OsError { EFBIG });
    return content;
}

namespace {

struct LockedTemporary {
    std::filesystem::path path;
    internal::UniqueFd fd;
};

bool same_file(int fd, const std::filesystem::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Locks that this file system cannot take: a writer there goes without, and recovery cannot tell.
bool locks_unsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// A temporary file of this call's own beside `path`, holding the lock (flock) that tells
// recovery a writer is at work on it. Recovery may take the lock in the instant between the
// creation and the lock and remove the file; the name then no longer holds this file and another
// one is made. A name taken already is a leftover of a process that had this id before.
std::expected<LockedTemporary, OsError> create_locked_temporary(const std::filesystem::path& path)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path temporary = unique_temporary_path(path);
        internal::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd.get() < 0) {
            error = errno;
            if (error == EEXIST)
                continue;
            return std::unexpected(OsError { error });
        }
        int locked = 0;
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0 && !locks_unsupported(errno)) {
            error = errno;
            ::unlink(temporary.c_str());
            return std::unexpected(OsError { error });
        }
        if (same_file(fd.get(), temporary))
            return LockedTemporary { std::move(temporary), std::move(fd) };
    }
    return std::unexpected(OsError { error });
}

std::expected<void, OsError> write_all_synced(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError { errno });
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    // A rename over the old file must never expose a file whose data is not yet on disk.
    if (::fsync(fd) != 0)
        return std::unexpected(OsError { errno });
    return {};
}

}  // namespace

std::expected<void, OsError> write_file_replacing(const std::filesystem::path& path, std::string_view content)
{
    if (holds_nul(path))
        return std::unexpected(OsError { EINVAL });
    auto temporary = create_locked_temporary(path);
    if (!temporary)
        return std::unexpected(temporary.error());
    // The lock is held until the rename is done (the descriptor closes after it).
    auto written = write_all_synced(temporary->fd.get(), content);
    if (written)
        written = rename_replacing(temporary->path, path);
    if (!written)
        ::unlink(temporary->path.c_str());
    return written;
}

WriterCheck remove_if_writer_gone(const std::filesystem::path& temporary)
{
    internal::UniqueFd fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return errno == ENOENT ? WriterCheck::Writing : WriterCheck::CannotTell;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return WriterCheck::CannotTell;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? WriterCheck::Writing : WriterCheck::CannotTell;
    // Removed while the lock is held: a writer that created the file just now and locks it next
    // finds the name no longer holds its file and makes another.
    if (!same_file(fd.get(), temporary) || ::unlink(temporary.c_str()) != 0)
        return WriterCheck::Writing;
    return WriterCheck::Gone;
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& path)
{
    static std::atomic<unsigned long> counter { 0 };
    std::filesystem::path temporary = path;
    temporary += std::string(".").append(std::to_string(::getpid())).append("-").append(std::to_string(counter.fetch_add(1))).append(".tmp");
    return temporary;
}

std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path)
{
    static std::mutex registry_lock;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    std::string key = (ec ? path : absolute).lexically_normal().string();
    std::mutex* mutex;
    {
        std::lock_guard guard(registry_lock);
        auto& slot = locks[key];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        mutex = slot.get();
    }
    return std::unique_lock(*mutex);
}

}  // namespace skyloft::platform
