#pragma once

// Uninstalling add-ons. A plain or parked add-on is renamed into W/backup/removed-<name> and
// deleted there; a storage add-on into V/backup/removed-<name> (its link C/<name> removed in the
// same plan); for an external add-on only its link or its `links` record goes and its files stay.
// Afterwards the name is dropped from the install records.
//
// Each uninstall holds the add-on's lock (layout/locks.h) and runs its plan under a journal
// (layout/journal.h): one cut short after the add-on went into its backup folder is finished at
// the next access to the add-on (records cleaned, folder deleted); one cut short before that
// left it where it was.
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

// The failure of an uninstall of `name` for `cause`, with the cause's kind and code:
// '"{name}" could not be removed: {cause}. Is the simulator or a file manager window using it?'
// ('"{name}" could not be removed: {cause}.' when the cause is a link in the place of one of the
// program's own folders or files: manage::in_use_ending).
[[nodiscard]] Error remove_error(std::string_view name, Error cause);

// Uninstalls one add-on; gives files_kept. Fails with 'invalid folder name "{}"' (Invalid),
// '"{}" was not found.' or '"{}" was not found in the storage folder.' (Missing), the bare error
// of a name that matches several folders, or remove_error (lock,
// work or disabled folder, the plan, the link removal, the records' save after the files are
// out of place, or files that could not all be deleted: they are then in the work folder's
// trash, deleted again at the next access, and never block a later operation).
// A failed plan has been undone; when its undo failed too, the message names where the add-on
// was left, and the next access to the add-on puts it back.
[[nodiscard]] Result<bool> uninstall_folder(const layout::Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// uninstall_folder for every name in order; one result per name; never stops at a failure.
[[nodiscard]] std::vector<UninstallResult> uninstall_each(const layout::Folders& folders, const std::vector<std::string>& names,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
