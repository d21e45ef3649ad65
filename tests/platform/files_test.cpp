#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/child_process.h"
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

// The job's files and folders below a work folder, opened without passing through a link put
// at the work folder, at the folder below it or at the entry itself: what the link leads to is
// neither read nor written.
TEST(Files, OpeningBelowAWorkFolderNeverPassesThroughALink)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* at;    // below base; "" for nothing in the way
        const char* kind;  // "link" to the precious folder or file, "pipe", "folder"
        int error;         // of reading the file base/work/downloads/9.download
        int write_error;   // of writing it
        int folder_error;  // of opening the folder base/work/downloads
    } cases[] = {
        { "real folders", "", "", 0, 0, 0 },
        { "the work folder a link", "work", "link", ELOOP, ELOOP, ELOOP },
        { "its downloads folder a link", "work/downloads", "link", ELOOP, ELOOP, ELOOP },
        { "the file a link", "work/downloads/9.download", "link", ELOOP, ELOOP, 0 },
        // Without a reader the system refuses to open a pipe for writing rather than wait.
        { "the file a pipe", "work/downloads/9.download", "pipe", ENOTSUP, ENXIO, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path precious = dir / "precious";
        write_text(precious / "9.download", "mine");
        write_text(precious / "downloads" / "9.download", "mine");
        write_text(precious / "work" / "downloads" / "9.download", "mine");
        write_text(dir / "base" / "work" / "downloads" / "9.download", "old");
        const std::string_view kind = c.kind;
        if (!kind.empty()) {
            const fs::path at = dir / "base" / c.at;
            fs::remove_all(at);
            if (kind == "pipe")
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            else if (at.filename() == "9.download")
                fs::create_symlink(precious / "9.download", at);
            else
                fs::create_directory_symlink(precious / at.filename(), at);
        }
        auto appended = open_file_below(dir / "base", "work/downloads", "9.download", FileWrite::Append);
        auto read = Descriptor::open_file_below(dir / "base", "work/downloads", "9.download");
        auto folder = Descriptor::open_folder_below(dir / "base", "work/downloads");
        if (c.error == 0) {
            ASSERT_TRUE(read);
            char byte = 0;
            EXPECT_EQ(::read(read->get(), &byte, 1), 1);
            EXPECT_EQ(byte, 'o');
            ASSERT_TRUE(appended);
            std::fputs("+more", appended->get());
            appended->reset();
            EXPECT_EQ(read_text(dir / "base" / "work" / "downloads" / "9.download"), "old+more");
            auto replaced = open_file_below(dir / "base", "work/downloads", "9.download", FileWrite::Replace);
            ASSERT_TRUE(replaced);
            replaced->reset();
            EXPECT_EQ(read_text(dir / "base" / "work" / "downloads" / "9.download"), "");
        } else {
            ASSERT_FALSE(appended);
            EXPECT_EQ(appended.error().code, c.write_error);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().code, c.error);
        }
        if (c.folder_error == 0) {
            EXPECT_TRUE(folder);
        } else {
            ASSERT_FALSE(folder);
            EXPECT_EQ(folder.error().code, c.folder_error);
        }
        EXPECT_EQ(read_text(precious / "9.download"), "mine");
        EXPECT_EQ(read_text(precious / "downloads" / "9.download"), "mine");
        EXPECT_EQ(read_text(precious / "work" / "downloads" / "9.download"), "mine");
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
