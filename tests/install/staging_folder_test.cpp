/*
 * Tests StagingFolder, which opens a root folder and then creates folders and files only below it.
 * It refuses names with "..", "." or a leading "/", and never writes through a symbolic link or
 * into a FIFO, whether the link or FIFO is the root, a folder on the way or the file itself. A
 * caller can pass a MadeFolders memory from call to call. Remembered folders are then reached
 * through descriptors it keeps, so each folder is made and opened once, and the kept descriptors
 * are bounded by MadeFolders::KEPT_OPEN and closed when the memory goes away. Builds with
 * SKYLOFT_UNPACK_TEST_SEAMS count folder creations and opens. Other builds fail the tests that
 * need these counts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/staging_folder.h"
#include "support/temp_dir.h"
#include "install/test_names.h"

namespace skyloft::platform {
namespace {

using namespace skyloft::install::test_names;

// A failed ASSERT here returns only from this helper, not from the calling test. Closing is
// checked as well as writing.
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
    // Creates every missing level at once. Asking again for existing folders, or for an empty
    // name, still succeeds.
    ASSERT_TRUE(staging->create_folders("a/b/c").has_value());
    ASSERT_TRUE(staging->create_folders("a/b").has_value());  // existing folders are kept
    ASSERT_TRUE(staging->create_folders("").has_value());
    // Parent folders that do not exist yet (here a/x) are created for the file.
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
    // Truncate empties the file before writing: "old content" becomes "new", not "new content".
    auto truncated = staging->create_file("f.txt", ExistingFile::Truncate);
    ASSERT_TRUE(truncated.has_value());
    write_all(*truncated, "new");
    EXPECT_EQ(read_text(dir / "f.txt"), "new");
}

TEST(StagingFolder, RefusesNamesThatAreNotPlain)
{
    TempDir dir;
    // A root path with a trailing separator opens like the plain path.
    auto staging = StagingFolder::open(dir / "");
    ASSERT_TRUE(staging.has_value());
    // A file is refused with EINVAL for each name. For folders, only the refusal itself is
    // checked.
    for (const char* name : { "../x", "a/../../x", "/tmp/x", "./x" }) {
        SCOPED_TRACE(name);
        auto file = staging->create_file(name, ExistingFile::Refuse);
        ASSERT_FALSE(file.has_value());
        EXPECT_EQ(file.error().code, EINVAL);
        EXPECT_FALSE(staging->create_folders(name).has_value());
    }
    // An empty name is refused for a file, though create_folders accepts it.
    EXPECT_FALSE(staging->create_file("", ExistingFile::Refuse).has_value());
}

TEST(StagingFolder, NeverWritesThroughALink)
{
    TempDir outside;
    write_text(outside / "victim.txt", "precious");
    TempDir dir;
    // Sets up a folder link leading outside, a file link to the victim, and a FIFO. The FIFO shows
    // that a non-regular file is not opened even when Truncate is asked for.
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
    // Alone, and one after the other with a reader's memory of the folders it opened.
    MadeFolders made;
    // Each case is tried without memory and then with one shared memory. That memory carries over
    // to later cases and to the create_folders calls below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(staging->create_file(c.name, c.existing).has_value());
        EXPECT_FALSE(staging->create_file(c.name, c.existing, made).has_value());
    }
    EXPECT_FALSE(staging->create_folders("to-outside/sub").has_value());
    EXPECT_FALSE(staging->create_folders("victim-link.txt").has_value());
    EXPECT_FALSE(staging->create_folders("to-outside/sub", made).has_value());
    EXPECT_FALSE(staging->create_folders("victim-link.txt", made).has_value());
    // Looks outside to confirm that no refused call wrote, created or truncated anything there.
    EXPECT_EQ(read_text(outside / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "sub"));

    // The root itself must not be a link either.
    auto linked_root = StagingFolder::open(dir / "to-outside");
    ASSERT_FALSE(linked_root.has_value());
    // Either code is accepted for refusing to open a linked root.
    EXPECT_TRUE(linked_root.error().code == ELOOP || linked_root.error().code == ENOTDIR) << linked_root.error().text();
}

// With a reader's memory of the folders made, each is asked for once; a remembered folder is
// used through its descriptor, so what takes its place later is never followed, and a walk
// without the memory still refuses it.
TEST(StagingFolder, MakesEachFolderOnceAndStillRefusesWhatTakesItsPlace)
{
    TempDir outside;
    TempDir dir;
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());
    MadeFolders made;
    // The files reuse a and a/b. a/b/4.txt goes back to a/b after a/3.txt has been made in a.
    for (const char* name : { "a/b/1.txt", "a/b/2.txt", "a/3.txt", "a/b/4.txt" }) {
        SCOPED_TRACE(name);
        auto file = staging->create_file(name, ExistingFile::Refuse, made);
        ASSERT_TRUE(file.has_value()) << file.error().text();
        write_all(*file, name);
    }
    ASSERT_TRUE(staging->create_folders("a/b", made).has_value());
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    // Two creations, a and a/b. Asking for a/b again adds none.
    EXPECT_EQ(staging->folder_creations(), 2u);
#endif
    ASSERT_TRUE(staging->create_folders("a/b/c", made).has_value());
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    // a/b/c adds exactly one creation, for c, bringing the count to 3.
    EXPECT_EQ(staging->folder_creations(), 3u);
#else
    ADD_FAILURE() << "only a test build counts the folders it asks for";
#endif
    EXPECT_EQ(read_text(dir / "a/b/4.txt"), "a/b/4.txt");

    // A file at a remembered folder's name is refused as a folder there, and a second file of a
    // name as a file there.
    auto at_folder = staging->create_file("a/b", ExistingFile::Refuse, made);
    ASSERT_FALSE(at_folder.has_value());
    // A file cannot be made at a remembered folder's name: EISDIR.
    EXPECT_EQ(at_folder.error().code, EISDIR);
    auto twice = staging->create_file("a/3.txt", ExistingFile::Refuse, made);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().code, EEXIST);

    fs::remove_all(dir / "a/b");
    fs::create_directory_symlink(outside.path(), dir / "a/b");
    // The stale memory must not lead into outside through the link now standing at a/b.
    EXPECT_FALSE(staging->create_file("a/b/5.txt", ExistingFile::Refuse, made).has_value());
    MadeFolders fresh;
    auto through_link = staging->create_file("a/b/5.txt", ExistingFile::Refuse, fresh);
    ASSERT_FALSE(through_link.has_value());
    EXPECT_TRUE(through_link.error().code == ELOOP || through_link.error().code == ENOTDIR) << through_link.error().text();
    EXPECT_FALSE(staging->create_folders("a/b/c", fresh).has_value());
    // The link at a/b is the first part of a/b/c that is not a folder.
    EXPECT_EQ(staging->first_non_folder("a/b/c"), fs::path("a/b"));

    fs::remove(dir / "a/b");
    write_text(dir / "a/b", "a file where a folder was");
    EXPECT_FALSE(staging->create_file("a/b/6.txt", ExistingFile::Refuse, made).has_value());
    MadeFolders fresh_again;
    auto below_file = staging->create_file("a/b/6.txt", ExistingFile::Refuse, fresh_again);
    ASSERT_FALSE(below_file.has_value());
    // A walk without memory meets the file at a/b and gets ENOTDIR.
    EXPECT_EQ(below_file.error().code, ENOTDIR);
    EXPECT_EQ(staging->first_non_folder("a/b/6.txt"), fs::path("a/b"));
    // When the whole name is a file, that name itself is returned. A path whose missing parts hide
    // nothing gives nullopt.
    EXPECT_EQ(staging->first_non_folder("a/3.txt"), fs::path("a/3.txt"));
    EXPECT_EQ(staging->first_non_folder("a/new/x"), std::nullopt);
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Counts this process's open descriptors through /proc/self/fd. The iterator's own descriptor is
// counted each time, so differences between counts still hold.
std::size_t open_descriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// An entry in a folder the reader opened lately costs one open, its file's; the folders it keeps
// open for that are few, whatever the archive's depth and breadth, and closed with its memory.
TEST(StagingFolder, AnEntryInAKeptFolderCostsOneOpen)
{
    TempDir dir;
    auto staging = StagingFolder::open(dir.path());
    ASSERT_TRUE(staging.has_value());
    // Counted before the block, so the final check shows that MadeFolders closes its kept
    // descriptors when its scope ends.
    const std::size_t before = open_descriptors();
    {
        MadeFolders made;
        constexpr int FOLDERS = 40;
        constexpr int FILES = 25;
        for (int folder = 0; folder < FOLDERS; ++folder) {
            for (int file = 0; file < FILES; ++file) {
                std::string name = "Pkg/textures/" + std::to_string(folder) + "/t" + std::to_string(file) + ".dds";
                auto made_file = staging->create_file(name, ExistingFile::Refuse, made);
                ASSERT_TRUE(made_file.has_value()) << name << ": " << made_file.error().text();
            }
        }
        // Pkg, Pkg/textures and each of the 40, each opened once.
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        EXPECT_EQ(staging->folder_opens(), 2u + FOLDERS);
        // Pkg, Pkg/textures and the 40 numbered folders give 42 creations and 42 opens for 1000
        // files.
        EXPECT_EQ(staging->folder_creations(), 2u + FOLDERS);
#else
        ADD_FAILURE() << "only a test build counts the folders it opens";
#endif
        // However many folders were walked, the open descriptors grow by at most KEPT_OPEN.
        EXPECT_LE(open_descriptors(), before + MadeFolders::KEPT_OPEN);

        // Deeper than the folders kept open: each level is made once and opened once on the way.
        std::string deep = "Deep";
        // Deep plus twenty nested d folders gives 21 more levels, so opens rise from 42 to 63.
        for (int level = 0; level < 20; ++level)
            deep += "/d";
        auto deep_file = staging->create_file(deep + "/f.txt", ExistingFile::Refuse, made);
        ASSERT_TRUE(deep_file.has_value()) << deep_file.error().text();
        // Closing the file keeps its descriptor out of the count below.
        deep_file->close().value();
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        EXPECT_EQ(staging->folder_opens(), 2u + FOLDERS + 21);
#endif
        EXPECT_LE(open_descriptors(), before + MadeFolders::KEPT_OPEN);
        // g.txt goes in the same deepest folder, so the open count stays at 63.
        ASSERT_TRUE(staging->create_file(deep + "/g.txt", ExistingFile::Refuse, made).has_value());
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        EXPECT_EQ(staging->folder_opens(), 2u + FOLDERS + 21);
#endif
    }
    // The file handles are closed and the memory is gone, so no descriptor is left over.
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace skyloft::platform
