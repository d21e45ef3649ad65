// Locks across threads and processes, temporary files of their own per writer, and removal of
// trees at any depth and with read-only folders.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "support/concurrency.h"
#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(FileLock, ExcludesOtherThreadsAndRefusesTheHolder)
{
    TempDir dir;
    fs::path file = dir / "a.lock";
    // Waiting is allowed here because nothing else holds the lock yet.
    auto held = FileLock::acquire(file, LockWait::Wait);
    ASSERT_TRUE(held);
    // The holder asking again would wait for ever: refused.
    auto again = FileLock::acquire(file, LockWait::Wait);
    ASSERT_FALSE(again);
    // EDEADLK is how the holder's second request is refused.
    EXPECT_EQ(again.error().code, EDEADLK);

    std::atomic<int> state { 0 };
    std::thread other([&] {
        auto busy = FileLock::acquire(file, LockWait::DontWait);
        // Only 2 lets the wait below succeed, so any other result of the non-blocking try fails
        // the test by timeout.
        state = busy ? 1 : busy.error().code == EWOULDBLOCK ? 2 : 3;
        auto waited = FileLock::acquire(file, LockWait::Wait);
        state = waited ? 4 : 5;
    });
    // lock_has_waiter makes sure the thread is already blocked in its waiting acquire, so the
    // release below is what wakes it.
    ASSERT_TRUE(testing::wait_until("the other thread to wait for the lock", [&] { return state.load() == 2 && testing::lock_has_waiter(file); }));
    // Replacing the held value destroys the FileLock, and that releases the lock.
    held = std::unexpected(OsError { 0 });  // released
    other.join();
    EXPECT_EQ(state.load(), 4);
}

TEST(FileLock, ExcludesOtherProcessesUntilTheyEnd)
{
    TempDir dir;
    fs::path file = dir / "a.lock";
    int ready[2];
    // The pipe lets the parent wait until the child actually holds the lock before it probes.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child never returns into the test framework: it keeps the lock and sleeps until it
        // is killed.
        auto held = FileLock::acquire(file, LockWait::Wait);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto busy = FileLock::acquire(file, LockWait::DontWait);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, EWOULDBLOCK);
    // A process that dies drops its lock.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Once waitpid has reaped the child, the lock is free and a non-blocking acquire succeeds.
    EXPECT_TRUE(FileLock::acquire(file, LockWait::DontWait));
    ::close(ready[0]);
    ::close(ready[1]);
}

// Before, every writer used "<name>.tmp": one renamed another's file away (ENOENT) or renamed a
// half-written one into place.
TEST(Files, WritersInSeveralProcessesEachUseATemporaryFileOfTheirOwn)
{
    TempDir dir;
    fs::path target = dir / "installed.json";
    constexpr int WRITERS = 8;
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t child = ::fork();
        if (child == 0) {
            // Every writer writes 20000 bytes of its own letter, so any read of another length
            // means a half-written file was seen.
            std::string content(20000, static_cast<char>('a' + w));
            for (int i = 0; i < 40; ++i) {
                // Exit code 1 marks a failed write and 2 a failed or short read; UINT64_MAX sets
                // no read limit.
                if (!write_file_replacing(target, content))
                    ::_exit(1);
                auto read = read_regular_file(target, UINT64_MAX);
                if (!read || read->size() != content.size())
                    ::_exit(2);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        EXPECT_EQ(testing::wait_process(child, "a writing child"), 0);
    // Afterwards only the target is left, so no writer's temporary file stayed behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "installed.json");
}

TEST(RemoveTree, AnyDepthWithFewOpenFiles)
{
    TempDir dir;
    fs::path root = dir / "deep";
    // Runs in a child process so the lowered descriptor limit and the changed working directory do
    // not reach the test process.
    std::string result = testing::in_child([&]() -> std::string {
        // Deeper than the limit of open files allows one descriptor per level, and with a path
        // longer than the system accepts whole.
        struct rlimit limit { 32, 32 };
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return "setrlimit";
        // Each level is entered with chdir and built with short relative names, since the whole
        // path is too long for one call.
        if (::mkdir(root.c_str(), 0755) != 0 || ::chdir(root.c_str()) != 0)
            return "mkdir";
        for (int i = 0; i < 3000; ++i) {
            if (i % 100 == 0) {
                // Every 100 levels a file and a link to "/" are added, so removal must unlink
                // links rather than follow them into the root.
                int fd = ::open("file", O_CREAT | O_WRONLY, 0644);
                ::close(fd);
                (void)!::symlink("/", "link-to-root");
            }
            if (::mkdir("folder", 0755) != 0 || ::chdir("folder") != 0)
                return "mkdir " + std::to_string(i);
        }
        (void)!::chdir("/");
        auto removed = remove_tree(root);
        return removed ? std::string("removed") : removed.error().text();
    });
    EXPECT_EQ(result, "removed");
    // symlink_status makes a leftover link at the root count as still existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_TRUE(fs::exists("/"));
}

TEST(RemoveTree, ReadOnlyFoldersAreMadeWritableAndWhatCannotGoStaysAndIsReported)
{
    TempDir dir;
    fs::path root = dir / "addon";
    testing::write_text(root / "ro" / "inner" / "x.bin", "x");
    testing::write_text(root / "ro" / "y.bin", "y");
    testing::write_text(root / "locked" / "z.bin", "z");
    ::chmod((root / "ro" / "inner").c_str(), 0);
    ::chmod((root / "ro").c_str(), 0555);
    std::string result = testing::in_child([&]() -> std::string {
        // Drops the capabilities that would otherwise let a privileged process ignore permission
        // bits; the test is skipped when it cannot do that.
        if (!testing::drop_file_overrides())
            return "no capabilities to drop";
        auto removed = remove_tree(root);
        return removed ? std::string("removed") : removed.error().text();
    });
    if (result == "no capabilities to drop")
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "removed");
    EXPECT_FALSE(fs::exists(root));

    // A folder of another user that we may not change: the rest goes, it stays, and the
    // failure says why.
    testing::write_text(root / "theirs" / "z.bin", "z");
    testing::write_text(root / "mine" / "a.bin", "a");
    // Gives the folder another owner, so the child without capabilities cannot change its bits and
    // cannot empty it.
    ASSERT_EQ(::chown((root / "theirs").c_str(), 65534, 65534), 0);
    ::chmod((root / "theirs").c_str(), 0555);
    result = testing::in_child([&]() -> std::string {
        if (!testing::drop_file_overrides())
            return "no capabilities to drop";
        auto removed = remove_tree(root);
        return removed ? std::string("removed") : removed.error().text();
    });
    // The error comes from being refused a change of the folder's bits.
    EXPECT_EQ(result, os_error_text(EPERM));  // its bits may not be changed
    EXPECT_TRUE(fs::exists(root / "theirs" / "z.bin"));
    EXPECT_FALSE(fs::exists(root / "mine"));
    ::chmod((root / "theirs").c_str(), 0755);
}

}  // namespace
}  // namespace skyloft::platform
