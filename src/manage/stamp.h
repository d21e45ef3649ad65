#pragma once

// The folders stamp: 16 lower-case hex digits that change when a package folder is added,
// removed, renamed or switched between a folder and a link, or when a package's
// "manifest.json" or "layout.json" changes size or modification time. Reads metadata only,
// never file contents; cheap enough for the front end's polling on the main thread.

#include <filesystem>
#include <string>

#include "layout/folders.h"
#include "manage/siphash.h"

namespace skyloft::manage {

// Feeds one folder's listing into the hasher: the number of entries, then per entry in name
// byte order its name, whether it is a real folder, and the size and time of its
// "manifest.json" and "layout.json". An unlistable folder adds nothing.
void hash_listing(const std::filesystem::path& folder, SipHasher13& hasher, platform::FileSystem& fs = platform::local_file_system());

// Community folder, disabled folder (created when missing; left out when that fails) and the
// storage folder when set. Never fails.
[[nodiscard]] std::string compute_folders_stamp(const layout::Folders& folders, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
