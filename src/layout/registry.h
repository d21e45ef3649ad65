#pragma once

// The install records: "installed.json" in the work folder beside a Community folder.
//
// Callers load, change in memory and save; use update_registry to do all three under the
// file's lock ("installed.json.lock", held across threads and processes, see locks.h) so that
// two writers never lose each other's changes. Each save writes a temporary file of its own
// and renames it over "installed.json", so a reader never sees a half-written file.
// Reading never fails: a missing or unreadable file is an empty registry. An unreadable file is
// never silently lost: before a save replaces it, it is kept beside it as
// "installed.unreadable.json" (or "installed.unreadable.N.json" when that name is taken).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "layout/folders.h"

namespace skyloft::layout {

inline constexpr std::string_view REGISTRY_FILE_NAME = "installed.json";
inline constexpr std::string_view UNREADABLE_REGISTRY_STEM = "installed.unreadable";
// The most of "installed.json" that is read: a record takes a few hundred bytes per folder, so
// real files stay far below it even for the largest collections. A larger file is unreadable
// (and kept aside by the next save, like any file that cannot be read).
inline constexpr std::uint64_t REGISTRY_MAX_BYTES = 256ull * 1024 * 1024;

// Maps keep their keys in byte order, the order they are written and walked in.
using TextMap = std::map<std::string, std::string>;

// One install record: which site file and item a set of package folders belongs to.
struct Entry {
    std::uint64_t file_id = 0;
    std::uint64_t item_id = 0;
    std::string version;               // "" when not known
    std::vector<std::string> folders;  // as given, in the order given
    TextMap hashes;                    // folder -> layout hash when recorded
    TextMap site_hashes;               // folder -> layout hash the site announced
    std::uint64_t installed_at = 0;    // seconds since the epoch

    bool operator==(const Entry&) const = default;
};

struct Registry {
    std::vector<Entry> entries;
    TextMap links;  // switched-off external link: folder name -> target path

    bool operator==(const Registry&) const = default;
};

// The strict read form: an object {"entries": [...], "links": {...}} (or the array form
// [entries, links]); an entry needs file_id, version, folders and installed_at; a duplicate key
// at the root or in an entry, a wrong type, a null or a byte-order mark refuse the whole text.
// Duplicate keys inside the maps are allowed (the later wins).
[[nodiscard]] std::optional<Registry> parse_registry(std::string_view text);
// The written form: pretty JSON, two-space indent, all seven entry keys, no final line feed.
[[nodiscard]] std::string serialize_registry(const Registry& registry);

// The work folder beside the Community folder (created when missing) joined with "installed.json".
[[nodiscard]] Result<std::filesystem::path> registry_path(const std::filesystem::path& community,
    platform::FileSystem& fs = platform::local_file_system());

// Never fails; an empty registry when the file is missing or unreadable.
[[nodiscard]] Registry load_registry(const Folders& folders, platform::FileSystem& fs = platform::local_file_system());

// Replaces "installed.json" whole (through a temporary file of its own; temporary files that
// dead writers left are deleted), first keeping an unreadable file aside. Fails with the path,
// lock, move-aside or write error; the old file is then untouched. Takes the file's lock; from
// inside update_registry's change function it fails with EDEADLK instead of waiting for ever.
[[nodiscard]] Result<void> save_registry(const Registry& registry, const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system());

// Load, change, save under the file's lock. `change` returns false when nothing needs saving.
[[nodiscard]] Result<void> update_registry(const Folders& folders, const std::function<bool(Registry&)>& change,
    platform::FileSystem& fs = platform::local_file_system());

// Removes the given folder names (exactly: a name that differs only in case is another add-on's)
// from every entry, drops entries left without folders and every entry of the same file and
// item, then appends the new entry with empty site hashes and the current time.
void record_install(Registry& registry, std::uint64_t file_id, std::uint64_t item_id, std::string version,
    const std::vector<std::string>& folders, TextMap hashes, const Clock& clock = system_clock());

// Records that `folder` belongs to the site file (version "", no hashes) and saves. The folder
// leaves the other records, and so does a recorded name of another spelling that means this
// folder (folder_names.h) among every place an add-on can live (addon_folder_names, with
// `folder` among them).
[[nodiscard]] Result<void> register_chosen_file(const Folders& folders, std::string_view folder,
    std::uint64_t file_id, std::uint64_t item_id, platform::FileSystem& fs = platform::local_file_system(),
    const Clock& clock = system_clock());

// The `links` record of a name is the key of exactly that name: a key that differs from it only
// in case is the record of another add-on, and the scan lists each key as it is written, so the
// names these are given come from the keys themselves. remove_links removes that record,
// set_link sets it (the target as text, U+FFFD for what is not valid UTF-8), find_link reads it.
void remove_links(Registry& registry, std::string_view name);
void set_link(Registry& registry, std::string_view name, const std::filesystem::path& target);
[[nodiscard]] std::optional<std::filesystem::path> find_link(const Registry& registry, std::string_view name);

// What uninstalling `name` does to the records: every recorded name that means the folder `name`
// among `present` (addon_folder_names, to which `name` is added: the folder was there until now)
// leaves every entry's folders and hashes (site hashes stay), entries left without folders go,
// and so do the `links` records of such names. A name of another spelling means another add-on
// wherever `present` holds a folder or link of that spelling, or several such.
void forget_folder(Registry& registry, std::string_view name, FolderNames present);

}  // namespace skyloft::layout
