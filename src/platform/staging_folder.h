#pragma once

// Creation of unpacked files and folders strictly inside one folder.
//
// Archives come from the internet: every path below is created relative to a handle on the
// staging folder (or on a folder below it opened so), one component at a time, and never
// through a link. A link found on the way
// (planted by anyone) makes the call fail with ELOOP or ENOTDIR instead of being followed, so
// nothing is ever created outside the folder.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// The folders one reader has made below a staging folder (or found there as folders), so that it
// asks the system to create each of them once, however many entries lie in it; and the few it
// opened last, kept open, so that an entry in one of them (or below one) is made from there
// instead of from the staging folder, level by level. A kept folder is used through its
// descriptor: what is put at its name later is never looked at, neither followed nor refused;
// every level opened afresh is opened without following links, so a link or a file found in a
// folder's place is refused. Holds at most KEPT_OPEN descriptors; one for each reader and one
// staging folder: not thread-safe. Closes its descriptors when destroyed.
class MadeFolders {
public:
    static constexpr std::size_t KEPT_OPEN = 4;

    MadeFolders() = default;
    MadeFolders(MadeFolders&& other) noexcept;
    MadeFolders& operator=(MadeFolders&& other) noexcept;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();

private:
    friend class StagingFolder;

    // A folder kept open: its path below staging ("/" between names), its descriptor, and when
    // it was last used.
    struct Open {
        std::string relative;
        int fd = -1;
        std::uint64_t used = 0;
    };

    // The deepest kept folder that is `relative` or holds it, marked as used; none when none is.
    [[nodiscard]] const Open* nearest(std::string_view relative);
    // Takes `fd`, the folder `relative`, closing the folder used longest ago when KEPT_OPEN are kept.
    void keep(std::string relative, int fd);
    void close_all();

    // Looked up by a view of the path, without copying it.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    std::unordered_set<std::string, ViewHash, std::equal_to<>> m_folders;
    std::vector<Open> m_open;
    std::uint64_t m_uses = 0;
};

// How many times a staging folder's handle asked the system to create a folder (whether or not
// it existed), or to open one, from any thread: counted in test builds only, which check that
// each folder is asked for once and an entry in a kept folder costs no walk; other builds count
// nothing.
class FolderCount {
public:
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    void add() { m_count.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t value() const { return m_count.load(std::memory_order_relaxed); }
    // The count so far; this one starts again from 0.
    [[nodiscard]] std::uint64_t take() { return m_count.exchange(0); }
    void set(std::uint64_t count) { m_count = count; }

private:
    std::atomic<std::uint64_t> m_count { 0 };
#else
    void add() { }
    [[nodiscard]] std::uint64_t take() { return 0; }
    void set(std::uint64_t) { }
#endif
};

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
    // under ExistingFile::Truncate and kept under ExistingFile::Keep; an existing folder fails
    // with EISDIR; a link at the name is never opened (ELOOP).
    [[nodiscard]] std::expected<StagingFile, OsError> create_file(const std::filesystem::path& relative, ExistingFile existing) const;

    // The same two, asking the system to create only the folders that `made` does not hold,
    // adding to it every folder of the path that was made or found, and starting from the
    // deepest folder of the path that it keeps open: an entry in a kept folder costs one open.
    [[nodiscard]] std::expected<void, OsError> create_folders(const std::filesystem::path& relative, MadeFolders& made) const;
    [[nodiscard]] std::expected<StagingFile, OsError> create_file(const std::filesystem::path& relative, ExistingFile existing,
        MadeFolders& made) const;

    // The first of `relative`'s leading paths ("a", "a/b", ..., `relative` itself) that is there
    // as anything but a folder (a file, a link, ...), looked at without following links; none
    // when each is a folder or missing, or cannot be looked at.
    [[nodiscard]] std::optional<std::filesystem::path> first_non_folder(const std::filesystem::path& relative) const;

#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    // Test builds only: see FolderCount.
    [[nodiscard]] std::uint64_t folder_creations() const { return m_folder_creations.value(); }
    [[nodiscard]] std::uint64_t folder_opens() const { return m_folder_opens.value(); }
#endif

private:
    explicit StagingFolder(int fd);
    // The folder `relative` (the root when empty), made where missing: a descriptor owned by
    // `made` or this handle, valid until `made` is next used.
    [[nodiscard]] std::expected<int, OsError> open_folders(const std::filesystem::path& relative, MadeFolders& made) const;

    int m_fd = -1;
    mutable FolderCount m_folder_creations;
    mutable FolderCount m_folder_opens;
};

}  // namespace skyloft::platform
