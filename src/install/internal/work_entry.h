#pragma once

// The job's own entries in the work folders: the download file, the staging folder and the two
// backup folders, each at {work folder}/{downloads, staging or backup}/{entry}. The job checks
// its work folders when it starts but uses them much later, by which time any of them may have
// been replaced by a link; so every use goes through here, where a link at the work folder or
// at the folder below it is refused and never followed.
//
// The refusals are those of layout::own_folder, naming the folder ("{path} must be a folder of
// Skyloft Manager's own, but it is a link, which is never followed", Refused, ELOOP). Blocking;
// any thread.

#include <filesystem>

#include "common/error.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/files.h"

namespace skyloft::install::internal {

// Fails with the refusal when the entry's work folder or the folder below it is there but is
// not a real folder (links not followed); missing folders pass. Reads only.
[[nodiscard]] Result<void> check_work_entry(const std::filesystem::path& entry,
    platform::FileSystem& fs = platform::local_file_system());

// Deletes the entry with everything in it (a missing one is success). Refused as
// check_work_entry says; the folders are held open on the way down (FileSystem::remove_below),
// so one that a link took the place of after the check fails with ELOOP. Nothing behind a link
// is deleted.
[[nodiscard]] Result<void> remove_work_entry(const std::filesystem::path& entry,
    platform::FileSystem& fs = platform::local_file_system());

// The entry as an empty folder: what was there deleted as remove_work_entry does, then the
// folder below the work folder and the entry made through layout::own_folder. On failure
// nothing behind a link has been touched.
[[nodiscard]] Result<void> recreate_work_entry_folder(const std::filesystem::path& entry,
    platform::FileSystem& fs = platform::local_file_system());

// The entry opened after check_work_entry, where neither folder is followed through a link (a
// link put there after the check fails with ELOOP), nor the entry itself:
// - as a file for writing (platform::open_file_below);
[[nodiscard]] Result<platform::OwnedFile> open_work_file(const std::filesystem::path& entry, platform::FileWrite mode);
// - as a regular file for reading;
[[nodiscard]] Result<platform::Descriptor> open_work_file_to_read(const std::filesystem::path& entry);
// - as a folder, for *at() calls.
[[nodiscard]] Result<platform::Descriptor> open_work_entry_folder(const std::filesystem::path& entry);

}  // namespace skyloft::install::internal
