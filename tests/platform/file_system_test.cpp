#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/processes.h"
#include "support/fake_file_system.h"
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
    ASSERT_TRUE(files.create_link(dir / "target" / ".." / "target", dir / "link"));
    EXPECT_EQ(files.link_status(dir / "link")->type, EntryType::Link);
    EXPECT_EQ(files.status(dir / "link")->type, EntryType::Directory);
    EXPECT_TRUE(files.read_link(dir / "link")->is_absolute());
    EXPECT_EQ(*files.final_path(dir / "link"), *files.final_path(dir / "target"));

    auto again = files.create_link(dir / "target", dir / "link");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    auto no_parent = files.create_link(dir / "target", dir / "missing" / "link");
    EXPECT_FALSE(no_parent);

    auto not_link = files.remove_link(dir / "target");
    ASSERT_FALSE(not_link);
    EXPECT_EQ(not_link.error().code, EINVAL);
    ASSERT_TRUE(files.remove_link(dir / "link"));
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

// Both the local file system (which holds the folders open on the way down) and the base
// class (which checks each with link_status) refuse a link or a file among the folders below
// the base, and remove nothing then; the entry itself is removed as remove_tree removes it.
TEST(FileSystem, RemoveBelowNeverPassesThroughALink)
{
    struct Case {
        const char* name;
        const char* in_the_way;  // "link" or "file" at base/work, or "link" at base/work/trash; "" for none
        const char* at;
        int error;
    } cases[] = {
        { "real folders", "", "", 0 },
        { "the work folder a link", "link", "work", ELOOP },
        { "its trash folder a link", "link", "work/trash", ELOOP },
        { "its trash folder a file", "file", "work/trash", ENOTDIR },
    };
    testing::FaultyFileSystem base_class;
    FileSystem* systems[] = { &local_file_system(), &base_class };
    for (FileSystem* files : systems) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (files == &base_class ? ", base class" : ", local"));
            TempDir dir;
            write_text(dir / "precious" / "old" / "thesis.odt", "thesis");
            write_text(dir / "base" / "work" / "trash" / "old" / "copy.txt", "copy");
            std::string_view in_the_way = c.in_the_way;
            if (!in_the_way.empty()) {
                fs::remove_all(dir / "base" / c.at);
                if (in_the_way == "link")
                    fs::create_directory_symlink(dir / "precious", dir / "base" / c.at);
                else
                    write_text(dir / "base" / c.at, "file");
            }
            auto removed = files->remove_below(dir / "base", "work/trash", "old");
            if (c.error == 0) {
                EXPECT_TRUE(removed);
                EXPECT_FALSE(fs::exists(dir / "base" / "work" / "trash" / "old"));
                EXPECT_TRUE(fs::is_directory(dir / "base" / "work" / "trash"));
            } else {
                ASSERT_FALSE(removed);
                EXPECT_EQ(removed.error().code, c.error);
            }
            EXPECT_EQ(read_text(dir / "precious" / "old" / "thesis.odt"), "thesis");
        }
    }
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

// One lookup per whole path from the opened folder, as status_below answered before it looked
// files up from their own folder: what it gives must not change.
std::vector<std::optional<Metadata>> status_one_by_one(const fs::path& folder, const std::vector<std::string>& paths)
{
    std::vector<std::optional<Metadata>> results(paths.size());
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return results;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat st {};
        // A path holding a NUL names no file (the system would see only the part before it).
        if (paths[i].find('\0') != std::string::npos || ::fstatat(fd, paths[i].c_str(), &st, 0) != 0)
            continue;
        Metadata metadata;
        metadata.type = S_ISREG(st.st_mode) ? EntryType::File : S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::Other;
        metadata.size = static_cast<std::uint64_t>(st.st_size);
        metadata.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        results[i] = metadata;
    }
    ::close(fd);
    return results;
}

std::string describe(const std::optional<Metadata>& metadata)
{
    if (!metadata)
        return "none";
    return std::to_string(static_cast<int>(metadata->type)) + " " + std::to_string(metadata->size) + " " + std::to_string(metadata->modified_ms);
}

std::size_t open_descriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(FileSystem, StatusBelowAnswersAsOneLookupPerPath)
{
    TempDir dir;
    const fs::path p = dir / "p";
    write_text(p / "a" / "b" / "file", "abc");
    write_text(p / "a" / "b" / "other", "12345");
    write_text(p / "top", "t");
    write_text(p / "a" / "b" / "\xff\xfe.bin", "not utf-8");
    write_text(p / "\xc3(" / "x", "xx");
    fs::create_directories(p / "empty");
    fs::create_directory_symlink("a", p / "to_a");
    fs::create_symlink("file", p / "a" / "b" / "to_file");
    fs::create_symlink("nowhere", p / "a" / "b" / "broken");
    fs::create_symlink("self", p / "a" / "b" / "self");
    fs::create_directory_symlink(dir / "outside", p / "out");
    write_text(dir / "outside" / "f", "outside");
    // 30 links to reach the folder and 15 more to reach the file: 45 links in one lookup, past
    // the kernel's 40, while either half alone is allowed.
    fs::create_directory_symlink("a", p / "l0");
    for (int i = 1; i < 30; ++i)
        fs::create_directory_symlink("l" + std::to_string(i - 1), p / ("l" + std::to_string(i)));
    fs::create_symlink("file", p / "a" / "b" / "f0");
    for (int i = 1; i < 15; ++i)
        fs::create_symlink("f" + std::to_string(i - 1), p / "a" / "b" / ("f" + std::to_string(i)));
    std::string deep = "d";
    for (int i = 0; i < 120; ++i)
        deep += "/d";
    write_text(p / deep / "bottom", "bottom");
    // PATH_MAX bytes in all, too long for one lookup, while its folder alone is not.
    std::string too_long = "a";
    while (too_long.size() + std::string_view("/b/file").size() < PATH_MAX)
        too_long += "/.";
    too_long += "/b/file";
    ASSERT_EQ(too_long.size(), static_cast<std::size_t>(PATH_MAX));
    fs::create_directory_symlink(p, dir / "p_link");

    std::vector<std::string> paths = {
        "a/b/file", "a/b/other", "top", "a/b/missing", "a/b/file",  // the same path twice
        "nope/x", "nope/deeper/x", "top/x", "a/b/file/x", "a/b/file/.",  // missing parents, files as folders
        "a/./b/file", "a//b/file", "./top", "a/b/./file", "a/b/.", "a/../top", "a/b/..", ".", "",  // dots and empty components
        "a/b/file/", "a/b/", "empty/", "top/",  // trailing slashes
        "to_a/b/file", "a/b/to_file", "a/b/broken", "a/b/self", "to_a/b/to_file", "out/f", "out/../p/top",  // links
        "l29/b/file", "l29/b/f14", "l29/b/f9", "l1/b/f14", "l29/b/f13",  // the link allowance
        deep + "/bottom", deep + "/nope", too_long,  // very deep and too long
        "a/b/\xff\xfe.bin", "\xc3(/x", "\xc3(/y",  // names that are not UTF-8
        (dir / "p" / "top").string(), "/", std::string("top\0/x", 6), std::string("a/b/file\0", 9),  // absolute, NUL inside
    };
    // Every folder listed with enough names to be opened once, not looked up path by path.
    const std::size_t listed = paths.size();
    for (std::size_t i = 0; i < listed; ++i) {
        const std::string path(paths[i].c_str());
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
            for (const char* sibling : { "/1", "/22", "/333" })
                paths.push_back(path.substr(0, slash) + sibling);
        }
    }
    write_text(p / "a" / "b" / "1", "1");
    write_text(p / deep / "22", "22");

    // The fixture does what it is meant to: the link chain is one link too many for one lookup
    // only, and the longest path fails for its length alone.
    const auto in_package = status_one_by_one(p, paths);
    ASSERT_EQ(in_package[0]->size, 3u);
    ASSERT_TRUE(in_package[30]);
    ASSERT_FALSE(in_package[31]);
    ASSERT_FALSE(in_package[37]);
    ASSERT_TRUE(status_one_by_one(p, { too_long.substr(0, too_long.size() - 5) })[0]);

    const std::size_t descriptors = open_descriptors();
    for (const fs::path& folder : { p, dir / "p_link", dir / "missing", p / "top", p / "a" / "b" }) {
        SCOPED_TRACE(folder.string());
        const auto expected = status_one_by_one(folder, paths);
        const auto actual = local_file_system().status_below(folder, paths);
        ASSERT_EQ(actual.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + ": " + paths[i]);
            EXPECT_EQ(describe(actual[i]), describe(expected[i]));
        }
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

// Every file the program reads whole goes through one read: only regular files, refused without
// waiting and without reading them otherwise, and never more than the caller's limit. A pipe
// without a writer would block a plain open for ever; /dev/zero would fill memory.
TEST(FileSystem, WholeFileReadsTakeOnlyRegularFilesWithinTheirLimit)
{
    TempDir dir;
    write_text(dir / "small.json", "{}");
    write_text(dir / "limit.json", std::string(100, 'x'));
    write_text(dir / "over.json", std::string(101, 'x'));
    // A sparse file far above its limit: its size alone refuses it.
    write_text(dir / "huge.json", "[");
    std::filesystem::resize_file(dir / "huge.json", 3'000'000'000);
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    std::filesystem::create_symlink(dir / "pipe.json", dir / "link-to-pipe.json");
    std::filesystem::create_directory(dir / "folder.json");
    const std::string with_nul = (dir / "small.json").string() + std::string("\0junk", 5);
    struct Case {
        const char* name;
        std::filesystem::path path;
        int error;  // 0: read
        std::string content;
    } cases[] = {
        { "regular", dir / "small.json", 0, "{}" },
        { "exactly the limit", dir / "limit.json", 0, std::string(100, 'x') },
        { "one byte over", dir / "over.json", EFBIG, "" },
        { "sparse giant", dir / "huge.json", EFBIG, "" },
        { "pipe without writer", dir / "pipe.json", ENOTSUP, "" },
        { "link to a pipe", dir / "link-to-pipe.json", ENOTSUP, "" },
        { "link to /dev/zero", dir / "zero.json", ENOTSUP, "" },
        { "folder", dir / "folder.json", EISDIR, "" },
        { "missing", dir / "missing.json", ENOENT, "" },
        { "NUL inside the path", std::filesystem::path(with_nul), EINVAL, "" },
    };
    platform::FileSystem& files = local_file_system();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto read : { read_regular_file(c.path, 100), files.read_file(c.path, 100) }) {
            if (c.error == 0) {
                ASSERT_TRUE(read) << read.error().text();
                EXPECT_EQ(*read, c.content);
            } else {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error().code, c.error) << read.error().text();
            }
        }
        // Read in pieces: no limit, the same refusals otherwise.
        auto reader = files.open_reader(c.path);
        const int piece_error = c.error == EFBIG ? 0 : c.error;
        ASSERT_EQ(reader.has_value(), piece_error == 0);
        if (!reader) {
            EXPECT_EQ(reader.error().code, piece_error);
        }
    }
}

// A reader hands out the whole file in pieces of any size, then 0, with the file's metadata:
// the system's reader from the open file, and the one every other file system gets by default
// from the whole file read into memory.
TEST(FileSystem, ReadersHandOutTheWholeFileInPieces)
{
    TempDir dir;
    const std::string content = "0123456789abcdefghij";
    write_text(dir / "file.bin", content);
    testing::FaultyFileSystem in_memory;
    struct Reading {
        const char* name;
        const FileSystem& files;
    };
    for (const Reading& reading : { Reading { "open file", local_file_system() }, Reading { "held in memory", in_memory } }) {
        for (const std::size_t piece : { 1, 3, 7, 20, 64 }) {
            SCOPED_TRACE(std::string(reading.name) + ", pieces of " + std::to_string(piece));
            auto reader = reading.files.open_reader(dir / "file.bin");
            ASSERT_TRUE(reader) << reader.error().text();
            EXPECT_EQ((*reader)->metadata().type, EntryType::File);
            EXPECT_EQ((*reader)->metadata().size, content.size());
            std::string read;
            std::string buffer(piece, '\0');
            for (;;) {
                auto n = (*reader)->read(buffer.data(), buffer.size());
                ASSERT_TRUE(n) << n.error().text();
                if (*n == 0)
                    break;
                ASSERT_LE(*n, piece);
                read.append(buffer.data(), *n);
            }
            EXPECT_EQ(read, content);
            auto after_end = (*reader)->read(buffer.data(), buffer.size());
            ASSERT_TRUE(after_end);
            EXPECT_EQ(*after_end, 0U);
        }
    }
}

// A text holding a NUL byte is no path: the system would see the part before the NUL, so
// "sub/ok.bin\0junk" would pass for "sub/ok.bin". Every operation refuses it.
TEST(FileSystem, PathsHoldingNulNameNothing)
{
    TempDir dir;
    write_text(dir / "sub/ok.bin", "ok");
    const std::string nul("\0junk", 5);
    const std::filesystem::path file((dir / "sub/ok.bin").string() + nul);
    const std::filesystem::path folder((dir / "sub").string() + nul);
    platform::FileSystem& files = local_file_system();
    EXPECT_EQ(files.status(file).error().code, EINVAL);
    EXPECT_EQ(files.link_status(file).error().code, EINVAL);
    EXPECT_EQ(files.final_path(file).error().code, EINVAL);
    EXPECT_EQ(files.list_folder_entries(folder).error().code, EINVAL);
    EXPECT_EQ(files.read_file(file, 100).error().code, EINVAL);
    EXPECT_EQ(files.create_folders(folder / "new").error().code, EINVAL);
    EXPECT_EQ(files.move(file, dir / "moved").error().code, EINVAL);
    EXPECT_EQ(files.create_link(dir / "sub", dir / (std::string("link") + nul)).error().code, EINVAL);
    EXPECT_EQ(files.remove_tree(folder).error().code, EINVAL);
    EXPECT_EQ(files.write_file(file, "x").error().code, EINVAL);
    EXPECT_EQ(files.copy_entry(file, dir / "copy").error().code, EINVAL);
    EXPECT_FALSE(files.keeps_change_times(folder));
    auto found = files.status_below(dir.path(), { "sub/ok.bin" + nul, "sub/ok.bin" });
    EXPECT_FALSE(found[0]);
    EXPECT_TRUE(found[1]);
    EXPECT_EQ(read_text(dir / "sub/ok.bin"), "ok");
    EXPECT_TRUE(std::filesystem::exists(dir / "sub"));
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
