#pragma once

// Measuring and copying an add-on folder across volumes, entry by entry, for the moves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "layout/folders.h"

namespace skyloft::manage {

using layout::tree_size;

// Copies `from` to `to` (created with its missing parents): real directories recursively (their
// permission bits and times set once their content is in), files with content, bits and time,
// links as links. Adds each entry's counted bytes (the same as tree_size counts) to `done` and
// calls report(done) after every file or link. The first failure ends the copy with its error;
// what was copied so far stays at `to` for the caller to delete. `from` is only read.
[[nodiscard]] Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to,
    std::uint64_t& done, const std::function<void(std::uint64_t done)>& report,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
