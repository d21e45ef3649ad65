#pragma once

// Opening a file that is read as data: only regular files, without ever waiting on the open.

#include <expected>
#include <filesystem>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform::internal {

// The file opened for reading, with its fstat in `info`; the failures of read_regular_file
// (files.h) other than the size.
[[nodiscard]] std::expected<UniqueFd, OsError> open_regular(const std::filesystem::path& path, struct stat& info);

}  // namespace skyloft::platform::internal
