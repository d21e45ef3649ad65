#pragma once

// Whole-file reads and writes of the program's own files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace skyloft::platform {

// An operating-system failure: the errno value and where it happened.
struct OsError {
    int code = 0;

    // The system's message for the code followed by " (os error N)".
    [[nodiscard]] std::string text() const;
};

// "{system message} (os error {code})"
[[nodiscard]] std::string os_error_text(int code);

// No limit on what read_file takes.
inline constexpr std::uint64_t UNLIMITED_READ = UINT64_MAX;

// The whole file. A file of more than `max_bytes` is not read (EFBIG): files that anyone can
// plant (an add-on's own files) are read with a limit far above any real one.
[[nodiscard]] std::expected<std::string, OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes = UNLIMITED_READ);

// Replaces the file at `path` whole: writes a temporary file of this call's own beside it
// ("<name>.<pid>-<n>.tmp", so that writers in several threads or processes never share one),
// flushes it to disk, renames it over the target and flushes the folder. On failure the old
// file is untouched and the temporary file is removed. Writers that read, change and write a
// file hold a lock across the three (platform/file_lock.h).
[[nodiscard]] std::expected<void, OsError> write_file_replacing(const std::filesystem::path& path, std::string_view content);

// A temporary name beside `path` that no other call in any process uses at the same time.
[[nodiscard]] std::filesystem::path unique_temporary_path(const std::filesystem::path& path);

// Removes a file, a link (as a link) or a folder with everything in it, at any depth, with at
// most two descriptors open at a time; links inside are removed as links and never followed.
// Folders of the tree that lack write or search permission for their owner are given it first
// (a copy from read-only media), as `rm -rf` does. A missing entry is success. Goes on past
// entries it cannot remove and then fails with the first error; those entries stay.
[[nodiscard]] std::expected<void, OsError> remove_tree(const std::filesystem::path& path);

// Serialises writers of one file inside this process: two calls with the same path (after
// lexical normalisation of its absolute form) return locks on the same mutex.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

}  // namespace skyloft::platform
