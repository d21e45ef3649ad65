#include "platform/files.h"

#include "platform/file_steps.h"
#include "platform/linux/internal/regular_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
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

std::expected<void, OsError> write_file_replacing(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::path temporary = unique_temporary_path(path);
    auto written = write_file_synced(temporary, content);
    if (written)
        written = rename_replacing(temporary, path);
    if (!written)
        ::unlink(temporary.c_str());
    return written;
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
