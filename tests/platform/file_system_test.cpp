#include "platform/file_system.h"

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

TEST(FileSystem, MoveNeverReplacesAnEntry)
{
    TempDir dir;
    FileSystem& files = local_file_system();
    write_text(dir / "a" / "file", "a");
    fs::create_directory(dir / "empty");
    write_text(dir / "plain", "x");
    struct Case {
        const char* to;
        int error;
    } cases[] = { { "empty", EEXIST }, { "plain", EEXIST } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        auto moved = files.move(dir / "a", dir / c.to);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, c.error);
        EXPECT_EQ(read_text(dir / "a" / "file"), "a");
    }
    ASSERT_TRUE(files.move(dir / "a", dir / "b"));
    EXPECT_EQ(read_text(dir / "b" / "file"), "a");
}

TEST(FileSystem, JunctionIsAnAbsoluteLinkRemovedWithoutItsTarget)
{
    TempDir dir;
    FileSystem& files = local_file_system();
    write_text(dir / "target" / "file", "kept");
    ASSERT_TRUE(files.create_junction(dir / "target" / ".." / "target", dir / "link"));
    EXPECT_EQ(files.link_status(dir / "link")->type, EntryType::Link);
    EXPECT_EQ(files.status(dir / "link")->type, EntryType::Directory);
    EXPECT_TRUE(files.read_link(dir / "link")->is_absolute());
    EXPECT_EQ(*files.final_path(dir / "link"), *files.final_path(dir / "target"));

    auto again = files.create_junction(dir / "target", dir / "link");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    auto no_parent = files.create_junction(dir / "target", dir / "missing" / "link");
    EXPECT_FALSE(no_parent);

    auto not_link = files.remove_junction(dir / "target");
    ASSERT_FALSE(not_link);
    EXPECT_EQ(not_link.error().code, EINVAL);
    ASSERT_TRUE(files.remove_junction(dir / "link"));
    EXPECT_FALSE(files.link_status(dir / "link"));
    EXPECT_EQ(read_text(dir / "target" / "file"), "kept");
}

TEST(FileSystem, RemoveTreeTakesLinksAsLinks)
{
    TempDir dir;
    FileSystem& files = local_file_system();
    write_text(dir / "outside" / "file", "kept");
    write_text(dir / "tree" / "sub" / "file", "gone");
    fs::create_directory_symlink(dir / "outside", dir / "tree" / "sub" / "link");
    ASSERT_TRUE(files.remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(read_text(dir / "outside" / "file"), "kept");
    EXPECT_TRUE(files.remove_tree(dir / "tree"));
}

TEST(FileSystem, CreateFoldersAcceptsDirectoriesAndRefusesFiles)
{
    TempDir dir;
    FileSystem& files = local_file_system();
    ASSERT_TRUE(files.create_folders(dir / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(files.create_folders(dir / "a" / "b"));
    fs::create_directory_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(files.create_folders(dir / "link" / "d"));
    write_text(dir / "file", "x");
    auto over_file = files.create_folders(dir / "file");
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error().code, EEXIST);
    EXPECT_FALSE(files.create_folders(dir / "file" / "below"));
}

TEST(FileSystem, ListingAndMetadata)
{
    TempDir dir;
    FileSystem& files = local_file_system();
    write_text(dir / "f", "12345");
    fs::create_directory(dir / "d");
    fs::create_directory_symlink(dir / "gone", dir / "broken");
    auto names = files.list_folder(dir.path());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string> { "broken", "d", "f" }));
    EXPECT_EQ(files.status(dir / "f")->size, 5u);
    EXPECT_GT(files.status(dir / "f")->modified_ms, 0);
    EXPECT_FALSE(files.status(dir / "broken"));
    EXPECT_EQ(files.link_status(dir / "broken")->type, EntryType::Link);
    EXPECT_EQ(files.list_folder(dir / "missing").error().code, ENOENT);

    auto entries = files.list_folder_entries(dir.path());
    ASSERT_TRUE(entries);
    for (const FolderEntry& entry : *entries) {
        SCOPED_TRACE(entry.name);
        if (entry.type) {
            EXPECT_EQ(*entry.type, files.link_status(dir / entry.name)->type);
        }
    }

    auto below = files.status_below(dir.path(), { "f", "d", "broken", "missing", "f/x" });
    ASSERT_EQ(below.size(), 5u);
    EXPECT_EQ(below[0]->size, 5u);
    EXPECT_EQ(below[1]->type, EntryType::Directory);
    EXPECT_FALSE(below[2]);
    EXPECT_FALSE(below[3]);
    EXPECT_FALSE(below[4]);
    auto none = files.status_below(dir / "missing", { "f" });
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0]);
}

TEST(Processes, ExecutableNameIsTheLastComponentOfTheFirstArgument)
{
    TempDir proc;
    struct Case {
        const char* pid;
        std::string_view cmdline;
    } cases[] = {
        { "10", std::string_view("/usr/bin/bash\0-c\0x\0", 19) },
        { "11", std::string_view("Z:\\Games\\MSFS\\FlightSimulator2024.exe\0", 39) },
        { "12", std::string_view("", 0) },
        { "self", std::string_view("ignored\0", 8) },
        { "13", std::string_view("plain", 5) },
    };
    for (const Case& c : cases)
        write_text(proc / c.pid / "cmdline", c.cmdline);
    auto names = executable_names_in(proc.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "FlightSimulator2024.exe", "bash", "plain" }));
    EXPECT_FALSE(running_executable_names().empty());
}

}  // namespace
}  // namespace skyloft::platform
