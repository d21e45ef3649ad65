#pragma once

// Replacing a whole folder in one step, for the program's own installation folder.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/files.h"

namespace skyloft::platform {

// Puts the folder `staged` in the place of `installed` and the old content at `staged`, in
// one atomic exchange where the file system allows it (both must be on one file system; the
// caller makes `staged` a sibling of `installed`). Where it does not, `installed` is renamed
// to "{installed}.old", `staged` is renamed into place, and on failure the old folder is
// renamed back; on success the old content ends at `staged`. An existing "{installed}.old" is
// never removed here: the fallback then fails with EEXIST (the caller clears what it owns
// first). On failure `installed` holds the old content. `installed` must exist.
[[nodiscard]] std::expected<void, OsError> exchange_folders(const std::filesystem::path& installed, const std::filesystem::path& staged);

// Renames the folder `staged` to the absent `target` and flushes the parent folder. Fails
// (EEXIST or ENOTEMPTY) when `target` has appeared meanwhile, leaving both as they were.
[[nodiscard]] std::expected<void, OsError> rename_into_place(const std::filesystem::path& staged, const std::filesystem::path& target);

// Flushes every regular file and folder below `folder` (links are not followed), and the
// folder itself, to disk. Errors: the first open or fsync that fails.
[[nodiscard]] std::expected<void, OsError> flush_folder_tree(const std::filesystem::path& folder);

}  // namespace skyloft::platform
