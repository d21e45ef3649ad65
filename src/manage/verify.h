#pragma once

// Layout verification: every file a package's "layout.json" lists must be inside the package
// folder with the listed size.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "layout/scan.h"

namespace skyloft::manage {

// Progress of a long library operation: (done, total); must not fail. Unless the operation says
// otherwise, called on the thread that runs it.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct VerifyRow {
    std::string folder;
    std::string layout = "ok";  // "ok", "missing" (no readable layout.json) or "unreadable"
    std::uint64_t files = 0;      // content entries with a text path
    std::uint64_t missing = 0;    // absent, not a regular file, or outside the package folder
    std::uint64_t wrong_size = 0;
    std::vector<std::string> examples;  // the first five bad paths, in content order

    bool operator==(const VerifyRow&) const = default;
};

// {folder, layout, files, missing, wrongSize, examples} in this order.
[[nodiscard]] json::Value to_json(const VerifyRow& row);

// Checks one package folder (reads its "layout.json" once, then only metadata).
[[nodiscard]] VerifyRow verify_package(const std::filesystem::path& package, std::string folder,
    platform::FileSystem& fs = platform::local_file_system());

// Scans and checks every row; the results come in scan order; a row whose folder cannot be
// found (nor its recorded link target) gets no VerifyRow. Calls progress(done, total) once per
// row as rows finish, done going 1..total in order. On the local file system the rows are
// checked on several threads and progress may be called from any of them, one call at a time
// (each call returns before the next starts); with any other file system everything runs on
// the calling thread. Fails only when the scan fails.
[[nodiscard]] Result<std::vector<VerifyRow>> verify_layouts(const layout::Folders& folders,
    const ProgressFn& progress, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
