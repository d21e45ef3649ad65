/*
 * Checks the guard that lets only approved folders through. Paths are normalized, and a folder is
 * approved when chosen in the settings, which load_approved_folders() keeps in "folders.json"
 * under the data folder, or when detected, which is kept in memory only. check_approved() compares
 * the normalized path exactly, case included. The tests also cover migration from older settings,
 * a save that fails or meets an unreadable file (the file stays and the choice still holds in
 * memory), and picks made at once by threads or by processes.
 */
#include "guard/approved_folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/concurrency.h"
#include "support/fake_file_system.h"
#include "support/temp_dir.h"

namespace skyloft::guard {
namespace {

using skyloft::testing::FaultyFileSystem;
using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

constexpr const char* REFUSAL = " is not a folder that was found on this PC or chosen in the settings. Choose it again under Settings.";

// Whitespace is trimmed at both ends, no-break space included, and trailing slashes and
// whitespace-only trailing segments are dropped repeatedly ("/a/ \t/ / " becomes "/a"). "/"
// survives as the root, while case and backslashes are left alone. The second check shows that
// normalizing again changes nothing, and the list form drops paths that end up empty.
TEST(NormalizeFolderPath, Rule)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        { "  /home/u/Sims/  ", "/home/u/Sims" },
        { "/home/u/Sims///", "/home/u/Sims" },
        { "/", "/" },
        { "///", "/" },
        { "\t\xC2\xA0", "" },
        { "/Case/Kept", "/Case/Kept" },
        { "C:\\Back\\", "C:\\Back\\" },
        { "/sims/Community /", "/sims/Community" },
        { "/a/ \t/ / ", "/a" },
        { " / ", "/" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(normalize_folder_path(c.in), c.out);
        EXPECT_EQ(normalize_folder_path(c.out), c.out);
    }
    EXPECT_EQ(normalize_folder_paths({ "/a/", " ", "/b" }), (std::vector<std::string> { "/a", "/b" }));
}

TEST(ApprovedFolders, AChoiceStaysApprovedAfterARestart)
{
    TempDir dir;
    for (std::string_view folder : { "/sims/Community /", " /sims/Other/ / " }) {
        SCOPED_TRACE(std::string(folder));
        auto approved = load_approved_folders(dir / "data", std::nullopt);
        // Both folders are chosen in one data folder, so the second reload must still hold the
        // first folder as well.
        ASSERT_TRUE(approve_chosen(*approved, folder));
        auto after_restart = load_approved_folders(dir / "data", std::nullopt);
        EXPECT_EQ(after_restart->chosen(), approved->chosen());
        EXPECT_TRUE(check_approved(*after_restart, folder));
    }
}

TEST(ApprovedFolders, PickedFolderPassesTheGuard)
{
    TempDir dir;
    auto approved = load_approved_folders(dir / "data", std::nullopt);
    // Loading alone writes nothing; the file appears with the first choice.
    EXPECT_FALSE(fs::exists(dir / "data" / "folders.json"));
    ASSERT_TRUE(approve_chosen(*approved, "/sims/Community/"));
    ASSERT_TRUE(approve_chosen(*approved, " /sims/Community"));
    // Both spellings normalize to one folder, stored once, in an indented JSON array with no
    // trailing newline.
    EXPECT_EQ(read_text(dir / "data" / "folders.json"), "[\n  \"/sims/Community\"\n]");
    approve_detected(*approved, "/found/Community");
    // A whitespace-only detection normalizes to empty and approves nothing; the "   " and "" cases
    // below still fail.
    approve_detected(*approved, "  ");

    struct Case {
        std::string_view folder;
        bool passes;
    } cases[] = {
        { "/sims/Community", true },
        { "  /sims/Community//  ", true },
        { "/found/Community/", true },
        { "/SIMS/Community", false },
        { " /other ", false },
        { "   ", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder));
        auto checked = check_approved(*approved, c.folder);
        EXPECT_EQ(checked.has_value(), c.passes);
        if (!c.passes) {
            // The refusal quotes the folder exactly as given, not its normalized form.
            EXPECT_EQ(checked.error().text, std::string(c.folder) + REFUSAL);
        }
    }
    EXPECT_EQ(approve_chosen(*approved, " \t").error().text, "No folder was chosen.");

    // The chosen folders come back at the next start; detected ones do not.
    auto next = load_approved_folders(dir / "data", "{\"communityPaths\": {\"a\": \"/ignored\"}}");
    EXPECT_EQ(next->chosen(), (std::vector<std::string> { "/sims/Community" }));
    EXPECT_TRUE(next->detected().empty());
}

TEST(ApprovedFolders, MigrationFromSettings)
{
    // Settings are migrated only when "folders.json" is missing. String values of "communityPaths"
    // are normalized, and non-strings and empty paths are dropped. Settings that are unreadable or
    // hold no folders still leave "[]". An existing array is read with empty entries dropped and
    // is not rewritten ("/z/", " /y", "" gives "/y", "/z"). An object, or an array with any
    // non-string, yields no folders and stays as it is.
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        std::optional<std::string> existing_file;
        std::vector<std::string> chosen;
        std::optional<std::string> file_after;  // nullopt: no file
    } cases[] = {
        { "first start ever", std::nullopt, std::nullopt, {}, std::nullopt },
        { "older settings", R"({"communityPaths": {"msfs2020": "/c/Community/", "x": 5}, "libraryPaths": {"msfs2020": ""}})", std::nullopt,
            { "/c/Community" }, "[\n  \"/c/Community\"\n]" },
        { "settings without folders", R"({"theme": "dark"})", std::nullopt, {}, "[]" },
        { "settings not JSON", "{", std::nullopt, {}, "[]" },
        { "object file: no migration, untouched", R"({"communityPaths": {"a": "/c"}})", R"({"a": 1})", {}, R"({"a": 1})" },
        { "existing file wins", R"({"communityPaths": {"a": "/c"}})", R"(["/z/", " /y", ""])", { "/y", "/z" }, R"(["/z/", " /y", ""])" },
        { "mixed array: no folders", std::nullopt, R"(["/z", 1])", {}, R"(["/z", 1])" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.existing_file)
            write_text(dir / "folders.json", *c.existing_file);
        std::optional<std::string_view> settings;
        if (c.settings)
            settings = *c.settings;
        auto approved = load_approved_folders(dir.path(), settings);
        EXPECT_EQ(approved->chosen(), c.chosen);
        if (c.file_after) {
            EXPECT_EQ(read_text(dir / "folders.json"), *c.file_after);
        } else {
            EXPECT_FALSE(fs::exists(dir / "folders.json"));
        }
    }
}

TEST(ApprovedFolders, AFailedSaveKeepsTheOldFileAndTheChoice)
{
    TempDir dir;
    write_text(dir / "folders.json", "[\n  \"/old\"\n]");
    FaultyFileSystem files;
    // The faulty file system counts calls and fails only the second with ENOSPC, whose message and
    // number appear in the error text.
    files.fail_calls = { 2 };  // 1 makes the data folder, 2 writes the file
    files.error_code = ENOSPC;
    auto approved = load_approved_folders(dir.path(), std::nullopt, files);
    auto chosen = approve_chosen(*approved, "/new");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().text, "The folder choice could not be stored: No space left on device (os error 28)");
    EXPECT_EQ(read_text(dir / "folders.json"), "[\n  \"/old\"\n]");
    // The failed save leaves the old file, yet the new choice still passes for the rest of this
    // run.
    EXPECT_TRUE(check_approved(*approved, "/new"));
    EXPECT_EQ(files.calls.back(), "write_file " + (dir / "folders.json").string());
}

// "folders.json" of any kind is read without waiting or filling memory; one that is there but
// cannot be read may hold choices this run never saw, so a pick refuses to write over it.
TEST(ApprovedFolders, AnUnreadableFileIsNeitherWaitedForNorOverwritten)
{
    // A pipe and a link to /dev/zero are refused rather than read (they would wait or never end),
    // as is a file one byte over APPROVED_FOLDERS_MAX_BYTES. Because a file exists, the settings
    // are not migrated, and comparing symlink_status shows the pick left the pipe or link itself
    // in place.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string error;
    } cases[] = {
        { "pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "Operation not supported (os error 95)" },
        { "link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "Operation not supported (os error 95)" },
        { "too large",
            [](const fs::path& file) {
                write_text(file, "[\"/kept\"");
                fs::resize_file(file, APPROVED_FOLDERS_MAX_BYTES + 1);
            },
            "File too large (os error 27)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "folders.json";
        c.make(file);
        const auto before = fs::symlink_status(file).type();
        auto approved = load_approved_folders(dir.path(), "{\"communityPaths\": {\"a\": \"/migrated\"}}");
        EXPECT_TRUE(approved->chosen().empty());
        auto chosen = approve_chosen(*approved, "/new");
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().text, "The folder choice could not be stored: " + c.error);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        EXPECT_TRUE(check_approved(*approved, "/new"));
    }
}

// 8 threads each choose 10 distinct folders, 80 in all, while detections and checks of shared
// names run alongside. The reload counting 80 shows that no concurrent save dropped another's
// choice.
TEST(ApprovedFolders, ConcurrentPicksAreAllStored)
{
    TempDir dir;
    auto approved = load_approved_folders(dir.path(), std::nullopt);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&approved, t] {
            for (int i = 0; i < 10; ++i) {
                ASSERT_TRUE(approve_chosen(*approved, "/f" + std::to_string(t * 10 + i)));
                approve_detected(*approved, "/d" + std::to_string(i));
                (void)check_approved(*approved, "/d0");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto reloaded = load_approved_folders(dir.path(), std::nullopt);
    EXPECT_EQ(reloaded->chosen().size(), 80u);
}

}  // namespace
}  // namespace skyloft::guard

namespace skyloft::guard {
namespace {

// Before, each process wrote the set it had loaded, so the later save dropped the folder the
// other one had just chosen.
TEST(ApprovedFolders, ChoicesSavedByTwoProcessesAtOnceAreAllKept)
{
    skyloft::testing::TempDir dir;
    constexpr int PROCESSES = 8;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t child = ::fork();
        // Each child loads the still empty set before the start signal, so every save begins from
        // stale memory and only a save that merges with the file on disk keeps all 8.
        if (child == 0) {
            ::close(start[1]);
            auto approved = load_approved_folders(dir.path(), std::nullopt);
            // The read returns end-of-file once the parent and every child have closed the write
            // end, which releases all waiting children together; _exit then ends the child without
            // running the parent's test teardown.
            char go = 0;
            (void)!::read(start[0], &go, 1);
            ::_exit(approve_chosen(*approved, "/games/folder" + std::to_string(p)) ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children)
        EXPECT_EQ(skyloft::testing::wait_process(child, "an approving child"), 0);
    auto approved = load_approved_folders(dir.path(), std::nullopt);
    EXPECT_EQ(approved->chosen().size(), static_cast<std::size_t>(PROCESSES));
}

}  // namespace
}  // namespace skyloft::guard
