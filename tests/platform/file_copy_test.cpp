/*
 * Tests local_file_system().copy_entry on a regular file over 3 MiB, an empty file, an executable,
 * a read-only folder and three symbolic links. Each entry is copied into a folder on the same
 * volume and, when /dev/shm is on another device, into one there too. The checks cover the count
 * each copy reports, the entry type, the content, the permission bits and the modification time to
 * the nanosecond. They also check that a copied folder takes its bits only from copy_attributes. A
 * second test checks that copy_entry refuses what it cannot copy, with its error code, and never
 * replaces an existing entry.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

// Uses lstat so that a link is described by itself rather than by its target; a failure is
// recorded and the zeroed struct is returned, so the test goes on.
struct stat lstat_of(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

void set_time(const std::filesystem::path& path, time_t seconds)
{
    // The first entry is the access time and the second the modification time; the 123000000
    // nanoseconds let the copy test see whether sub-second precision survives.
    const timespec times[2] = { { seconds, 0 }, { seconds, 123000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A folder on another volume than `TempDir`, when this machine has one.
std::optional<std::filesystem::path> other_volume(const std::filesystem::path& here)
{
    struct stat a {}, b {};
    // If either stat fails or both paths share st_dev, there is no second volume and the
    // cross-device pass is skipped.
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    return std::filesystem::path("/dev/shm");
}

TEST(FileCopy, EachKindOfEntryOnTheSameAndAnotherVolume)
{
    TempDir dir;
    std::filesystem::path from = dir / "from";
    // 3 MiB plus 17 bytes, so the size is not a whole number of mebibytes.
    write_text(from / "data.bin", std::string(3 * 1024 * 1024 + 17, 'x'));
    write_text(from / "empty", "");
    write_text(from / "script.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((from / "script.sh").c_str(), 0751), 0);
    set_time(from / "data.bin", 1'600'000'000);
    std::filesystem::create_directory(from / "sub");
    // The copied folder must stay writable until copy_attributes runs, and 0755 is restored at the
    // end so the temporary folder can be removed.
    ASSERT_EQ(::chmod((from / "sub").c_str(), 0555), 0);
    std::filesystem::create_symlink("data.bin", from / "to-file");
    std::filesystem::create_symlink("/nowhere/at/all", from / "dangling");
    // An absolute link, so its counted value is the length of the temporary folder's path string.
    std::filesystem::create_directory_symlink(dir.path(), from / "to-dir");

    std::vector<std::filesystem::path> destinations { dir / "same" };
    if (auto shm = other_volume(dir.path())) {
        // The process id keeps separate test runs apart in the shared /dev/shm.
        destinations.push_back(*shm / ("skyloft-copy-" + std::to_string(::getpid())));
    }
    struct Case {
        const char* name;
        std::uint64_t counted;  // what the copy reports: file size or link target length
    };
    // Worked counts: "#!/bin/sh\n" is 10 bytes, "data.bin" is 8 characters, "/nowhere/at/all" is
    // 15, and a folder counts 0.
    const Case cases[] = {
        { "data.bin", 3 * 1024 * 1024 + 17 },
        { "empty", 0 },
        { "script.sh", 10 },
        { "sub", 0 },
        { "to-file", 8 },
        { "dangling", 15 },
        { "to-dir", dir.path().string().size() },
    };
    for (const auto& to : destinations) {
        SCOPED_TRACE(to.string());
        // Clears leftovers first, because copy_entry refuses an existing target with EEXIST.
        std::filesystem::remove_all(to);
        std::filesystem::create_directory(to);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto copied = local_file_system().copy_entry(from / c.name, to / c.name);
            ASSERT_TRUE(copied) << copied.error().text();
            EXPECT_EQ(*copied, c.counted);
            struct stat source = lstat_of(from / c.name);
            struct stat target = lstat_of(to / c.name);
            // Counted the same way as a listing measures it, so progress adds up to the total.
            EXPECT_EQ(static_cast<std::uint64_t>(source.st_size), S_ISDIR(source.st_mode) ? source.st_size : c.counted);
            EXPECT_EQ(source.st_mode & S_IFMT, target.st_mode & S_IFMT);
            if (S_ISLNK(source.st_mode)) {
                EXPECT_EQ(std::filesystem::read_symlink(to / c.name), std::filesystem::read_symlink(from / c.name));
            } else if (S_ISREG(source.st_mode)) {
                EXPECT_EQ(read_text(to / c.name), read_text(from / c.name));
                // 07777 compares the permission, setuid, setgid and sticky bits and leaves out the
                // type bits.
                EXPECT_EQ(source.st_mode & 07777, target.st_mode & 07777);
                EXPECT_EQ(source.st_mtim.tv_sec, target.st_mtim.tv_sec);
                EXPECT_EQ(source.st_mtim.tv_nsec, target.st_mtim.tv_nsec);
            }
        }
        // A copied folder stays writable until its attributes are copied last.
        EXPECT_TRUE(lstat_of(to / "sub").st_mode & S_IWUSR);
        ASSERT_TRUE(local_file_system().copy_attributes(from / "sub", to / "sub"));
        EXPECT_EQ(lstat_of(to / "sub").st_mode & 07777, 0555u);
        ::chmod((to / "sub").c_str(), 0755);
        // The same-volume destination lies inside TempDir and goes with it; the /dev/shm one is
        // removed here.
        if (to != destinations.front())
            std::filesystem::remove_all(to);
    }
    ::chmod((from / "sub").c_str(), 0755);
}

TEST(FileCopy, RefusesWhatItCannotCopyAndNeverReplaces)
{
    TempDir dir;
    write_text(dir / "a", "new");
    write_text(dir / "b", "old");
    // A FIFO is neither a file, a folder nor a link, so copy_entry must refuse it with ENOTSUP.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* from;
        const char* to;
        int code;
    };
    // An existing target gives EEXIST, and either a missing source or a missing parent of the
    // target gives ENOENT.
    const Case cases[] = {
        { "a", "b", EEXIST },
        { "pipe", "pipe-copy", ENOTSUP },
        { "missing", "missing-copy", ENOENT },
        { "a", "no/such/folder/a", ENOENT },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        auto copied = local_file_system().copy_entry(dir / c.from, dir / c.to);
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error().code, c.code);
    }
    // The refused copy onto "b" left its content intact, and the refused pipe copy created
    // nothing.
    EXPECT_EQ(read_text(dir / "b"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "pipe-copy"));
}

}  // namespace
}  // namespace skyloft::platform
