#pragma once

// The site's add-on records of the user's site library: strict readers (declared snake_case
// keys, strict types, the first refusal fails the whole read) and compact front-end forms
// (camelCase keys, every field, declaration order, absent values as null).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "site/creator.h"

namespace skyloft::site {

struct Package {
    std::string folder;
    std::optional<std::string> layout_hash;
};

struct SiteItem {
    std::uint64_t item_id = 0;  // 0 is the main file
    std::optional<std::string> title;
    std::optional<std::string> latest_version;
    std::optional<std::string> size;  // display text, never a number
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> format;
    std::optional<std::string> scan_status;
    std::optional<bool> installable;
    std::vector<Package> packages;
    std::optional<std::string> downloaded_version;
    bool update_available = false;
};

struct LibraryItem {
    std::uint64_t file_id = 0;
    std::string title;
    std::optional<std::string> slug;
    std::optional<Creator> author;
    std::optional<std::string> category;
    std::vector<std::string> simulator;
    std::optional<std::string> thumbnail;
    std::optional<std::string> link;
    std::optional<std::string> icao;
    bool is_payware = false;
    std::optional<std::string> version;
    std::optional<std::string> latest_version;
    std::optional<bool> auto_install;
    std::optional<std::string> size;
    bool update_available = false;
    std::vector<SiteItem> items;
};

struct Meta {
    std::uint32_t total_pages = 0;
};

struct DownloadsPage {
    std::vector<LibraryItem> downloads;
    std::optional<Meta> meta;
};

// One "/user/downloads" body. White space may surround the value; anything else after it is
// refused. Failure (Invalid): the refusal "{message} at line L column C" (no "Failed to read JSON: ").
[[nodiscard]] Result<DownloadsPage> read_downloads_page(std::string_view text, const AddressPrefixes& prefixes);

// A parsed value (keys taken in byte order); failure texts carry no place.
[[nodiscard]] Result<LibraryItem> read_library_item(const json::Value& value, const AddressPrefixes& prefixes);
[[nodiscard]] Result<SiteItem> read_site_item_strict(const json::Value& value);

[[nodiscard]] json::Value package_json(const Package& package);
[[nodiscard]] json::Value site_item_json(const SiteItem& item);
[[nodiscard]] json::Value library_item_json(const LibraryItem& item);
// The compact text of library_item_json.
[[nodiscard]] std::string library_item_json_text(const LibraryItem& item);

// What tying folders to the library needs of a file: of each of its items the id, the latest
// version and the packages. A large library is held as these during a sync, its records
// already written out.
struct ItemPackages {
    std::uint64_t item_id = 0;
    std::optional<std::string> latest_version;
    std::vector<Package> packages;
};

struct FilePackages {
    std::uint64_t file_id = 0;
    std::vector<ItemPackages> items;
};

[[nodiscard]] FilePackages packages_of(LibraryItem&& item);

// The payware rule: a payware item's author loses its donation links.
void apply_payware_rule(LibraryItem& item);

}  // namespace skyloft::site
