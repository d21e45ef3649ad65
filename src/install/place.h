#pragma once

// Placement: the last stage of an install job. Puts the detected packages where the user keeps
// the add-on (Community folder, switched-off folder, storage folder with a link, or beside an
// external copy) after moving every copy they replace into the job's backup folders, all as one
// plan of renames and link changes that either takes effect whole or is undone.
//
// What it replaces is named exactly: the folders of the packages' own names and those the job
// lists in replace_folders. Two folders whose names differ only in case are two add-ons on this
// file system, so a folder that matches a package only ignoring case stays, with its record.
//
// Every failure is WriteFailed. Blocking; runs on the job's worker thread and never looks at the
// cancel flag.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/job.h"
#include "layout/folders.h"
#include "layout/plan.h"
#include "layout/registry.h"

namespace skyloft::install {

// Where the add-on `name` lives outside the storage folder, if it does. The name is compared
// exactly: a folder or `links` record whose name differs from it only in case is another
// add-on and never answers for it.
// - C/<name> is an external link: its final path, or WriteFailed '"{name}" is a link to a folder
//   that cannot be reached right now. Is its drive connected?' when it leads to no folder;
// - C/<name> exists otherwise: none;
// - a `links` record names a folder: that folder; a record whose target is no folder gives
//   WriteFailed '"{name}" is stored in {target}, which cannot be reached right now. Is the drive
//   connected?'; no record: none.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, JobError> find_external_copy(const layout::Folders& folders,
    const layout::Registry& registry, std::string_view name, platform::FileSystem& fs = platform::local_file_system());

// The plan placement would run, decided from the disk as it is now, and the `links` changes to
// make after it succeeded. Fails before anything changed (external copy unreachable, "{E}
// already exists" beside an external copy, the switched-off folder cannot be made).
struct Placement {
    std::vector<layout::PlanStep> plan;
    std::vector<std::string> forget_links;
    std::vector<std::pair<std::string, std::filesystem::path>> new_links;
};
[[nodiscard]] std::expected<Placement, JobError> plan_placement(const InstallJob& job, const layout::Folders& folders,
    const std::vector<DetectedPackage>& packages, const std::array<std::filesystem::path, 2>& backups,
    const layout::Registry& registry, platform::FileSystem& fs = platform::local_file_system());

// Takes the locks of every add-on name it clears or places and settles what an operation on
// them that was cut short left (layout/recovery.h); then clears and re-creates both backup
// folders, plans and runs the placement under a journal (layout/journal.h), then saves the
// `links` changes together with the job's own record change (InstallJob::record). When that
// save fails, or the change throws, the placement is undone like a failed step and the error
// says installed.json could not be written; without a record change a failed save of the links
// alone is ignored (the packages stay placed). Returns the
// packages' folder names in package order. After success the journal stays until the job entry
// has deleted the backups (placement_journal); the locks go to `keep_locks` when given, else
// they are released on return.
// On a failed step the plan has been undone and the error carries the step's text. When the
// undo itself failed, a replaced add-on may now exist only in a backup folder: the error then
// names where it was left and has backups_hold_old_copies set, so the job keeps its backups.
[[nodiscard]] std::expected<std::vector<std::string>, JobError> place_packages(const InstallJob& job, const layout::Folders& folders,
    const std::vector<DetectedPackage>& packages, const std::array<std::filesystem::path, 2>& backups,
    platform::FileSystem& fs = platform::local_file_system(), layout::HeldLocks* keep_locks = nullptr);

// The journal file of the placement whose community-side backup folder is `backup`.
[[nodiscard]] std::expected<std::filesystem::path, JobError> placement_journal(const layout::Folders& folders,
    const std::filesystem::path& backup, platform::FileSystem& fs = platform::local_file_system());

// Settles the journal a placement of the same job work folder left when it was cut short (it
// would otherwise be overwritten by the next placement's). The caller holds the job's lock.
void settle_earlier_placement(const layout::Folders& folders, const std::filesystem::path& backup,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::install
