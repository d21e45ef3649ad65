#pragma once

// Reading simulator packages: "manifest.json", "layout.json" and the layout hash.
// The simulator's files are read tolerantly (invalid UTF-8 replaced, leading byte-order marks
// dropped); a file that still does not parse gives no value.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "layout/folders.h"

namespace skyloft::layout {

// One package folder found on disk.
struct AddonRow {
    std::string folder;
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> version;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> size_bytes;  // sum of the sizes listed in "layout.json"
    bool enabled = false;
    std::string location = "community";  // "community", "library", "external" or "parked"
    std::optional<std::string> target;    // the folder an external link leads to
    std::optional<std::string> layout_hash;
    std::optional<std::uint64_t> file_id;
    std::optional<std::uint64_t> item_id;
    std::optional<std::string> site_version;
    std::optional<std::string> recorded_hash;
    std::optional<std::string> recorded_site_hash;
    bool linked = false;  // a link in the Community folder leading outside the storage folder

    bool operator==(const AddonRow&) const = default;
};

// The front end's form: the sixteen camelCase keys in declaration order, absent values as null.
[[nodiscard]] json::Value to_json(const AddonRow& row);
// The compact text of that form (json::to_compact of it), written straight from the row.
[[nodiscard]] std::string addon_row_json_text(const AddonRow& row);

// The most of a package's manifest that is read whole. Real manifests hold a few hundred bytes;
// anyone can plant a larger one (an archive may unpack to a hundred times its download), so a
// larger file counts as unreadable. Layouts have no such limit: they are read in pieces.
inline constexpr std::uint64_t MANIFEST_MAX_BYTES = 1024 * 1024;

// SHA-256 of the raw bytes of folder/layout.json as 64 lower-case hex digits, whatever its size;
// none when it cannot be read (missing, not a regular file). The hash kept by a full
// read_package of the same folder is used while the file keeps its stamp (see read_package).
[[nodiscard]] std::optional<std::string> layout_hash(const std::filesystem::path& folder,
    platform::FileSystem& fs = platform::local_file_system());
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The four texts the library shows of a package's "manifest.json", read from its bytes without
// building the document (invalid UTF-8 replaced, leading byte-order marks skipped): each is
// taken only when the root is an object and the key (the last of its name) holds a text,
// trimmed of Unicode white space, with an empty result absent. All absent when the bytes are
// not one JSON value.
struct ManifestTexts {
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> version;       // "package_version"
    std::optional<std::string> content_type;  // "content_type"
};
[[nodiscard]] ManifestTexts read_manifest_texts(std::string_view bytes);

// How much of a package to read. Location reads neither "manifest.json" nor "layout.json"
// (title, creator, version, content type, size and layout hash stay null): enough for callers
// that only need where each package is, such as the layout verification.
enum class PackageDetail { Full, Location };

// The package in `folder` named `name`, or none when its "manifest.json" is not a file
// (links followed). location "community", enabled and linked false, record fields null.
// Where the file system keeps change times (FileSystem::keeps_change_times), what a full read
// takes from the two files is kept in memory for the program's life, keyed by the folder's path
// and both files' type, size, modification time, device, inode and change time (files changed
// in the last two seconds are not kept): any change to either file, or a file or folder put in
// the place of another, gives other stamps and is read again. Callable from any thread.
[[nodiscard]] std::optional<AddonRow> read_package(const std::filesystem::path& folder, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system(), PackageDetail detail = PackageDetail::Full);

// How many threads work made mostly of path lookups on `fs` (reading packages, checking their
// files) should use: several on the local disk, where the kernel answers lookups on every core
// at once; one on other file systems, test fakes that need not be thread-safe.
[[nodiscard]] std::size_t lookup_threads(const platform::FileSystem& fs);

// What a caller adds to each package row read_packages finds, given the folder's listed entry
// (its raw name, and its type when the listing told it).
using PackageFinish = std::function<void(const platform::FolderEntry& entry, AddonRow& row)>;

// Every package directly in `root` in listing order (its name is the row's folder), skipping the
// work folder ".skyl-manager"; `finish`, when given, is called on each row before it is kept.
// Fails only when `root` cannot be listed. On the local file system a folder of many entries is
// read on several threads (`finish` included, for different rows at once); the result is the
// same as reading it on one. Other file systems are read on the calling thread only.
[[nodiscard]] Result<std::vector<AddonRow>> read_packages(const std::filesystem::path& root,
    platform::FileSystem& fs = platform::local_file_system(), PackageDetail detail = PackageDetail::Full,
    const PackageFinish& finish = nullptr);

}  // namespace skyloft::layout
