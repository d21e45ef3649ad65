#pragma once

// Tools for tests of two operations at once: a file system that pauses at a chosen changing
// call (instead of sleeping and hoping), a child process that runs an operation and pauses
// there, real processes started by path, a look at the system's lock table, and dropping the
// privileges that let root ignore file permissions.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/fake_file_system.h"

namespace skyloft::testing {

// Waits until `done` holds, polling every millisecond; false after `seconds`.
bool wait_until(const std::function<bool()>& done, double seconds = 60);

// A gate one thread stops at until another opens it.
class Gate {
public:
    // Called by the paused thread: tells it has arrived and waits until opened.
    void arrive();
    void wait_arrived();
    void open();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// A FaultyFileSystem that stops at the first changing call whose line starts with `prefix`
// and whose number in that kind is `nth` (1 = the first such call), at `gate`.
class PausingFileSystem : public FaultyFileSystem {
public:
    PausingFileSystem(std::string prefix, std::size_t nth, std::function<void()> pause);

private:
    std::size_t m_seen = 0;
};

// Runs `body` in a child process whose file system pauses as PausingFileSystem does; the parent
// waits for the pause, lets it go on and collects the exit code (the body's result: 0 = success).
class PausedChild {
public:
    PausedChild(std::string prefix, std::size_t nth, std::function<int(platform::FileSystem&)> body);
    ~PausedChild();
    // False when the child ended before it reached the pause.
    [[nodiscard]] bool wait_paused();
    void resume();
    // The child's exit code, -1 when it did not exit normally.
    [[nodiscard]] int wait();

private:
    pid_t m_pid = -1;
    int m_paused_fd = -1;
    int m_resume_fd = -1;
};

// A process started from a program path with its own argument list and environment, its output
// sent to files.
struct Spawned {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
};
[[nodiscard]] Spawned spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
    const std::filesystem::path& out, const std::filesystem::path& err);
// Whether the process has ended (without waiting); sets `code` (-1 for a signal) when it has.
[[nodiscard]] bool process_ended(pid_t pid, int& code);
[[nodiscard]] int wait_process(pid_t pid);

// True when some process or thread waits in flock for the lock file at `path` (the system's
// lock table shows blocked waiters).
[[nodiscard]] bool lock_has_waiter(const std::filesystem::path& path);

// Drops, for the calling process, the capabilities that let root read, write and change files
// whatever their permission bits say, so that permission tests mean what they do for a user.
[[nodiscard]] bool drop_file_overrides();

// Runs `body` in a child process and gives what it returned; "child failed" when it crashed.
[[nodiscard]] std::string in_child(const std::function<std::string()>& body);

}  // namespace skyloft::testing
