#pragma once

// Single steps of multi-file saves whose order the caller controls (write a temporary file,
// do other work, then rename it into place). Whole-file replacement in one call is
// write_file_replacing in files.h.

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/files.h"

namespace skyloft::platform {

// Creates the folder and all missing parents; an existing folder succeeds. Fails with the
// error of the first step that failed (for example ENOTDIR when a parent is a file).
[[nodiscard]] std::expected<void, OsError> create_folders(const std::filesystem::path& folder);

// Creates or truncates the file, writes the content and flushes it to the disk before it
// returns. On failure the file may hold part of the content; callers write to a temporary
// name and rename it afterwards.
[[nodiscard]] std::expected<void, OsError> write_file_synced(const std::filesystem::path& path, std::string_view content);

// Renames `from` over `to` (replacing it atomically) and flushes the folder so that the new
// entry survives a power loss. On failure both files are as they were.
[[nodiscard]] std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace skyloft::platform
