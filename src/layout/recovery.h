#pragma once

// Recovery of operations that were cut short, and of the copies they left, at the next access.
//
// Every operation that changes an add-on starts with begin_change for the names it touches: it
// takes their locks (locks.h) and settles the journals (journal.h) of earlier operations on
// them, so the add-on is back in one place, in its state from before the interrupted operation
// (or the operation's end state when all its steps had taken effect), before anything is
// decided. The folder scan calls recover_folder_set: it settles every journal whose add-ons
// are not locked by a running operation and cleans the work folders.
//
// Copies left in the work folders without a journal (in "incoming" or "backup", an install's
// "{job}.kept-{time}" folders, copies of older versions of this program):
// - a copy on its way in (incoming) while the add-on is in place, and a folder of an uninstall
//   (removed-<name>), are deleted;
// - a copy identical to the installed add-on of its name (the same layout hash) is deleted;
// - every other copy is kept, and named with its size in one WARN line of the log the first
//   time a process looks at the work folder ("at each start").
// The "trash" folders, where copies that could not be deleted were moved, are emptied; so are
// the journals' temporary files of writers that are gone ("<id>.json.<pid>-<n>.tmp") and the
// staging copies of installs that were cut short (whose job is not running; the download stays,
// for resume). A
// `links` record of an external add-on whose link is in the Community folder (a switch cut
// short between its two steps) is dropped: the add-on is switched on.
// A folder of these (trash, staging, incoming, backup, ...) with a link or anything but a folder
// in its place is never looked into; each such path is named in one WARN line per process.

#include <expected>
#include <string>
#include <vector>

#include "layout/folders.h"
#include "layout/locks.h"

namespace skyloft::layout {

// Takes the locks of `names` (waiting for running operations), with those of the other add-ons
// of every journal that names one of them, and settles those journals; then cleans the copies
// left for these names. Returns the held locks, to keep until the operation has ended.
// Fails with the lock errors of lock_addons, or with a journal's settling error (the add-on was
// left in a work folder and is kept there); nothing is held then.
[[nodiscard]] Result<HeldLocks> begin_change(const Folders& folders, const std::vector<std::string>& names,
    platform::FileSystem& fs = platform::local_file_system());

// Settles the journals of the folder set whose add-ons are free, cleans the work folders as
// described above (the journals' temporary files and the staging copies only here, not in
// begin_change), and logs the kept copies once per process and work folder. Never fails and
// never waits: what is locked belongs to a running operation and is left to it.
void recover_folder_set(const Folders& folders, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::layout
