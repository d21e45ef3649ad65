#pragma once

// Moving an add-on into the storage folder and back. The two folders may lie on different
// volumes, so an add-on is never renamed across them: it is copied into an "incoming" folder on
// the destination side, then one plan of renames and link changes puts the copy in place and
// the original into a backup folder on its own side; the backup is deleted only after the whole
// plan has succeeded. A move keeps the add-on switched on or off as it was.
//
// The plan first moves the original aside and only then the copy into place, so an interrupted
// move never leaves the add-on in both places. Each move holds the add-on's lock (layout/locks.h)
// from start to end, so a second move, switch, uninstall or install of it waits, in this process
// or another. Its plan runs under a journal (layout/journal.h): a move cut short is finished or
// rolled back the next time anything touches the add-on, before anything else is decided.
// Work paths that a leftover which could not be deleted still holds are not reused.
//
// Every call is blocking, runs on the caller's thread (which also gets the progress calls) and
// keeps no state.

#include <expected>
#include <string>
#include <string_view>

#include "layout/folders.h"
#include "manage/verify.h"

namespace skyloft::manage {

inline constexpr std::string_view MOVED_PREFIX = "moved-";

// The failure of a move of `name` for `cause`, with the cause's kind and code:
// '"{name}" could not be moved: {cause}'
[[nodiscard]] Error move_error(std::string_view name, Error cause);

// Moves C/<name> (switched on: it becomes the link C/<name> -> S/<name>) or W/disabled/<name>
// (switched off: no link) to S/<name>. Calls progress(0, total) once measured, then after every
// copied file, and always ends with (total, total) when the copy is complete. Succeeds without
// change for an external link, a `links` record, an add-on already in the storage folder.
// Fails with 'invalid folder name "{}"' (Invalid), "No storage folder is set." (Missing), the
// bare error when the disabled folder cannot be made or the name matches several folders,
// '"{}" was not found.' (Missing), '"{}" already exists in the storage folder.' (Refused) or
// move_error (work folders, measuring, copying, the plan). After a failure the
// original is in its place and the partial copy deleted; when a plan's undo failed too, the
// message names what was left where, and nothing is deleted.
[[nodiscard]] Result<> move_folder_to_library(const layout::Folders& folders, std::string_view name,
    const ProgressFn& progress, platform::FileSystem& fs = platform::local_file_system());

// Moves S/<name> back: to C/<name> when C/<name> was the link to it (the link goes), else to
// W/disabled/<name>. Progress as above. Fails as above, with '"{}" was not found in the storage
// folder.' (Missing) when S/<name> is not a directory, 'Another "{}" is in the Community folder
// already.' or 'A switched-off copy of "{}" already exists.' (Refused), or move_error; failures
// leave things as above.
[[nodiscard]] Result<> move_folder_to_community(const layout::Folders& folders, std::string_view name,
    const ProgressFn& progress, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
