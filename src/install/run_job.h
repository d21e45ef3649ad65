#pragma once

// The entry of one install job: checks the folders and the names it replaces, chooses the work
// folder for its download, unpacked files and backups, runs download, unpacking, detection and
// placement, and removes every temporary file and folder of the job whatever the outcome.

#include <array>
#include <atomic>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "install/job.h"
#include "platform/file_system.h"

namespace skyloft::install {

// Download (download_archive), unpacking and detection (unpack_and_detect), the "installing"
// record, then place_packages. Returns the placed folder names in placement order.
[[nodiscard]] std::expected<std::vector<std::string>, JobError> download_and_install(const JobContext& context,
    platform::FileSystem& fs = platform::local_file_system());

// Runs one job. Before anything of the job's own is written it fails with WriteFailed for a
// refused Community or storage folder (the rule's text), a replaced name that fails the
// folder-name rule ('invalid folder name "{name}"'), an unreachable external copy, or work
// folders that cannot be made.
// Work folders: W = the Community folder's work folder; L = a temporary ".skyl-manager" beside
// the first replaced add-on found outside the storage folder, else the storage folder's work
// folder, else W. The download goes to L/downloads/{work name}.download, unpacking to
// L/staging/{work name}, backups to W/backup/{work name} and L/backup/{work name}.
// Afterwards, whatever the outcome, the download file, the staging folder and both backup
// folders are deleted (failures ignored) and a temporary L is removed where empty. When a
// failed placement could not put a replaced add-on back, the backup folders are not deleted:
// they are renamed to "{work name}.kept-{n}" beside themselves, where no later job touches them,
// and the error names the folder. Jobs of one work name run one at a time (a lock held across
// processes; the second waits). On success the outcome holds the locks of the placed add-ons
// (see InstallOutcome). Runs on the calling worker thread; reads `cancel` only.
[[nodiscard]] std::expected<InstallOutcome, JobError> run_install_job(const InstallJob& job, const std::atomic<bool>& cancel,
    const ProgressFn& progress, const Clock& clock = system_clock(), platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::install
