#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/staging_folder.h"
#include "support/temp_dir.h"
#include "install/test_names.h"

namespace skyloft::platform {
namespace {

using namespace skyloft::install::test_names;

void write_all(StagingFile& file, std::string_view text)
{
    ASSERT_TRUE(file.write(std::span<const char>(text.data(), text.size())).has_value());
    ASSERT_TRUE(file.close().has_value());
}

TEST(StagingFolder, CreatesFoldersAndFilesBelowTheRoot)
{
    TempDir dir;
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());
    ASSERT_TRUE(staging->create_folders("a/b/c").has_value());
    ASSERT_TRUE(staging->create_folders("a/b").has_value());  // existing folders are kept
    ASSERT_TRUE(staging->create_folders("").has_value());
    auto file = staging->create_file("a/x/y.txt", ExistingFile::Refuse);
    ASSERT_TRUE(file.has_value());
    write_all(*file, "hello");
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_EQ(read_text(dir / "a/x/y.txt"), "hello");
}

TEST(StagingFolder, ExistingFileRefusedOrTruncatedAsAsked)
{
    TempDir dir;
    write_text(dir / "f.txt", "old content");
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());
    auto refused = staging->create_file("f.txt", ExistingFile::Refuse);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(read_text(dir / "f.txt"), "old content");
    auto truncated = staging->create_file("f.txt", ExistingFile::Truncate);
    ASSERT_TRUE(truncated.has_value());
    write_all(*truncated, "new");
    EXPECT_EQ(read_text(dir / "f.txt"), "new");
}

TEST(StagingFolder, RefusesNamesThatAreNotPlain)
{
    TempDir dir;
    auto staging = StagingFolder::open(dir / "");
    ASSERT_TRUE(staging.has_value());
    for (const char* name : { "../x", "a/../../x", "/tmp/x", "./x" }) {
        SCOPED_TRACE(name);
        auto file = staging->create_file(name, ExistingFile::Refuse);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().code, EINVAL);
        EXPECT_FALSE(staging->create_folders(name).has_value());
    }
    EXPECT_FALSE(staging->create_file("", ExistingFile::Refuse).has_value());
}

TEST(StagingFolder, NeverWritesThroughALink)
{
    TempDir outside;
    write_text(outside / "victim.txt", "precious");
    TempDir dir;
    fs::create_directory_symlink(outside.path(), dir / "to-outside");
    fs::create_symlink(outside / "victim.txt", dir / "victim-link.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());

    struct Case {
        const char* name;
        ExistingFile existing;
    };
    const Case cases[] = {
        { "to-outside/new.txt", ExistingFile::Refuse },
        { "to-outside/victim.txt", ExistingFile::Truncate },
        { "victim-link.txt", ExistingFile::Truncate },
        { "victim-link.txt", ExistingFile::Refuse },
        { "fifo", ExistingFile::Truncate },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(staging->create_file(c.name, c.existing).has_value());
    }
    EXPECT_FALSE(staging->create_folders("to-outside/sub").has_value());
    EXPECT_FALSE(staging->create_folders("victim-link.txt").has_value());
    EXPECT_EQ(read_text(outside / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "sub"));

    // The root itself must not be a link either.
    auto linked_root = StagingFolder::open(dir / "to-outside");
    ASSERT_FALSE(linked_root.has_value());
    EXPECT_TRUE(linked_root.error().code == ELOOP || linked_root.error().code == ENOTDIR) << linked_root.error().text();
}

// With a reader's memory of the folders made, each is asked for once; the walk to a remembered
// folder still refuses a link or a file put in its place.
TEST(StagingFolder, MakesEachFolderOnceAndStillRefusesWhatTakesItsPlace)
{
    TempDir outside;
    TempDir dir;
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());
    MadeFolders made;
    for (const char* name : { "a/b/1.txt", "a/b/2.txt", "a/3.txt", "a/b/4.txt" }) {
        SCOPED_TRACE(name);
        auto file = staging->create_file(name, ExistingFile::Refuse, made);
        ASSERT_TRUE(file.has_value()) << file.error().text();
        write_all(*file, name);
    }
    ASSERT_TRUE(staging->create_folders("a/b", made).has_value());
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    EXPECT_EQ(staging->folder_creations(), 2u);
#endif
    ASSERT_TRUE(staging->create_folders("a/b/c", made).has_value());
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    EXPECT_EQ(staging->folder_creations(), 3u);
#else
    ADD_FAILURE() << "only a test build counts the folders it asks for";
#endif
    EXPECT_EQ(read_text(dir / "a/b/4.txt"), "a/b/4.txt");

    // A file at a remembered folder's name is refused as it is without the memory.
    auto twice = staging->create_file("a/b", ExistingFile::Refuse, made);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().code, EEXIST);

    fs::remove_all(dir / "a/b");
    fs::create_directory_symlink(outside.path(), dir / "a/b");
    auto through_link = staging->create_file("a/b/5.txt", ExistingFile::Refuse, made);
    ASSERT_FALSE(through_link.has_value());
    EXPECT_TRUE(through_link.error().code == ELOOP || through_link.error().code == ENOTDIR) << through_link.error().text();
    EXPECT_FALSE(staging->create_folders("a/b/c", made).has_value());

    fs::remove(dir / "a/b");
    write_text(dir / "a/b", "a file where a folder was");
    auto below_file = staging->create_file("a/b/6.txt", ExistingFile::Refuse, made);
    ASSERT_FALSE(below_file.has_value());
    EXPECT_EQ(below_file.error().code, ENOTDIR);
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace skyloft::platform
