#include "platform/file_system.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform {

namespace {

using internal::UniqueFd;

std::unexpected<OsError> last_error()
{
    return std::unexpected(OsError { errno });
}

// copy_file_range refuses some pairs of file systems (EXDEV across types since Linux 5.19,
// EOPNOTSUPP or EINVAL on some, ENOSYS on old kernels); only then do we stream by hand.
bool needs_fallback(int code)
{
    return code == EXDEV || code == ENOSYS || code == EOPNOTSUPP || code == EINVAL || code == EBADF;
}

std::expected<std::uint64_t, OsError> copy_by_reading(int in, int out, std::uint64_t done)
{
    // 128 KiB stays in the processor's cache between the read and the write; a 1 MiB buffer
    // made copies onto ext4 twice as slow. One buffer per thread serves all files: allocating
    // (and clearing) one per file costs more than copying a small file.
    constexpr std::size_t BUFFER_SIZE = 128 << 10;
    thread_local std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE]);
    for (;;) {
        ssize_t got = ::read(in, buffer.get(), BUFFER_SIZE);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (got == 0)
            return done;
        ssize_t offset = 0;
        while (offset < got) {
            ssize_t put = ::write(out, buffer.get() + offset, static_cast<std::size_t>(got - offset));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return last_error();
            }
            offset += put;
        }
        done += static_cast<std::uint64_t>(got);
    }
}

std::expected<std::uint64_t, OsError> copy_content(int in, int out)
{
    std::uint64_t done = 0;
    for (;;) {
        ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) {
            done += static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            return done;
        if (errno == EINTR)
            continue;
        // Only before the first byte: the descriptors' offsets still both stand at 0.
        if (done == 0 && needs_fallback(errno))
            return copy_by_reading(in, out, 0);
        return last_error();
    }
}

std::expected<std::uint64_t, OsError> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        return last_error();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return last_error();
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        return last_error();
    auto copied = copy_content(in.get(), out.get());
    if (!copied)
        return copied;
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        return last_error();
    const std::array<timespec, 2> times { st.st_atim, st.st_mtim };
    if (::futimens(out.get(), times.data()) != 0)
        return last_error();
    // A full disk is sometimes first reported by close.
    if (int code = out.close(); code != 0)
        return std::unexpected(OsError { code });
    return copied;
}

std::expected<std::uint64_t, OsError> copy_link(const std::filesystem::path& from, const std::filesystem::path& to, const struct stat& st)
{
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0)
        return last_error();
    // Changed between lstat and readlink: count what is copied, never more than measured.
    target.resize(static_cast<std::size_t>(length));
    if (::symlink(target.c_str(), to.c_str()) != 0)
        return last_error();
    const std::array<timespec, 2> times { st.st_atim, st.st_mtim };
    // Keeping a link's own time is a nicety some file systems refuse; the link itself is there.
    (void)::utimensat(AT_FDCWD, to.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
    return std::min(static_cast<std::uint64_t>(length), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace

std::expected<std::uint64_t, OsError> FileSystem::copy_entry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (holds_nul(from) || holds_nul(to))
        return std::unexpected(OsError { EINVAL });
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return last_error();
    if (S_ISLNK(st.st_mode))
        return copy_link(from, to, st);
    if (S_ISDIR(st.st_mode)) {
        // Writable by us until its content is in; copy_attributes sets the real bits.
        if (::mkdir(to.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
            return last_error();
        return 0;
    }
    if (S_ISREG(st.st_mode))
        return copy_regular_file(from, to);
    return std::unexpected(OsError { ENOTSUP });
}

std::expected<void, OsError> FileSystem::copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (holds_nul(from) || holds_nul(to))
        return std::unexpected(OsError { EINVAL });
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return last_error();
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
        return last_error();
    const std::array<timespec, 2> times { st.st_atim, st.st_mtim };
    if (::utimensat(AT_FDCWD, to.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) != 0)
        return last_error();
    return {};
}

}  // namespace skyloft::platform
