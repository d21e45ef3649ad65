// What the folder scan does with what operations cut short left behind: journals settled unless
// their add-on is locked by a running operation, copies no longer needed deleted, and the
// others named with their size in one log line per process.

#include "layout/recovery.h"

#include <gtest/gtest.h>

#include "layout/journal.h"
#include "layout/scan.h"
#include "support/packages.h"
#include "support/process_log.h"
#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

namespace fs = std::filesystem;
using skyloft::testing::make_package;
using skyloft::testing::TempDir;

class Recovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)skyloft::testing::process_log_folder();
        fs::create_directories(community);
        fs::create_directories(store);
    }
    TempDir dir;
    fs::path community = dir / "sim" / "Community";
    fs::path store = dir / "Store";
    fs::path work = dir / "sim" / ".skyl-manager";
    Folders folders { community, store };
};

std::size_t count(const std::string& text, const std::string& word)
{
    std::size_t found = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++found;
    return found;
}

TEST_F(Recovery, CopiesNoLongerNeededGoAndTheOthersAreNamedOnceWithTheirSize)
{
    make_package(community / "A", "A", "a.txt=one");
    // A kept install backup identical to the installed add-on, an incoming copy of an add-on in
    // place, and the trash: no longer needed.
    make_package(work / "backup" / "5_0.kept-100" / "active" / "A", "A", "a.txt=one");
    make_package(store / ".skyl-manager" / "incoming" / "A", "A", "a.txt=on");
    make_package(work / "trash" / "moved-A", "A", "a.txt=old");
    // Copies that may be the only ones: an older A, and B, installed nowhere.
    make_package(work / "backup" / "6_0.kept-200" / "parked" / "A", "A", "a.txt=older");
    make_package(work / "incoming" / "B", "B", "b.txt=12345");
    const std::string log_before = skyloft::testing::process_log_text();

    ASSERT_TRUE(scan_folders(folders));
    EXPECT_FALSE(fs::exists(work / "backup" / "5_0.kept-100"));
    EXPECT_FALSE(fs::exists(store / ".skyl-manager" / "incoming" / "A"));
    EXPECT_FALSE(fs::exists(work / "trash" / "moved-A"));
    EXPECT_TRUE(fs::exists(work / "backup" / "6_0.kept-200" / "parked" / "A" / "a.txt"));
    EXPECT_TRUE(fs::exists(work / "incoming" / "B" / "b.txt"));
    EXPECT_TRUE(fs::exists(community / "A" / "a.txt"));

    std::string logged = skyloft::testing::process_log_text().substr(log_before.size());
    EXPECT_EQ(count(logged, "\n"), 1u) << logged;
    EXPECT_EQ(count(logged, "WARN  kept copies of add-ons"), 1u) << logged;
    auto size_of = [](const fs::path& folder) { return std::to_string(*tree_size(folder)); };
    EXPECT_NE(logged.find((work / "backup" / "6_0.kept-200" / "parked" / "A").string() + " (" + size_of(work / "backup" / "6_0.kept-200" / "parked" / "A") + " bytes)"),
        std::string::npos) << logged;
    EXPECT_NE(logged.find((work / "incoming" / "B").string() + " (" + size_of(work / "incoming" / "B") + " bytes)"), std::string::npos) << logged;

    // Once per process: the next scan says nothing more.
    const std::string log_middle = skyloft::testing::process_log_text();
    ASSERT_TRUE(scan_folders(folders));
    EXPECT_EQ(skyloft::testing::process_log_text(), log_middle);
}

TEST_F(Recovery, AJournalOfARunningOperationIsLeftToItAndSettledOnceItsLocksAreFree)
{
    make_package(community / "A", "A", "a.txt=one");
    // A move to the storage folder that got as far as putting the original aside.
    fs::path backup = work / "backup" / "moved-A";
    fs::path incoming = store / ".skyl-manager" / "incoming" / "A";
    make_package(incoming, "A", "a.txt=one");
    Journal journal { "move", { "A" }, { { StepKind::Move, community / "A", backup }, { StepKind::Move, incoming, store / "A" } },
        { backup }, { incoming }, {}, {}, {} };
    auto file = journal_path(folders, "move-a");
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_journal(*file, journal));
    fs::create_directories(backup.parent_path());
    fs::rename(community / "A", backup);

    {
        auto running = lock_addons(folders, { "a" }, platform::LockWait::DontWait);
        ASSERT_TRUE(running);
        auto rows = scan_folders(folders);
        ASSERT_TRUE(rows);
        EXPECT_TRUE(rows->empty());
        EXPECT_TRUE(fs::exists(*file));
        EXPECT_TRUE(fs::exists(incoming));
    }
    // The process that held the lock is gone: the move is rolled back.
    auto rows = scan_folders(folders);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].location, "community");
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(incoming));
    EXPECT_TRUE(fs::exists(community / "A" / "a.txt"));
}

}  // namespace
}  // namespace skyloft::layout
