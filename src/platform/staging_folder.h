#pragma once

// Creation of unpacked files and folders strictly inside one folder.
//
// Archives come from the internet: every path below is created relative to a handle on the
// staging folder, one component at a time, and never through a link. A link found on the way
// (planted by anyone) makes the call fail with ELOOP or ENOTDIR instead of being followed, so
// nothing is ever created outside the folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/files.h"

namespace skyloft::platform {

// An open file made by StagingFolder::create_file. Owns its descriptor; closes it on
// destruction (errors of that implicit close are dropped, call close() to see them).
class StagingFile {
public:
    StagingFile(StagingFile&& other) noexcept;
    StagingFile& operator=(StagingFile&& other) noexcept;
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    ~StagingFile();

    // Writes all bytes (retrying short writes). On failure part of them may be written.
    [[nodiscard]] std::expected<void, OsError> write(std::span<const char> bytes);
    // Writes all bytes at `offset` from the file's start (retrying short writes), leaving the
    // file position alone, so several threads may fill parts of one file through their own
    // handles. On failure part of them may be written.
    [[nodiscard]] std::expected<void, OsError> write_at(std::span<const char> bytes, std::uint64_t offset);
    // Closes the file; reports the error the system gives on close. Safe to call once.
    [[nodiscard]] std::expected<void, OsError> close();

private:
    friend class StagingFolder;
    explicit StagingFile(int fd);
    int m_fd = -1;
};

// Refuse: an existing file fails with EEXIST. Truncate: an existing file is emptied. Keep: an
// existing file is opened as it is (for write_at).
enum class ExistingFile { Refuse, Truncate, Keep };

// A handle on an existing folder that files are unpacked into, one per unpacking. Moving it is
// not thread-safe; its const members may be called from several threads at once (each call
// works on descriptors of its own). The folder itself is opened once, so renaming it away afterwards cannot redirect
// later creations.
class StagingFolder {
public:
    // Opens `root`, which must be a folder and not itself a link (ELOOP / ENOTDIR otherwise).
    [[nodiscard]] static std::expected<StagingFolder, OsError> open(const std::filesystem::path& root);
    // Takes over `fd`, a folder opened by someone else (a parent process that handed it over).
    // ENOTDIR when it is no folder; the descriptor is then closed.
    [[nodiscard]] static std::expected<StagingFolder, OsError> adopt(int fd);

    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&& other) noexcept;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    // `relative` must consist of plain names only: no root, no empty, "." or ".." component
    // (EINVAL otherwise; callers check entry names before). An empty path means the root.

    // Creates each missing folder of `relative`. Existing folders are kept; an existing entry
    // that is a file or a link fails (ENOTDIR / ELOOP). On failure the folders made so far stay.
    [[nodiscard]] std::expected<void, OsError> create_folders(const std::filesystem::path& relative) const;

    // Creates the missing parent folders of `relative` as above, then the file itself for
    // writing. An existing file fails with EEXIST under ExistingFile::Refuse, is truncated
    // under ExistingFile::Truncate and kept under ExistingFile::Keep; a link at the name is never
    // opened (ELOOP).
    [[nodiscard]] std::expected<StagingFile, OsError> create_file(const std::filesystem::path& relative, ExistingFile existing) const;

private:
    explicit StagingFolder(int fd);
    int m_fd = -1;
};

}  // namespace skyloft::platform
