#pragma once

// The locks that keep two operations off one add-on at a time, in this process and across
// processes (the program and skyloft-invoke alike).
//
// Every operation that changes an add-on's folders (install, switch, both moves, uninstall, the
// sync adoption's writes, the recovery of an interrupted operation) holds the lock of each
// add-on folder name it touches, for the folder set it works on. A name's lock is the file
// W/locks/addon-<key>.lock of the Community-side work folder and, with a storage folder, the
// same file in the storage-side work folder (so that two Community folders sharing one storage
// folder exclude each other too); <key> is the name in ASCII lower case, since names are
// compared ignoring ASCII case. Locks are taken in one fixed order (all Community-side locks by
// key, then all storage-side ones by key), always as one batch, so two operations never wait
// for each other in a circle. The order of all locks of this product is: an install job's own
// lock, then add-on locks, then the lock of a record file ("installed.json"), each released
// before a lock earlier in the order is taken again.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "layout/folders.h"
#include "platform/file_lock.h"

namespace skyloft::layout {

inline constexpr std::string_view LOCKS_FOLDER_NAME = "locks";

// Held locks, released when dropped (on any thread).
class HeldLocks {
public:
    HeldLocks() = default;
    explicit HeldLocks(std::vector<platform::FileLock> locks)
        : m_locks(std::move(locks))
    {
    }
    [[nodiscard]] bool empty() const { return m_locks.empty(); }
    void add(HeldLocks other)
    {
        for (auto& lock : other.m_locks)
            m_locks.push_back(std::move(lock));
    }

private:
    std::vector<platform::FileLock> m_locks;
};

// The lock-file key of an add-on name: ASCII lower case; a name too long for a file name keeps
// its first 100 bytes and gains a hash of the whole.
[[nodiscard]] std::string addon_lock_key(std::string_view name);

// Takes the locks of the names (duplicates ignoring ASCII case count once) in the fixed order.
// With LockWait::Wait it waits for operations of other threads or processes to end. Fails with
// the system's error when the work folders or lock files cannot be made; with the refusal of
// own_link_refusal (folders.h) when a link is in the place of a locks folder or a lock file,
// which is never followed; Busy with the text
// '"{name}" is busy with another operation. Try again when it has finished.' (code EWOULDBLOCK)
// when `wait` is DontWait and another holder has one; and Busy with
// '"{name}" is already being changed by this operation.' (code EDEADLK) when the calling thread
// holds it already. On failure nothing is held.
[[nodiscard]] Result<HeldLocks> lock_addons(const Folders& folders, const std::vector<std::string>& names,
    platform::LockWait wait, platform::FileSystem& fs = platform::local_file_system());

// The lock of a file of records (`file` + ".lock" beside it), held across the read, change and
// write of that file. Waits; fails with the open error, or with the refusal of own_link_refusal
// when a link is in the lock file's place.
[[nodiscard]] Result<platform::FileLock> lock_records(const std::filesystem::path& file);

// The lock W/locks/<key>.lock of one work folder, for a job's own work files. Fails as
// lock_addons does.
[[nodiscard]] Result<platform::FileLock> lock_work(const std::filesystem::path& work_folder, std::string_view key,
    platform::LockWait wait, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::layout
