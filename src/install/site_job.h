#pragma once

// The install command's `job` argument: the front end's description of one install.
// Nothing here touches the disk or the network; values are checked for their JSON type only.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace skyloft::install {

// Folder name -> layout hash the site announced for it. Kept in byte order of the names.
using SiteHashes = std::map<std::string, std::string>;

// Fields in declaration order, which is also the order of the array form.
struct SiteJob {
    std::uint64_t addon_id = 0;                 // `addonId`, required
    std::uint64_t item_id = 0;                  // `itemId`, 0 = the file's main item
    std::optional<std::uint64_t> expected_bytes;  // `expectedBytes`
    std::string community_path;                 // `communityPath`, required
    std::optional<std::string> library_path;    // `libraryPath`; blank counts as none later
    std::vector<std::string> replace_folders;   // `replaceFolders`
    std::optional<std::string> folder_hint;     // `folderHint`
    bool enabled = true;                        // `enabled`
    std::optional<std::string> expected_version;  // `expectedVersion`
    SiteHashes site_hashes;                     // `siteHashes`
    bool store = false;                         // `store`

    bool operator==(const SiteJob&) const = default;
};

// Reads the value under the key `job` of the command's argument object: an object by
// site_job_from_map, an array by site_job_from_array. Every refusal is Invalid, with the text
// "invalid args `job` for command `install_from_site`: {reason}", which the command answers
// alone, as plain text.
[[nodiscard]] Result<SiteJob> parse_site_job(const json::Value& arguments);

// Keys are visited in ascending byte order and matched exactly (with case); unknown keys are
// skipped unread. The first value of the wrong type ends the reading with its reason; then a
// missing `addonId`, then a missing `communityPath`, is the reason ("missing field `addonId`").
[[nodiscard]] Result<SiteJob> site_job_from_map(const json::Value& object);

// Values by position in declaration order. Fewer than four values fail with "invalid length
// {index of the first missing required value}, expected struct SiteJob with 11 elements"; later
// values may be missing from the end; more than eleven fail with "invalid length {n}, expected
// fewer elements in array".
[[nodiscard]] Result<SiteJob> site_job_from_array(const json::Value& array);

// An object whose values are all strings -> the map of its keys to its values. Otherwise
// "invalid type: {found}, expected a map", or for a value that is no string "invalid type:
// {found}, expected a string".
[[nodiscard]] Result<SiteHashes> site_hashes_from_value(const json::Value& value);

// The job's install id ("store:{addonId}" for a store job, else "{addonId}:{itemId}").
[[nodiscard]] std::string install_id(const SiteJob& job);

}  // namespace skyloft::install
