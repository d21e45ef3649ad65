#pragma once

// The file-system operations the add-on library works through. Business code never calls the
// operating system's file functions directly: it is handed a FileSystem, which tests replace by
// a recording, fault-injecting fake.
//
// Terms used below:
// - a link is a symbolic link to an absolute path, whose target can be read back;
// - "links followed" means the metadata of what the link leads to, "not followed" that of the
//   entry itself.
//
// Every operation is blocking and may be called from any thread; the class keeps no state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace skyloft::platform {

enum class EntryType { File, Directory, Link, Other };

struct Metadata {
    EntryType type = EntryType::Other;
    std::uint64_t size = 0;
    // Milliseconds since 1970-01-01 00:00 UTC; negative for times before that.
    std::int64_t modified_ms = 0;
    // What tells one file's content from another's where the size and modification time can be
    // kept (set back by anyone, equal for copies): the device and inode of the file, and its
    // change time in nanoseconds since 1970, which the system sets to the present on every
    // change of content or metadata and which no one can set back. 0 where not known.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
};

struct FolderEntry {
    std::string name;
    // What the entry itself is; none when the listing did not say (then ask link_status).
    std::optional<EntryType> type;
};

// One opened file, read from the start to its end.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Up to `capacity` bytes of what follows into `buffer`; 0 at the end of the file.
    [[nodiscard]] virtual std::expected<std::size_t, OsError> read(char* buffer, std::size_t capacity) = 0;
    // The metadata of the opened file (links followed), as it was when it was opened.
    [[nodiscard]] virtual const Metadata& metadata() const = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // --- reading ---

    // The entries of a folder, without "." and "..", in the order the system lists them, each
    // with its own type (links not followed) when the listing tells it cheaply.
    // Fails when the folder cannot be opened.
    [[nodiscard]] virtual std::expected<std::vector<FolderEntry>, OsError> list_folder_entries(const std::filesystem::path& folder) const = 0;
    // The same, names only.
    [[nodiscard]] std::expected<std::vector<std::string>, OsError> list_folder(const std::filesystem::path& folder) const;
    // Metadata with links followed (never EntryType::Link).
    [[nodiscard]] virtual std::expected<Metadata, OsError> status(const std::filesystem::path& path) const = 0;
    // Metadata, links followed, of each relative path below `folder`, in order; none where it
    // cannot be read (also every one when `folder` cannot be opened). The answers are those of
    // one lookup per path from the opened folder, only cheaper: the same text listed again is
    // looked up once, and many files of one folder are looked up from that folder.
    [[nodiscard]] virtual std::vector<std::optional<Metadata>> status_below(const std::filesystem::path& folder,
        const std::vector<std::string>& relative_paths) const = 0;
    // Metadata of the entry itself (EntryType::Link for a link, whatever it leads to).
    [[nodiscard]] virtual std::expected<Metadata, OsError> link_status(const std::filesystem::path& path) const = 0;
    // The stored target of a link; fails (EINVAL) for anything that is not a link.
    [[nodiscard]] virtual std::expected<std::filesystem::path, OsError> read_link(const std::filesystem::path& path) const = 0;
    // The absolute path with every link and "."/".." resolved; the entry must exist.
    [[nodiscard]] virtual std::expected<std::filesystem::path, OsError> final_path(const std::filesystem::path& path) const = 0;
    // The whole content of a regular file (links followed), or EFBIG for a file of more than
    // `max_bytes`: each caller passes a limit fitted to its file, far above any real one. Pipes,
    // devices and folders are refused without waiting and without reading them (see
    // read_regular_file in files.h).
    [[nodiscard]] virtual std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) const = 0;
    // A regular file (links followed) opened for reading in bounded pieces, whatever its size;
    // refused as read_file refuses, but for no size. The base class reads the whole file with
    // read_file and hands it out from memory.
    [[nodiscard]] virtual std::expected<std::unique_ptr<FileReader>, OsError> open_reader(const std::filesystem::path& path) const;
    // Whether every change made to the files below `folder`, by anyone, shows at once in their
    // Metadata's inode or changed_ns (so that equal values there mean equal content): true on
    // the local disk file systems that keep a change time; false elsewhere (network and
    // removable file systems, whose times may be cached or coarse, and the base class).
    [[nodiscard]] virtual bool keeps_change_times(const std::filesystem::path& folder) const;

    // --- changing (each call is one "mutating call" for fault injection) ---

    // Creates the folder and every missing parent; an existing directory (links followed) is
    // success, any other existing entry fails with EEXIST.
    [[nodiscard]] virtual std::expected<void, OsError> create_folders(const std::filesystem::path& path) = 0;
    // Renames a folder or link without ever replacing an existing entry at `to` (EEXIST).
    // EXDEV means `to` is on another volume: nothing was moved, the caller must copy.
    [[nodiscard]] virtual std::expected<void, OsError> move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Creates a link at `link` leading to `target`, which is made absolute first. The parent of
    // `link` must exist; an existing entry at `link` fails with EEXIST.
    [[nodiscard]] virtual std::expected<void, OsError> create_link(const std::filesystem::path& target, const std::filesystem::path& link) = 0;
    // Removes the link entry only, never what it leads to; a non-link fails with EINVAL and is
    // left alone.
    [[nodiscard]] virtual std::expected<void, OsError> remove_link(const std::filesystem::path& link) = 0;
    // Removes a file, a link (as a link) or a folder with everything in it, at any depth; links
    // inside are removed as links and never followed; folders lacking write permission are made
    // writable first (see remove_tree in files.h). A missing entry is success. On failure the
    // entries that could not be removed stay.
    [[nodiscard]] virtual std::expected<void, OsError> remove_tree(const std::filesystem::path& path) = 0;
    // remove_tree of base/relative/name where no folder of `relative` is followed through a link
    // (see remove_tree_below in files.h): a link among them fails with ELOOP, anything else that
    // is not a folder with ENOTDIR, and nothing is removed. The base class checks each folder
    // with link_status and then calls remove_tree; the local file system holds them open on the
    // way down instead, so that one swapped for a link meanwhile is not followed either.
    [[nodiscard]] virtual std::expected<void, OsError> remove_below(const std::filesystem::path& base,
        const std::filesystem::path& relative, const std::string& name);
    // Replaces a file whole through a temporary file of its own (see write_file_replacing).
    [[nodiscard]] virtual std::expected<void, OsError> write_file(const std::filesystem::path& path, std::string_view content) = 0;

    // --- copying across volumes (each call is one "mutating call" too) ---
    // The base class copies on this machine's disk; fakes override them to record or fail.

    // Copies one entry to `to`, which must not exist (EEXIST), without descending into it:
    // - a regular file: its content, permission bits and modification time;
    // - a link: as a link with the same stored target, never followed;
    // - a directory: an empty directory the owner can write to (give it its own permission bits
    //   and time with copy_attributes once its content is copied).
    // Anything else (device, pipe, socket) fails with ENOTSUP. Returns the bytes the entry counts
    // for, the same as its link_status size: a file's size, a link's target length, 0 for a
    // directory. On failure a partly written `to` may remain; callers delete their copy folder.
    [[nodiscard]] virtual std::expected<std::uint64_t, OsError> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to);
    // Gives the directory `to` the permission bits and modification time of `from`.
    [[nodiscard]] virtual std::expected<void, OsError> copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to);
};

// The real file system of this machine. Lives for the whole process.
[[nodiscard]] FileSystem& local_file_system();

}  // namespace skyloft::platform
