#include "platform/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/linux/internal/folders_below.h"
#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform {

namespace {

using internal::UniqueFd;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One folder on the way down: its name in its parent, its identity (to check that ".." leads
// back to the parent we came from) and the sub-folders still to remove. Only names are kept per
// level, never descriptors, so any depth works within the usual limit of open files.
struct Level {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> folders;
};

class Remover {
public:
    int first_error = 0;

    void note(int error)
    {
        if (error != 0 && error != ENOENT && first_error == 0)
            first_error = error;
    }

    // A folder copied from read-only media may lack write or search permission for its owner;
    // as `rm -rf` does for its user, a tree we own is made deletable first.
    void make_writable(int dir_fd, const char* name, const struct stat& st)
    {
        if ((st.st_mode & S_IRWXU) == S_IRWXU)
            return;
        // Never by a name that follows a link: the folder may have been swapped for a link to
        // someone's file since it was looked at, and that file must keep its permissions.
        if (::fchmodat(dir_fd, name, (st.st_mode | S_IRWXU) & 07777, AT_SYMLINK_NOFOLLOW) != 0)
            note(errno);
    }

    // Lists the open folder, removes every entry that is not a folder and gives the level.
    Level open_level(int fd, std::string name)
    {
        Level level { std::move(name), 0, 0, {} };
        struct stat self {};
        if (::fstat(fd, &self) == 0) {
            level.device = self.st_dev;
            level.inode = self.st_ino;
        }
        UniqueFd listing(::dup(fd));
        if (listing.get() < 0) {
            note(errno);
            return level;
        }
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
        if (!dir) {
            note(errno);
            return level;
        }
        static_cast<void>(listing.release());  // the listing owns it now
        std::vector<std::string> others;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                note(errno);
                break;
            }
            std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..")
                continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            (folder ? level.folders : others).emplace_back(entry_name);
        }
        dir.reset();
        for (const std::string& other : others) {
            if (::unlinkat(fd, other.c_str(), 0) != 0)
                note(errno);
        }
        return level;
    }
};

// The entry `name` of the open folder `dir_fd` (AT_FDCWD: `name` is a path), as remove_tree says.
std::expected<void, OsError> remove_tree_at(int dir_fd, const char* name)
{
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(OsError { errno });
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT)
            return std::unexpected(OsError { errno });
        return {};
    }
    Remover remover;
    remover.make_writable(dir_fd, name, st);
    UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(OsError { errno });
    std::vector<Level> levels;
    levels.push_back(remover.open_level(fd.get(), ""));
    while (!levels.empty()) {
        Level& top = levels.back();
        if (!top.folders.empty()) {
            std::string name = std::move(top.folders.back());
            top.folders.pop_back();
            struct stat child_st {};
            if (::fstatat(fd.get(), name.c_str(), &child_st, AT_SYMLINK_NOFOLLOW) != 0) {
                remover.note(errno);
                continue;
            }
            if (!S_ISDIR(child_st.st_mode)) {
                if (::unlinkat(fd.get(), name.c_str(), 0) != 0)
                    remover.note(errno);
                continue;
            }
            remover.make_writable(fd.get(), name.c_str(), child_st);
            UniqueFd child(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) {
                remover.note(errno);
                continue;
            }
            fd = std::move(child);
            levels.push_back(remover.open_level(fd.get(), std::move(name)));
            continue;
        }
        if (levels.size() == 1) {
            fd.reset();
            if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0)
                remover.note(errno);
            levels.pop_back();
            break;
        }
        // Back up one level through "..", checking that it is the folder we came down from:
        // a tree renamed meanwhile must not make us delete elsewhere.
        UniqueFd parent(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat parent_st {};
        const Level& above = levels[levels.size() - 2];
        if (parent.get() < 0 || ::fstat(parent.get(), &parent_st) != 0 || parent_st.st_dev != above.device
            || parent_st.st_ino != above.inode) {
            remover.note(parent.get() < 0 ? errno : EBUSY);
            return std::unexpected(OsError { remover.first_error });
        }
        fd = std::move(parent);
        if (::unlinkat(fd.get(), top.name.c_str(), AT_REMOVEDIR) != 0)
            remover.note(errno);
        levels.pop_back();
    }
    if (remover.first_error != 0)
        return std::unexpected(OsError { remover.first_error });
    return {};
}

}  // namespace

std::expected<void, OsError> remove_tree(const std::filesystem::path& path)
{
    return remove_tree_at(AT_FDCWD, path.c_str());
}

namespace internal {

std::expected<UniqueFd, OsError> open_folders_below(const std::filesystem::path& base, const std::filesystem::path& relative)
{
    UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return std::unexpected(OsError { errno });
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == ".." || part.has_root_path())
            return std::unexpected(OsError { EINVAL });
        UniqueFd below(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below.get() < 0) {
            // With O_DIRECTORY the system reports a link as ENOTDIR; it is told apart here.
            const int error = errno;
            struct stat st {};
            if (error == ENOTDIR && ::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                return std::unexpected(OsError { ELOOP });
            return std::unexpected(OsError { error });
        }
        folder = std::move(below);
    }
    return folder;
}

std::expected<UniqueFd, OsError> open_regular_file_at(int folder, const std::string& name, int flags)
{
    if (!plain_name(name))
        return std::unexpected(OsError { EINVAL });
    // Without waiting, so that a pipe in the file's place cannot hang the caller.
    UniqueFd file(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return std::unexpected(OsError { errno });
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return std::unexpected(OsError { errno });
    if (!S_ISREG(st.st_mode))
        return std::unexpected(OsError { ENOTSUP });
    if (::fcntl(file.get(), F_SETFL, flags & O_APPEND) != 0)
        return std::unexpected(OsError { errno });
    return file;
}

bool plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace internal

using internal::open_folders_below;
using internal::open_regular_file_at;
using internal::plain_name;

std::expected<void, OsError> remove_tree_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name)
{
    if (!plain_name(name))
        return std::unexpected(OsError { EINVAL });
    UniqueFd folder = TRY(open_folders_below(base, relative));
    return remove_tree_at(folder.get(), name.c_str());
}

std::expected<OwnedFile, OsError> open_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name, FileWrite mode)
{
    UniqueFd folder = TRY(open_folders_below(base, relative));
    UniqueFd file = TRY(open_regular_file_at(folder.get(), name, O_WRONLY | O_CREAT | (mode == FileWrite::Append ? O_APPEND : O_TRUNC)));
    OwnedFile stream(::fdopen(file.get(), mode == FileWrite::Append ? "ab" : "wb"));
    if (!stream)
        return std::unexpected(OsError { errno });
    static_cast<void>(file.release());  // the stream owns it now
    return stream;
}

void CloseFile::operator()(std::FILE* file) const
{
    std::fclose(file);
}

}  // namespace skyloft::platform
