#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

TEST(Files, ReplacingWritesWholeFileAndLeavesNoTemporary)
{
    TempDir dir;
    auto target = dir / "installed.json";
    write_text(target, "old");
    ASSERT_TRUE(write_file_replacing(target, "new content"));
    EXPECT_EQ(read_text(target), "new content");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    ASSERT_TRUE(write_file_replacing(dir / "fresh.json", ""));
    EXPECT_EQ(read_text(dir / "fresh.json"), "");
}

TEST(Files, FailedReplaceLeavesTheOldFile)
{
    TempDir dir;
    auto target = dir / "state.json";
    write_text(target, "precious");
    // A folder in the way of the target makes the rename fail; the temporary file goes.
    auto blocked = dir / "blocked.json";
    std::filesystem::create_directories(blocked / "inside");
    auto result = write_file_replacing(blocked, "replacement");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    EXPECT_EQ(read_text(target), "precious");

    // A read-only folder: nothing can be created, the old file stays.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0555);
        EXPECT_FALSE(write_file_replacing(target, "replacement"));
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(read_text(target), "precious");
    }
}

TEST(Files, OsErrorText)
{
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(OsError { EACCES }.text(), "Permission denied (os error 13)");
    TempDir dir;
    auto missing = read_regular_file(dir / "missing", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Files, PathLocksSerialiseWritersOfOneFile)
{
    TempDir dir;
    auto target = dir / "folders.json";
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Same file named two ways: the lock must still be shared.
                auto lock = lock_path(i % 2 ? target : dir.path() / "." / "folders.json");
                int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 1600);
    auto a = lock_path(dir / "a");
    auto b = lock_path(dir / "b");  // other files are independent: this does not deadlock
    EXPECT_TRUE(a.owns_lock() && b.owns_lock());
}

}  // namespace
}  // namespace skyloft::platform
