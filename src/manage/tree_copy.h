#pragma once

// Measuring and copying an add-on folder across volumes, entry by entry, for the moves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "layout/folders.h"

namespace skyloft::manage {

// The total size of everything below `folder`: each file's size and each link's own size (its
// target's length; links are never followed); directories count 0 and are descended into only
// when they are real directories. Fails with the first listing or metadata error.
[[nodiscard]] std::expected<std::uint64_t, layout::FsError> tree_size(const std::filesystem::path& folder,
    platform::FileSystem& fs = platform::local_file_system());

// Copies `from` to `to` (created with its missing parents): real directories recursively (their
// permission bits and times set once their content is in), files with content, bits and time,
// links as links. Adds each entry's counted bytes (the same as tree_size counts) to `done` and
// calls report(done) after every file or link. The first failure ends the copy with its error;
// what was copied so far stays at `to` for the caller to delete. `from` is only read.
[[nodiscard]] std::expected<void, layout::FsError> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
    std::uint64_t& done, const std::function<void(std::uint64_t done)>& report,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
