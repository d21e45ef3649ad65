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
// renamed back; on success the old content ends at `staged`. On failure `installed` holds
// the old content. `installed` must exist.
[[nodiscard]] std::expected<void, OsError> exchange_folders(const std::filesystem::path& installed, const std::filesystem::path& staged);

}  // namespace skyloft::platform
