#pragma once

// Tools for tests of two operations at once: a file system that pauses at a chosen changing
// call (instead of sleeping and hoping), a child process that runs an operation and pauses
// there, real processes started by path, a look at the system's lock table, and dropping the
// privileges that let root ignore file permissions. Every wait has a deadline.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_file_system.h"

namespace skyloft::testing {

// Every wait of these tools ends after this long at the latest and then fails the test with a
// message naming what it waited for. It is generous on purpose: it only keeps a fault from
// hanging the run, and says nothing about how fast anything is.
inline constexpr std::chrono::seconds WAIT_LIMIT { 120 };

// Waits until `done` holds, polling every millisecond. Fails with "waited N s for {what}".
[[nodiscard]] ::testing::AssertionResult wait_until(
    std::string_view what, const std::function<bool()>& done, std::chrono::duration<double> limit = WAIT_LIMIT);

// A gate one thread stops at until another opens it.
class Gate {
public:
    // Called by the paused thread: tells it has arrived and waits until opened. When nobody
    // opens the gate within WAIT_LIMIT the test fails and the thread goes on.
    void arrive();
    // Fails when no thread arrived within WAIT_LIMIT.
    [[nodiscard]] ::testing::AssertionResult wait_arrived();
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

// What a PausedChild runs: the operation on `fs`, with the texts the test handed over. Its
// result is the child's exit code (0 = success).
using ChildOperation = std::function<int(const std::vector<std::string>& arguments, platform::FileSystem& fs)>;

// Makes `operation` known to PausedChild under `name`, in every process of the test program.
// Meant for the static initialisation of a test file:
//     const bool MOVE_REGISTERED = register_child_operation("move", [](const auto& arguments, auto& fs) { ... });
bool register_child_operation(const std::string& name, ChildOperation operation);

// For the test program's main (tests/support/test_main.cpp): when the arguments are those of a
// PausedChild, runs its operation and gives the exit code; none otherwise.
[[nodiscard]] std::optional<int> run_paused_child(int argc, char** argv);

// Runs a registered operation in a child process whose file system pauses as PausingFileSystem
// does; the parent waits for the pause, lets it go on and collects the exit code.
//
// The child is this test program started again (not a fork of it): the test may already run
// threads (the stand-in site's, the sanitizers' own), and a forked copy of a threaded process
// can hang for good on a lock that one of them held at the fork. The two talk over two pipes.
class PausedChild {
public:
    PausedChild(const std::string& operation, const std::vector<std::string>& arguments, std::string prefix, std::size_t nth);
    // Kills a child that is still running.
    ~PausedChild();
    PausedChild(const PausedChild&) = delete;
    PausedChild& operator=(const PausedChild&) = delete;

    // Fails when the child could not be started, ended before it reached the pause, or did not
    // reach it within WAIT_LIMIT.
    [[nodiscard]] ::testing::AssertionResult wait_paused();
    void resume();
    // The child's exit code; -1 when it did not exit normally, or did not end within WAIT_LIMIT
    // (then it is killed and the test fails).
    [[nodiscard]] int wait();

private:
    // For the messages: "the child running "{operation}"", "call {nth} of "{prefix}"".
    std::string m_child;
    std::string m_pause;
    std::string m_start_error;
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
// Waits for the process to end and gives its exit code (-1 for a signal). One that has not ended
// within WAIT_LIMIT is killed, and the test fails naming `what`.
[[nodiscard]] int wait_process(pid_t pid, std::string_view what);

// True when some process or thread waits in flock for the lock file at `path` (the system's
// lock table shows blocked waiters).
[[nodiscard]] bool lock_has_waiter(const std::filesystem::path& path);

// Drops, for the calling process, the capabilities that let root read, write and change files
// whatever their permission bits say, so that permission tests mean what they do for a user.
[[nodiscard]] bool drop_file_overrides();

// Runs `body` in a forked child process and gives what it returned; "child failed" when it
// crashed, or did not answer within WAIT_LIMIT (then it is killed). The child is a fork of this
// process, so call it only while the test runs no other thread.
[[nodiscard]] std::string in_child(const std::function<std::string()>& body);

}  // namespace skyloft::testing
