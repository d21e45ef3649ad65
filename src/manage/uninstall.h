#pragma once

// Uninstalling add-ons. A plain or parked add-on is renamed into W/backup/removed-<name> and
// deleted there; a storage add-on into V/backup/removed-<name> (its link C/<name> removed in the
// same plan); for an external add-on only its link or its `links` record goes and its files stay.
// Afterwards the name is dropped from the install records.
//
// A removed-<name> folder left by an interrupted or half-undone uninstall is handled at the
// start of the next uninstall of that name: when an add-on of that name is in place again the
// leftover is an old copy and is deleted; otherwise the earlier uninstall is finished (the
// folder deleted, a link to the vanished storage copy removed, the records cleaned).
// Every call is blocking, runs on the caller's thread and keeps no state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "layout/folders.h"

namespace skyloft::manage {

inline constexpr std::string_view REMOVED_PREFIX = "removed-";

struct UninstallResult {
    std::string folder;
    std::optional<std::string> error;
    // Only the link or its record went; the add-on's files stay where it pointed.
    bool files_kept = false;

    bool operator==(const UninstallResult&) const = default;
};

// {"folder": ..., "error": text or null, "filesKept": bool}.
[[nodiscard]] json::Value to_json(const UninstallResult& result);
[[nodiscard]] json::Value to_json(const std::vector<UninstallResult>& results);

// '"{name}" could not be removed: {error}. Is the simulator or a file manager window using it?'
[[nodiscard]] std::string remove_error(std::string_view name, std::string_view error);

// Uninstalls one add-on; gives files_kept. Fails with 'invalid folder name "{}"',
// '"{}" was not found.', '"{}" was not found in the storage folder.' or remove_error (work or
// disabled folder, the plan, the link removal, or the records' save after the files are gone).
// A failed plan has been undone; when its undo failed too, the message names where the add-on
// was left, and that folder is kept until the next uninstall of the name finishes it.
[[nodiscard]] std::expected<bool, std::string> uninstall_folder(const layout::Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// uninstall_folder for every name in order; one result per name; never stops at a failure.
[[nodiscard]] std::vector<UninstallResult> uninstall_each(const layout::Folders& folders, const std::vector<std::string>& names,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
