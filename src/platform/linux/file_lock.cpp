/*
 * Gives a thread an exclusive flock on a lock file, creating the file if it is missing. acquire
 * keys the file by device and inode and checks a process-wide registry, so a thread that already
 * holds that key gets EDEADLK instead of blocking on itself. After flock succeeds, acquire records
 * the thread under the key. A FileLock owns the descriptor: release, run by the destructor and
 * before a move assignment, erases the key and closes the descriptor.
 */
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace skyloft::platform {

namespace {

// Which thread of this process holds which lock file (by device and inode), so that a thread
// asking again for a lock it holds is refused instead of waiting on itself for ever.
struct Holders {
    std::mutex mutex;
    std::map<unsigned long long, std::thread::id> by_key;
};

Holders& holders()
{
    static Holders instance;
    return instance;
}

unsigned long long key_of(const struct stat& st)
{
    // The device is shifted 40 bits left before the XOR, so for inodes below 2^40 the two fields
    // fill separate bits.
    return (static_cast<unsigned long long>(st.st_dev) << 40) ^ static_cast<unsigned long long>(st.st_ino);
}

}  // namespace

std::expected<FileLock, OsError> FileLock::acquire(const std::filesystem::path& path, LockWait wait)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return std::unexpected(OsError { errno });
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(OsError { error });
    }
    unsigned long long key = key_of(st);
    {
        std::lock_guard guard(holders().mutex);
        auto held = holders().by_key.find(key);
        // Only the same thread is refused; another thread of this process goes on to flock and
        // waits or fails like any other rival.
        if (held != holders().by_key.end() && held->second == std::this_thread::get_id()) {
            ::close(fd);
            return std::unexpected(OsError { EDEADLK });
        }
    }
    // A held lock makes a DontWait request fail and reports EWOULDBLOCK.
    int operation = LOCK_EX | (wait == LockWait::DontWait ? LOCK_NB : 0);
    while (::flock(fd, operation) != 0) {
        if (errno == EINTR)
            continue;
        int error = errno;
        ::close(fd);
        return std::unexpected(OsError { error == EAGAIN ? EWOULDBLOCK : error });
    }
    {
        std::lock_guard guard(holders().mutex);
        holders().by_key[key] = std::this_thread::get_id();
    }
    return FileLock(fd, key);
}

FileLock::FileLock(int fd, unsigned long long key)
    : m_fd(fd)
    , m_key(key)
{
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_key(other.m_key)
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_key = other.m_key;
    }
    return *this;
}

FileLock::~FileLock()
{
    release();
}

void FileLock::release()
{
    if (m_fd < 0)
        return;
    {
        std::lock_guard guard(holders().mutex);
        holders().by_key.erase(m_key);
    }
    // Closing the only descriptor of this open file drops the flock.
    ::close(std::exchange(m_fd, -1));
}

}  // namespace skyloft::platform
