#pragma once

// The walk down from a folder that callers name by its path to the folders of the program's own
// below it, without following a link among the latter.

#include <expected>
#include <filesystem>

#include "platform/files.h"
#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform::internal {

// `base` opened as it is, then each folder of `relative` below it without following a link,
// each held open until the next is: a link among them fails with ELOOP, anything else that is
// not a folder with ENOTDIR, a part that is not a plain name with EINVAL.
[[nodiscard]] std::expected<UniqueFd, OsError> open_folders_below(const std::filesystem::path& base, const std::filesystem::path& relative);

// The regular file `name` of the open folder, opened with `flags` (O_RDONLY, or O_WRONLY with
// O_CREAT and O_TRUNC or O_APPEND; new files 0666 less the umask) and never through a link
// (ELOOP); anything else than a regular file fails with ENOTSUP, without waiting for a pipe
// (one without a reader opened for writing fails with ENXIO).
[[nodiscard]] std::expected<UniqueFd, OsError> open_regular_file_at(int folder, const std::string& name, int flags);

// Not empty, ".", ".." nor holding a slash.
[[nodiscard]] bool plain_name(const std::string& name);

}  // namespace skyloft::platform::internal
