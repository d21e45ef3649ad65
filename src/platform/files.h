#pragma once

// Whole-file reads and writes of the program's own files.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skyloft::platform {

// An operating-system failure: the errno value and where it happened. The calls of this layer
// that only ever fail with an errno keep to this type; it becomes the back end's Error (kind
// System, this code, text()) wherever it is passed up to a function that returns one, so TRY
// passes it on unchanged.
struct OsError {
    int code = 0;

    // The system's message for the code followed by " (os error N)".
    [[nodiscard]] std::string text() const;

    // Implicit on purpose: a return or TRY passes an OsError up as an Error.
    operator Error() const { return Error::system(code, text()); }
};

// "{system message} (os error {code})"
[[nodiscard]] std::string os_error_text(int code);

// The whole content of a regular file (links followed), for every file the program reads whole.
// Each caller passes a limit fitted to its file, far above any real one: a file can be replaced
// by anyone who can write its folder, and a larger one is refused rather than read into memory.
// Fails, reading nothing or only up to the limit:
// - EFBIG when the file holds more than `max_bytes` (also when it grows past them while read);
// - EISDIR for a directory, ENOTSUP for anything else that is not a regular file (a pipe, a
//   socket, a device such as /dev/zero): it is opened without waiting, so a pipe without a
//   writer cannot hang the caller, and nothing is read from it;
// - EINVAL for a path holding a NUL byte (it names no file);
// - the system's error of opening or reading (ENOENT when the file does not exist).
[[nodiscard]] std::expected<std::string, OsError> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A text used as a path names nothing when it holds a NUL byte: the system would see only the
// part before it.
[[nodiscard]] bool holds_nul(const std::filesystem::path& path);

// Replaces the file at `path` whole: writes a temporary file of this call's own beside it
// ("<name>.<pid>-<n>.tmp", so that writers in several threads or processes never share one),
// holding a lock on it until it is renamed (see remove_if_writer_gone), flushes it to disk,
// renames it over the target and flushes the folder. On failure the old
// file is untouched and the temporary file is removed. Writers that read, change and write a
// file hold a lock across the three (platform/file_lock.h).
[[nodiscard]] std::expected<void, OsError> write_file_replacing(const std::filesystem::path& path, std::string_view content);

// What became of the writer of a temporary file of write_file_replacing.
enum class WriterCheck {
    Gone,        // its lock was free: no running writer has it, and it was removed
    Writing,     // a writer holds its lock (or it is gone already): left alone
    CannotTell,  // not a regular file, or its file system takes no locks: left alone
};

// Removes the temporary file `temporary` ("<name>.<pid>-<n>.tmp") when its writer is gone. A
// writer holds a lock on its temporary file from creating it until it has renamed it, so a free
// lock means the writer died between the two, whatever process has the id in the name now (ids
// are reused). Never waits for a lock.
[[nodiscard]] WriterCheck remove_if_writer_gone(const std::filesystem::path& temporary);

// A temporary name beside `path` that no other call in any process uses at the same time.
[[nodiscard]] std::filesystem::path unique_temporary_path(const std::filesystem::path& path);

// Removes a file, a link (as a link) or a folder with everything in it, at any depth, with at
// most two descriptors open at a time; links inside are removed as links and never followed.
// Folders of the tree that lack write or search permission for their owner are given it first
// (a copy from read-only media), as `rm -rf` does. A missing entry is success. Goes on past
// entries it cannot remove and then fails with the first error; those entries stay.
[[nodiscard]] std::expected<void, OsError> remove_tree(const std::filesystem::path& path);

// remove_tree of the entry `name` of the folder base/relative, where `base` is opened as it is
// and each folder of `relative` after it without following a link: a link there fails with
// ELOOP, anything else that is not a folder with ENOTDIR, and nothing is removed. The folders
// are held open on the way down, so one swapped for a link after a caller checked it is not
// followed either. `name` must be a plain name and `relative` plain names (EINVAL otherwise).
[[nodiscard]] std::expected<void, OsError> remove_tree_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name);

// A stream of this layer's own, closed when its owner goes away.
struct CloseFile {
    void operator()(std::FILE* file) const;
};
using OwnedFile = std::unique_ptr<std::FILE, CloseFile>;

enum class FileWrite { Replace, Append };

// The regular file base/relative/name opened for writing: created when missing (0666 less the
// umask), else emptied (Replace) or written at its end (Append). The folders are opened as
// remove_tree_below opens them (a link among `relative` fails with ELOOP, and one swapped in
// after a caller checked it is not followed either); a link at `name` fails with ELOOP, a pipe
// without a reader with ENXIO (never waited for) and anything else that is not a regular file
// with ENOTSUP, and what it leads to stays untouched.
// `name` must be a plain name and `relative` plain names (EINVAL otherwise).
[[nodiscard]] std::expected<OwnedFile, OsError> open_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
    const std::string& name, FileWrite mode);

// Serialises writers of one file inside this process: two calls with the same path (after
// lexical normalisation of its absolute form) return locks on the same mutex.
[[nodiscard]] std::unique_lock<std::mutex> lock_path(const std::filesystem::path& path);

}  // namespace skyloft::platform
