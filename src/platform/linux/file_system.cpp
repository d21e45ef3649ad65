#include "platform/file_system.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/linux/internal/regular_file.h"
#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform {

namespace {

std::unexpected<OsError> last_error()
{
    return std::unexpected(OsError { errno });
}

// The text the system is given for `path`. Every method below goes through it: a path holding a
// NUL byte names nothing (the system would see only the text before it), so it is refused before
// any call (EINVAL), whatever the operation.
std::expected<const char*, OsError> system_path(const std::filesystem::path& path)
{
    if (holds_nul(path))
        return std::unexpected(OsError { EINVAL });
    return path.c_str();
}

Metadata to_metadata(const struct stat& st)
{
    Metadata metadata;
    if (S_ISREG(st.st_mode))
        metadata.type = EntryType::File;
    else if (S_ISDIR(st.st_mode))
        metadata.type = EntryType::Directory;
    else if (S_ISLNK(st.st_mode))
        metadata.type = EntryType::Link;
    metadata.size = static_cast<std::uint64_t>(st.st_size);
    metadata.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    metadata.device = static_cast<std::uint64_t>(st.st_dev);
    metadata.inode = static_cast<std::uint64_t>(st.st_ino);
    metadata.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return metadata;
}

std::string without_trailing(const std::filesystem::path& path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The type readdir reports, saving an lstat per entry on the file systems that fill it in.
std::optional<EntryType> entry_type(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryType::File;
    case DT_DIR:
        return EntryType::Directory;
    case DT_LNK:
        return EntryType::Link;
    case DT_UNKNOWN:
        return std::nullopt;
    default:
        return EntryType::Other;
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::optional<Metadata> status_at(int folder_fd, const char* path)
{
    struct stat st {};
    if (::fstatat(folder_fd, path, &st, 0) != 0)
        return std::nullopt;
    return to_metadata(st);
}

// Opens a folder below `folder_fd` for lookups only, refusing any link on the way (ELOOP).
int open_parent_without_links(int folder_fd, const std::string& parent)
{
    open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder_fd, parent.c_str(), &how, sizeof how));
}

constexpr std::size_t FOLDER_LOOKUP_FROM = 4;

// The paths listed in one folder, by their positions in the request.
struct ParentGroup {
    std::string_view parent;
    std::vector<std::size_t> positions;
};

// The metadata of each path below `folder_fd` (links followed), the same as one fstatat per
// whole path. A system call costs far more than the lookup it does, so calls are saved:
// - a path listed again (the same text) gets the answer of its first listing;
// - paths sharing a parent folder are looked up from that folder, opened once, which spares
//   the kernel walking the same components again for every file of a big package.
// The folder shortcut is taken only where it cannot change an answer:
// - the parent is opened refusing links, because the kernel allows 40 links per lookup and
//   two lookups would each have their own allowance; any other failure to open it than
//   "missing" or "not a folder" (which fails every whole path at the same step) sends its paths
//   the long way too (old kernels without openat2 included);
// - a path without a parent, with a trailing slash, absolute, or as long as PATH_MAX or more
//   (ENAMETOOLONG for the whole path) is looked up whole;
// - so are the paths of a folder listed with fewer than FOLDER_LOOKUP_FROM names, for which
//   opening and closing the folder would cost more calls than it saves.
void status_by_parent(int folder_fd, const std::vector<std::string>& paths, std::vector<std::optional<Metadata>>& results)
{
    std::vector<ParentGroup> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;
    std::unordered_map<std::string_view, std::size_t> first_of;
    std::vector<std::pair<std::size_t, std::size_t>> repeats;  // (position, first position of the same text)
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string_view path(paths[i]);
        // A NUL byte ends the text the system sees: such a path names no file.
        if (path.find('\0') != std::string_view::npos)
            continue;
        if (auto [first, added] = first_of.try_emplace(path, i); !added) {
            repeats.emplace_back(i, first->second);
            continue;
        }
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || path.front() == '/' || slash + 1 == path.size() || path.size() >= PATH_MAX) {
            results[i] = status_at(folder_fd, path.data());
            continue;
        }
        const std::string_view parent = path.substr(0, slash);
        auto [found, added] = group_of.try_emplace(parent, groups.size());
        if (added)
            groups.push_back(ParentGroup { parent, {} });
        groups[found->second].positions.push_back(i);
    }
    for (const ParentGroup& group : groups) {
        if (group.positions.size() < FOLDER_LOOKUP_FROM) {
            for (std::size_t i : group.positions)
                results[i] = status_at(folder_fd, paths[i].c_str());
            continue;
        }
        const int opened = open_parent_without_links(folder_fd, std::string(group.parent));
        const int error = errno;
        internal::UniqueFd parent_fd(opened);
        if (opened < 0) {
            if (error == ENOENT || error == ENOTDIR)
                continue;
            for (std::size_t i : group.positions)
                results[i] = status_at(folder_fd, paths[i].c_str());
            continue;
        }
        for (std::size_t i : group.positions)
            results[i] = status_at(parent_fd.get(), paths[i].c_str() + group.parent.size() + 1);
    }
    for (const auto& [position, first] : repeats)
        results[position] = results[first];
}

// The file systems of local disks whose kernel code sets the change time to the present on
// every change of a file's content or metadata, with a fine clock: ext2/3/4, XFS, Btrfs, tmpfs,
// F2FS, ZFS. Network file systems answer metadata from a cache, and FAT keeps no change time.
constexpr std::array<unsigned long, 6> CHANGE_TIME_FILE_SYSTEMS {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
};

// The metadata of `path` as `look` (stat, or lstat for the link itself) tells it.
std::expected<Metadata, OsError> metadata_by(int (*look)(const char*, struct stat*), const std::filesystem::path& path)
{
    const char* name = TRY(system_path(path));
    struct stat st {};
    if (look(name, &st) != 0)
        return last_error();
    return to_metadata(st);
}

// A file opened for reading: where its bytes come from, and its metadata as it was when it was
// opened. `Source` has `read(buffer, capacity)` with the contract of FileReader::read.
template<typename Source>
class SourceReader final : public FileReader {
public:
    SourceReader(Source source, Metadata metadata)
        : m_source(std::move(source))
        , m_metadata(metadata)
    {
    }
    std::expected<std::size_t, OsError> read(char* buffer, std::size_t capacity) override { return m_source.read(buffer, capacity); }
    const Metadata& metadata() const override { return m_metadata; }

private:
    Source m_source;
    Metadata m_metadata;
};

// The open descriptor of the file itself.
struct DescriptorSource {
    internal::UniqueFd fd;

    std::expected<std::size_t, OsError> read(char* buffer, std::size_t capacity)
    {
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, capacity);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                return last_error();
        }
    }
};

// The whole file held in memory, handed out in pieces.
struct MemorySource {
    std::string content;
    std::size_t at = 0;

    std::expected<std::size_t, OsError> read(char* buffer, std::size_t capacity)
    {
        const std::size_t n = std::min(capacity, content.size() - at);
        std::memcpy(buffer, content.data() + at, n);
        at += n;
        return n;
    }
};

class LinuxFileSystem final : public FileSystem {
public:
    std::expected<std::vector<FolderEntry>, OsError> list_folder_entries(const std::filesystem::path& folder) const override
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(TRY(system_path(folder))));
        if (!dir)
            return last_error();
        std::vector<FolderEntry> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    return last_error();
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            entries.push_back(FolderEntry { std::string(name), entry_type(entry->d_type) });
        }
        return entries;
    }

    std::expected<Metadata, OsError> status(const std::filesystem::path& path) const override
    {
        return metadata_by(::stat, path);
    }

    std::vector<std::optional<Metadata>> status_below(const std::filesystem::path& folder, const std::vector<std::string>& relative_paths) const override
    {
        std::vector<std::optional<Metadata>> results(relative_paths.size());
        const auto name = system_path(folder);
        if (!name)
            return results;
        internal::UniqueFd fd(::open(*name, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0)
            return results;
        status_by_parent(fd.get(), relative_paths, results);
        return results;
    }

    std::expected<Metadata, OsError> link_status(const std::filesystem::path& path) const override
    {
        return metadata_by(::lstat, path);
    }

    std::expected<std::filesystem::path, OsError> read_link(const std::filesystem::path& path) const override
    {
        const char* name = TRY(system_path(path));
        std::string buffer(PATH_MAX, '\0');
        for (;;) {
            ssize_t n = ::readlink(name, buffer.data(), buffer.size());
            if (n < 0)
                return last_error();
            if (static_cast<std::size_t>(n) < buffer.size()) {
                buffer.resize(static_cast<std::size_t>(n));
                return std::filesystem::path(buffer);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::expected<std::filesystem::path, OsError> final_path(const std::filesystem::path& path) const override
    {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(TRY(system_path(path)), nullptr), &std::free);
        if (!resolved)
            return last_error();
        return std::filesystem::path(resolved.get());
    }

    std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) const override
    {
        TRY(system_path(path));
        return read_regular_file(path, max_bytes);
    }

    std::expected<std::unique_ptr<FileReader>, OsError> open_reader(const std::filesystem::path& path) const override
    {
        TRY(system_path(path));
        struct stat info {};
        auto fd = TRY(internal::open_regular(path, info));
        return std::make_unique<SourceReader<DescriptorSource>>(DescriptorSource { std::move(fd) }, to_metadata(info));
    }

    bool keeps_change_times(const std::filesystem::path& folder) const override
    {
        const auto name = system_path(folder);
        struct statfs info {};
        if (!name || ::statfs(*name, &info) != 0)
            return false;
        return std::ranges::find(CHANGE_TIME_FILE_SYSTEMS, static_cast<unsigned long>(info.f_type)) != CHANGE_TIME_FILE_SYSTEMS.end();
    }

    std::expected<void, OsError> create_folders(const std::filesystem::path& path) override
    {
        const char* name = TRY(system_path(path));
        // The common case: the folder is there already.
        struct stat existing {};
        if (::stat(name, &existing) == 0 && S_ISDIR(existing.st_mode))
            return {};
        std::filesystem::path current;
        for (const auto& part : path) {
            current /= part;
            if (part.empty() || part == current.root_path())
                continue;
            if (::mkdir(current.c_str(), 0777) == 0)
                continue;
            int error = errno;
            struct stat st {};
            if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            // A file in the middle of the path is reported as the system reports a path
            // through a file; only the last component gives "exists".
            if (error == EEXIST && current != path && without_trailing(current) != without_trailing(path))
                return std::unexpected(OsError { ENOTDIR });
            return std::unexpected(OsError { error });
        }
        return {};
    }

    std::expected<void, OsError> move(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        const char* source = TRY(system_path(from));
        const char* destination = TRY(system_path(to));
        // A plain rename silently replaces an empty folder at `to`; the library relies on a
        // move never replacing anything, so the kernel is asked to refuse instead.
        if (::renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) != 0)
            return last_error();
        return {};
    }

    std::expected<void, OsError> create_link(const std::filesystem::path& target, const std::filesystem::path& link) override
    {
        TRY(system_path(target));
        const char* name = TRY(system_path(link));
        std::error_code error;
        std::filesystem::path absolute_target = std::filesystem::absolute(target, error);
        if (error)
            return std::unexpected(OsError { error.value() });
        if (::symlink(absolute_target.lexically_normal().c_str(), name) != 0)
            return last_error();
        return {};
    }

    std::expected<void, OsError> remove_link(const std::filesystem::path& link) override
    {
        const char* name = TRY(system_path(link));
        struct stat st {};
        if (::lstat(name, &st) != 0)
            return last_error();
        if (!S_ISLNK(st.st_mode))
            return std::unexpected(OsError { EINVAL });
        // unlink, never rmdir: the link goes, what it leads to stays.
        if (::unlink(name) != 0)
            return last_error();
        return {};
    }

    std::expected<void, OsError> remove_tree(const std::filesystem::path& path) override
    {
        TRY(system_path(path));
        return platform::remove_tree(path);
    }

    std::expected<void, OsError> remove_below(const std::filesystem::path& base, const std::filesystem::path& relative,
        const std::string& name) override
    {
        TRY(system_path(base / relative / name));
        return platform::remove_tree_below(base, relative, name);
    }

    std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view content) override
    {
        TRY(system_path(path));
        return write_file_replacing(path, content);
    }
};

}  // namespace

std::expected<std::unique_ptr<FileReader>, OsError> FileSystem::open_reader(const std::filesystem::path& path) const
{
    auto metadata = status(path);
    auto content = TRY(read_file(path, UINT64_MAX));
    return std::make_unique<SourceReader<MemorySource>>(MemorySource { std::move(content) }, metadata.value_or(Metadata {}));
}

std::expected<void, OsError> FileSystem::remove_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(OsError { EINVAL });
    std::filesystem::path folder = base;
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == ".." || part.has_root_path())
            return std::unexpected(OsError { EINVAL });
        folder /= part;
        auto metadata = TRY(link_status(folder));
        if (metadata.type == EntryType::Link)
            return std::unexpected(OsError { ELOOP });
        if (metadata.type != EntryType::Directory)
            return std::unexpected(OsError { ENOTDIR });
    }
    return remove_tree(folder / name);
}

bool FileSystem::keeps_change_times(const std::filesystem::path&) const
{
    return false;
}

std::expected<std::vector<std::string>, OsError> FileSystem::list_folder(const std::filesystem::path& folder) const
{
    auto entries = TRY(list_folder_entries(folder));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (FolderEntry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

FileSystem& local_file_system()
{
    static LinuxFileSystem instance;
    return instance;
}

}  // namespace skyloft::platform
