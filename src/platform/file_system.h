#pragma once

// The file-system operations the add-on library works through. Business code never calls the
// operating system's file functions directly: it is handed a FileSystem, which tests replace by
// a recording, fault-injecting fake.
//
// Terms used below:
// - a link is an entry whose link target can be read back (on Linux an absolute symbolic link
//   stands in for a directory junction);
// - "links followed" means the metadata of what the link leads to, "not followed" that of the
//   entry itself.
//
// Every operation is blocking and may be called from any thread; the class keeps no state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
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
};

struct FolderEntry {
    std::string name;
    // What the entry itself is; none when the listing did not say (then ask link_status).
    std::optional<EntryType> type;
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
    [[nodiscard]] virtual std::expected<std::string, OsError> read_file(const std::filesystem::path& path) const = 0;
    // The whole file, or EFBIG for a file of more than `max_bytes`, for files anyone can plant.
    // The base class asks status() first and checks the bytes read_file() gave; the real file
    // system never reads past the limit.
    [[nodiscard]] virtual std::expected<std::string, OsError> read_file_at_most(const std::filesystem::path& path, std::uint64_t max_bytes) const;

    // --- changing (each call is one "mutating call" for fault injection) ---

    // Creates the folder and every missing parent; an existing directory (links followed) is
    // success, any other existing entry fails with EEXIST.
    [[nodiscard]] virtual std::expected<void, OsError> create_folders(const std::filesystem::path& path) = 0;
    // Renames a folder or link without ever replacing an existing entry at `to` (EEXIST).
    // EXDEV means `to` is on another volume: nothing was moved, the caller must copy.
    [[nodiscard]] virtual std::expected<void, OsError> move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Creates a link at `link` leading to `target`, which is made absolute first. The parent of
    // `link` must exist; an existing entry at `link` fails with EEXIST.
    [[nodiscard]] virtual std::expected<void, OsError> create_junction(const std::filesystem::path& target, const std::filesystem::path& link) = 0;
    // Removes the link entry only, never what it leads to; a non-link fails with EINVAL and is
    // left alone.
    [[nodiscard]] virtual std::expected<void, OsError> remove_junction(const std::filesystem::path& link) = 0;
    // Removes a file, a link (as a link) or a folder with everything in it, at any depth; links
    // inside are removed as links and never followed; folders lacking write permission are made
    // writable first (see remove_tree in files.h). A missing entry is success. On failure the
    // entries that could not be removed stay.
    [[nodiscard]] virtual std::expected<void, OsError> remove_tree(const std::filesystem::path& path) = 0;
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
