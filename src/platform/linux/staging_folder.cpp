#include "platform/staging_folder.h"

#include "platform/linux/internal/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace skyloft::platform {

namespace {

using internal::UniqueFd;

bool is_plain_name(const std::filesystem::path& part)
{
    const auto& text = part.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

bool is_plain_relative(const std::filesystem::path& relative)
{
    if (relative.has_root_path())
        return false;
    for (const auto& part : relative) {
        if (!is_plain_name(part))
            return false;
    }
    return true;
}

// Opens (creating when missing) every folder of `relative` below `root`, one level at a time.
// O_NOFOLLOW on each level is what keeps a planted link from taking the walk elsewhere; the levels
// `made` holds are opened the same way, only not created again.
std::expected<int, OsError> open_folders(int root, const std::filesystem::path& relative, MadeFolders& made,
    FolderCreations& creations)
{
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0)
        return std::unexpected(OsError { errno });
    // A reader's entries mostly follow each other in one folder: then the whole path is known.
    const bool all_made = !relative.empty() && made.contains(relative.native());
    std::string level;
    for (const auto& part : relative) {
        if (!all_made) {
            if (!level.empty())
                level += '/';
            level += part.native();
        }
        const bool is_made = all_made || made.contains(level);
        if (!is_made) {
            creations.add();
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(OsError { errno });
        }
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return std::unexpected(OsError { errno });
        current.reset(next);
        if (!is_made)
            made.add(level);
    }
    return current.release();
}

}  // namespace

StagingFile::StagingFile(int fd)
    : m_fd(fd)
{
}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

StagingFile::~StagingFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<void, OsError> StagingFile::write(std::span<const char> bytes)
{
    if (m_fd < 0)
        return std::unexpected(OsError { EBADF });
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError { errno });
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, OsError> StagingFile::write_at(std::span<const char> bytes, std::uint64_t offset)
{
    if (m_fd < 0)
        return std::unexpected(OsError { EBADF });
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError { errno });
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, OsError> StagingFile::close()
{
    if (m_fd < 0)
        return {};
    int rc = ::close(std::exchange(m_fd, -1));
    if (rc != 0)
        return std::unexpected(OsError { errno });
    return {};
}

StagingFolder::StagingFolder(int fd)
    : m_fd(fd)
{
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
    m_folder_creations.set(other.m_folder_creations.take());
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_folder_creations.set(other.m_folder_creations.take());
    }
    return *this;
}

StagingFolder::~StagingFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<StagingFolder, OsError> StagingFolder::open(const std::filesystem::path& root)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(OsError { errno });
    return StagingFolder(fd);
}

std::expected<StagingFolder, OsError> StagingFolder::adopt(int fd)
{
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(owned.get(), &info) != 0)
        return std::unexpected(OsError { errno });
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(OsError { ENOTDIR });
    return StagingFolder(owned.release());
}

std::expected<void, OsError> StagingFolder::create_folders(const std::filesystem::path& relative) const
{
    MadeFolders none;
    return create_folders(relative, none);
}

std::expected<void, OsError> StagingFolder::create_folders(const std::filesystem::path& relative, MadeFolders& made) const
{
    if (!is_plain_relative(relative))
        return std::unexpected(OsError { EINVAL });
    ::close(TRY(open_folders(m_fd, relative, made, m_folder_creations)));
    return {};
}

std::expected<StagingFile, OsError> StagingFolder::create_file(const std::filesystem::path& relative, ExistingFile existing) const
{
    MadeFolders none;
    return create_file(relative, existing, none);
}

std::expected<StagingFile, OsError> StagingFolder::create_file(const std::filesystem::path& relative, ExistingFile existing,
    MadeFolders& made) const
{
    if (relative.empty() || !is_plain_relative(relative))
        return std::unexpected(OsError { EINVAL });
    UniqueFd parent_fd(TRY(open_folders(m_fd, relative.parent_path(), made, m_folder_creations)));
    // O_NONBLOCK keeps an existing FIFO from blocking the open; regular files ignore it.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (existing == ExistingFile::Refuse)
        flags |= O_EXCL;
    else if (existing == ExistingFile::Truncate)
        flags |= O_TRUNC;
    int fd = ::openat(parent_fd.get(), relative.filename().c_str(), flags, 0644);
    if (fd < 0)
        return std::unexpected(OsError { errno });
    // An existing special file (a FIFO, a device) must not be what we write to.
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(OsError { errno });
    if (!S_ISREG(info.st_mode))
        return std::unexpected(OsError { EINVAL });
    fd = file.release();
    return StagingFile(fd);
}

}  // namespace skyloft::platform
