/*
 * Creates folders and files strictly below one opened folder descriptor. It walks each path one
 * name at a time with mkdirat and openat, opening every level with O_NOFOLLOW. StagingFolder holds
 * the root descriptor, and open_folders turns a checked relative path into a descriptor. A
 * caller's MadeFolders lets open_folders skip mkdirat for folders it already made, and start from
 * the deepest kept-open ancestor. MadeFolders owns at most KEPT_OPEN descriptors and evicts the
 * least recently used, so a descriptor from open_folders is valid only until that MadeFolders is
 * next used. StagingFile owns a created file's descriptor and writes fully, retrying short and
 * interrupted writes.
 */
#include "platform/staging_folder.h"

#include "platform/linux/internal/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace skyloft::platform {

namespace {

using internal::UniqueFd;

// Iterating a std::filesystem::path can yield an empty part for a trailing separator ("a/" gives
// "a" then ""), so such a path is refused here along with "." and "..".
bool is_plain_name(const std::filesystem::path& part)
{
    const auto& text = part.native();
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

// A rooted path fails before its names are looked at, so "/x" is refused though "x" is plain; an
// empty path has no parts and passes.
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

}  // namespace

// Leaves other with an empty m_open, so its destructor closes nothing; m_uses is carried over so
// the use stamps keep rising.
MadeFolders::MadeFolders(MadeFolders&& other) noexcept
    : m_folders(std::move(other.m_folders))
    , m_open(std::exchange(other.m_open, {}))
    , m_uses(other.m_uses)
{
}

MadeFolders& MadeFolders::operator=(MadeFolders&& other) noexcept
{
    if (this != &other) {
        // This object's own descriptors are closed first; overwriting m_open without it would leak
        // them.
        close_all();
        m_folders = std::move(other.m_folders);
        m_open = std::exchange(other.m_open, {});
        m_uses = other.m_uses;
    }
    return *this;
}

MadeFolders::~MadeFolders()
{
    close_all();
}

void MadeFolders::close_all()
{
    for (const Open& open : m_open)
        ::close(open.fd);
    m_open.clear();
}

// With "a/b" and "a/bc" kept, "a/bc/d" matches only "a/bc", since the character after "a/b" is 'c'
// and not '/'. The match gets a fresh stamp, so keep will evict it last.
const MadeFolders::Open* MadeFolders::nearest(std::string_view relative)
{
    Open* found = nullptr;
    for (Open& open : m_open) {
        const std::string& kept = open.relative;
        bool holds = relative.starts_with(kept) && (relative.size() == kept.size() || relative[kept.size()] == '/');
        if (holds && (found == nullptr || kept.size() > found->relative.size()))
            found = &open;
    }
    if (found != nullptr)
        found->used = ++m_uses;
    return found;
}

void MadeFolders::keep(std::string relative, int fd)
{
    // When full, evicts the entry with the smallest stamp, the one least recently returned by
    // nearest or added by keep.
    if (m_open.size() == KEPT_OPEN) {
        auto oldest = std::min_element(m_open.begin(), m_open.end(), [](const Open& a, const Open& b) { return a.used < b.used; });
        ::close(oldest->fd);
        m_open.erase(oldest);
    }
    m_open.push_back(Open { std::move(relative), fd, ++m_uses });
}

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
    // ::write may accept fewer bytes than asked, so the span is advanced by n and the rest
    // retried; EINTR retries without advancing.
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
        // Offset and span advance together: a write of 100 of 300 bytes at offset 1000 continues
        // with 200 bytes at 1100.
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, OsError> StagingFile::close()
{
    if (m_fd < 0)
        return {};
    // m_fd is cleared before the result is checked, so a failed close is not repeated by a later
    // call or by the destructor.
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
    // Counters move along with the descriptor; in builds without the test seams these calls do
    // nothing.
    m_folder_creations.set(other.m_folder_creations.take());
    m_folder_opens.set(other.m_folder_opens.take());
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_folder_creations.set(other.m_folder_creations.take());
        m_folder_opens.set(other.m_folder_opens.take());
    }
    return *this;
}

StagingFolder::~StagingFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// O_NOFOLLOW on each level opened is what keeps a planted link from taking the walk elsewhere.
std::expected<int, OsError> StagingFolder::open_folders(const std::filesystem::path& relative, MadeFolders& made) const
{
    // Joined with '/' so the path compares directly with the strings MadeFolders keeps; callers
    // have already checked that each part is a plain name.
    std::string path;
    for (const auto& part : relative) {
        if (!path.empty())
            path += '/';
        path += part.native();
    }
    const MadeFolders::Open* kept = made.nearest(path);
    // An exact kept match costs no system call at all.
    if (kept != nullptr && kept->relative.size() == path.size())
        return kept->fd;
    int current = kept != nullptr ? kept->fd : m_fd;
    // Skips the kept prefix and its '/': with "a/b" kept and path "a/b/c", at starts at 4, so only
    // "c" is made and opened.
    std::size_t at = kept != nullptr ? kept->relative.size() + 1 : 0;
    while (at < path.size()) {
        std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        std::string level = path.substr(0, end);
        // A folder already in m_folders skips mkdirat, but is still reopened with O_NOFOLLOW from
        // the current level.
        const bool is_made = made.m_folders.contains(level);
        if (!is_made) {
            m_folder_creations.add();
            // EEXIST is accepted whatever stands at the name; the openat below, with O_DIRECTORY |
            // O_NOFOLLOW, is what refuses a file or a link there.
            if (::mkdirat(current, part.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(OsError { errno });
        }
        m_folder_opens.add();
        int next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return std::unexpected(OsError { errno });
        // Recorded only after the open succeeded, so a name that turned out not to be a folder is
        // never remembered as one.
        if (!is_made)
            made.m_folders.insert(level);
        // Eviction takes the smallest stamp and current holds the newest, so the descriptor the
        // next level is opened from stays open.
        made.keep(std::move(level), next);
        current = next;
        at = end + 1;
    }
    return current;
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
    // Held until fstat confirms a folder; release hands it to the StagingFolder only on success.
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
    // A MadeFolders for this call alone: every level is created and opened, and its descriptors
    // close when it is destroyed at return.
    MadeFolders none;
    return create_folders(relative, none);
}

std::expected<void, OsError> StagingFolder::create_folders(const std::filesystem::path& relative, MadeFolders& made) const
{
    if (!is_plain_relative(relative))
        return std::unexpected(OsError { EINVAL });
    TRY(open_folders(relative, made));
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
    // An empty path would name the staging folder itself, so a file needs at least one name.
    if (relative.empty() || !is_plain_relative(relative))
        return std::unexpected(OsError { EINVAL });
    // parent_path of "a/b/f" is "a/b"; for "f" it is empty, and open_folders then returns the
    // staging folder's own descriptor.
    const int parent_fd = TRY(open_folders(relative.parent_path(), made));
    // O_NONBLOCK keeps an existing FIFO from blocking the open; regular files ignore it.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (existing == ExistingFile::Refuse)
        flags |= O_EXCL;
    else if (existing == ExistingFile::Truncate)
        flags |= O_TRUNC;
    int fd = ::openat(parent_fd, relative.filename().c_str(), flags, 0644);
    if (fd < 0) {
        // errno is saved before fstatat can overwrite it.
        int code = errno;
        // O_EXCL answers EEXIST for a folder as for a file; the other modes answer EISDIR.
        struct stat info {};
        if (code == EEXIST && ::fstatat(parent_fd, relative.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            code = EISDIR;
        return std::unexpected(OsError { code });
    }
    // A file made by O_CREAT | O_EXCL is a new plain file; an existing special file (a FIFO, a
    // device) must not be what we write to.
    if (existing == ExistingFile::Refuse)
        return StagingFile(fd);
    // Truncate and Keep may open an existing entry, so its type is checked through the open
    // descriptor, not by name again; only a regular file is released to the caller.
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(OsError { errno });
    if (!S_ISREG(info.st_mode))
        return std::unexpected(OsError { EINVAL });
    fd = file.release();
    return StagingFile(fd);
}

std::optional<std::filesystem::path> StagingFolder::first_non_folder(const std::filesystem::path& relative) const
{
    if (!is_plain_relative(relative))
        return std::nullopt;
    // Walks a duplicate of the root, so replacing current at each level never touches m_fd; a
    // failed dup gives a negative descriptor, which the first check turns into nullopt.
    UniqueFd current(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    std::filesystem::path leading;
    for (const auto& part : relative) {
        leading /= part;
        struct stat info {};
        // A missing name or any lookup failure ends the walk with nullopt rather than a path.
        if (current.get() < 0 || ::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        if (!S_ISDIR(info.st_mode))
            return leading;
        current.reset(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return std::nullopt;
}

}  // namespace skyloft::platform
