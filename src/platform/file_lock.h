#pragma once

// Exclusive locks on lock files, held across threads and processes.
//
// Each lock opens its lock file with a descriptor of its own and takes flock on it, so two
// threads of one process exclude each other exactly as two processes do, and the system drops
// the lock of a process that dies. Lock files are created when missing and never deleted
// (deleting one while another process waits on it would let two holders in).

#include <expected>
#include <filesystem>

#include "platform/files.h"

namespace skyloft::platform {

enum class LockWait { Wait, DontWait };

class FileLock {
public:
    // Takes the lock on `path`, creating the file (not its folder) when missing.
    // Fails with the open error, with EWOULDBLOCK when `wait` is DontWait and another holder
    // has it, and with EDEADLK when the calling thread holds it already (waiting would never end).
    [[nodiscard]] static std::expected<FileLock, OsError> acquire(const std::filesystem::path& path, LockWait wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock; may run on any thread.
    ~FileLock();

private:
    FileLock(int fd, unsigned long long key);
    void release();

    // Only the descriptor and the file's identity are kept: an operation on a large collection
    // holds tens of thousands of these at once.
    int m_fd = -1;
    unsigned long long m_key = 0;
};

}  // namespace skyloft::platform
