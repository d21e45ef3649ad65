#pragma once

// Switching installed add-ons on and off where they lie. Switching never copies and never
// deletes add-on files:
// - a plain add-on is renamed between C/<name> and W/disabled/<name>;
// - a storage add-on gets its link C/<name> -> S/<name> created or removed;
// - an external add-on's link is removed with its target kept in the install records' `links`,
//   from where switching on re-creates it.
// Each switch holds the add-on's lock and first settles an operation on it that was cut short
// (layout/recovery.h). Every call is blocking, runs on the caller's thread and keeps no state.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "layout/folders.h"

namespace skyloft::manage {

enum class Switch { Off, On };

// One requested switch.
struct Change {
    std::string folder;
    bool enabled = false;

    bool operator==(const Change&) const = default;
};

// The outcome for one requested folder: error absent on success.
struct FolderResult {
    std::string folder;
    std::optional<std::string> error;

    bool operator==(const FolderResult&) const = default;
};

// {"folder": ..., "error": text or null}.
[[nodiscard]] json::Value to_json(const FolderResult& result);
[[nodiscard]] json::Value to_json(const std::vector<FolderResult>& results);

// The failure of a change of `name` for `cause`, with the cause's kind and code:
// '"{name}" could not be changed: {cause}. Is the simulator or a file manager window using it?'
// ('"{name}" could not be changed: {cause}.' when the cause is a link in the place of one of the
// program's own folders or files: manage::in_use_ending).
[[nodiscard]] Error change_error(std::string_view name, Error cause);

// Switches one add-on on or off; success when it already is (switching on a link that a
// `links` record also names drops the record, finishing a switch-on that was cut short).
// Fails with one error: 'invalid folder name "{}"' (Invalid; nothing touched), change_error for
// the lock or the recovery of an operation cut short, the bare error when the disabled folder
// cannot be made or the name matches several folders, '"{}" was not found.' (Missing),
// 'A switched-off copy of "{}" already exists.' (Refused; both copies stay), the external-link
// texts (Missing), or change_error for a failed rename, link change or record save. On failure the add-on is where it was (when switching off an external link fails at the
// link's removal, the link stays and its target is also recorded, which is harmless).
[[nodiscard]] Result<> apply_state(const layout::Folders& folders, std::string_view name, Switch state,
    platform::FileSystem& fs = platform::local_file_system());

// apply_state for every change in order; one result per change, duplicates included; never
// stops at a failure.
[[nodiscard]] std::vector<FolderResult> apply_each(const layout::Folders& folders, const std::vector<Change>& changes,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
