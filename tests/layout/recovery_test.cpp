// What the folder scan does with what operations cut short left behind: journals settled unless
// their add-on is locked by a running operation, copies no longer needed deleted, and the
// others named with their size in one log line per process.

#include "layout/recovery.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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

// A work folder the clean-up would empty, with a link in its place, is never looked into: the
// scan goes on, and names each such path in one WARN line the first time, not at every scan.
TEST_F(Recovery, AWorkFolderThatIsALinkIsNamedOnceAndLeftAlone)
{
    make_package(community / "A", "A", "a.txt=one");
    const fs::path mine = dir / "Documents";
    make_package(mine / "trash" / "B", "B", "b.txt=mine");
    make_package(mine / "staging" / "7_0" / "C", "C", "c.txt=mine");
    const fs::path links[] = { work / "trash", work / "staging", store / ".skyl-manager" / "trash", store / ".skyl-manager" / "staging" };
    for (const fs::path& link : links) {
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(link.filename() == "trash" ? mine / "trash" : mine / "staging", link);
    }
    const std::string log_before = skyloft::testing::process_log_text();

    ASSERT_TRUE(scan_folders(folders));
    ASSERT_TRUE(scan_folders(folders));

    const std::string logged = skyloft::testing::process_log_text().substr(log_before.size());
    EXPECT_EQ(count(logged, "\n"), std::size(links)) << logged;
    for (const fs::path& link : links) {
        SCOPED_TRACE(link.string());
        EXPECT_EQ(count(logged, "WARN  " + link.string() + " must be a folder of Skyloft Manager's own, but it is a link, "
                                "which is never followed; the clean-up leaves it alone\n"), 1u) << logged;
        EXPECT_TRUE(fs::is_symlink(link));
    }
    EXPECT_TRUE(fs::exists(mine / "trash" / "B" / "b.txt"));
    EXPECT_TRUE(fs::exists(mine / "staging" / "7_0" / "C" / "c.txt"));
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

TEST_F(Recovery, TemporaryFilesOfDeadWritersAndStagingCopiesOfInterruptedInstallsGo)
{
    make_package(community / "A", "A", "a.txt=one");
    const fs::path journals = work / "journal";
    // Journal writers killed before their rename: one whose id no process has, and one whose id
    // another running process has now (ids are reused).
    const fs::path dead = journals / "move-a.json.999999999-3.tmp";
    const fs::path reused = journals / "move-c.json.1-5.tmp";
    skyloft::testing::write_text(dead, "{\"operation\":");
    skyloft::testing::write_text(reused, "{\"operation\":");
    // A writer in another process, still writing: it holds the lock on its file until it has
    // renamed it.
    const fs::path writing = journals / "move-b.json.0-4.tmp";
    skyloft::testing::write_text(writing, "{\"operation\":");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(writing.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX) == 0)
            (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    const fs::path alive = journals / ("move-b.json." + std::to_string(writer) + "-4.tmp");
    fs::rename(writing, alive);
    // An install cut short after unpacking, on both sides; and one that is still running.
    make_package(work / "staging/5_0/A", "A", "a.txt=new");
    skyloft::testing::write_text(work / "downloads/5_0.download", "zip bytes");
    make_package(store / ".skyl-manager/staging/7_0/B", "B", "b.txt=new");
    make_package(work / "staging/6_0/C", "C", "c.txt=new");
    auto running = lock_work(work, "job-6_0", platform::LockWait::DontWait);
    ASSERT_TRUE(running);

    ASSERT_TRUE(scan_folders(folders));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_EQ(skyloft::testing::read_text(alive), "{\"operation\":");
    EXPECT_FALSE(fs::exists(work / "staging/5_0"));
    EXPECT_FALSE(fs::exists(store / ".skyl-manager/staging/7_0"));
    EXPECT_EQ(skyloft::testing::read_text(work / "downloads/5_0.download"), "zip bytes");
    EXPECT_TRUE(fs::exists(work / "staging/6_0/C/c.txt"));
    EXPECT_TRUE(fs::exists(community / "A/a.txt"));

    // Once the writer is gone, so is its file, though its id may be another process's again.
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(scan_folders(folders));
    EXPECT_FALSE(fs::exists(alive));
}

TEST_F(Recovery, AJournalNamingAFolderOutsideTheFolderSetIsSetAsideAndTouchesNothing)
{
    make_package(community / "A", "A", "a.txt=one");
    make_package(community / "B", "B", "b.txt=two");
    struct Case {
        const char* name;
        // The journal, given the user's folder it names (a stand-in for $HOME/Documents).
        std::function<Journal(const fs::path& documents)> journal;
        std::function<void(const fs::path& documents)> arrange = [](const fs::path&) {};
    };
    const fs::path& c = community;
    const fs::path& w = work;
    const Case cases[] = {
        { "a leftover deleted once finished",
            [](const fs::path& documents) { return Journal { "uninstall", { "A" }, {}, { documents }, {}, {}, {}, {} }; } },
        { "a leftover deleted once undone",
            [&](const fs::path& documents) {
                return Journal { "move", { "A" }, { { StepKind::Move, c / "A", w / "backup/moved-A" } }, {}, { documents }, {}, {}, {} };
            } },
        { "a step whose undo moves it into the backup folder, deleted from there",
            [&](const fs::path& documents) {
                return Journal { "uninstall", { "B" },
                    { { StepKind::Move, w / "backup/removed-X", documents }, { StepKind::Move, c / "B", w / "backup/removed-B" } }, {},
                    { w / "backup/removed-X" }, {}, {}, {} };
            } },
        { "a leftover reached through a link in the work folder",
            [&](const fs::path& documents) {
                return Journal { "uninstall", { "A" }, {}, { w / "outside" / documents.filename() }, {}, {}, {}, {} };
            },
            [&](const fs::path& documents) { fs::create_directory_symlink(documents.parent_path(), w / "outside"); } },
        { "the external folder of another add-on whose name differs only in case",
            [&](const fs::path& documents) {
                return Journal { "uninstall", { "EXT" },
                    { { StepKind::Move, w / "backup/removed-X", documents }, { StepKind::Move, c / "B", w / "backup/removed-B" } }, {},
                    { w / "backup/removed-X" }, {}, {}, {} };
            },
            [&](const fs::path& documents) { fs::create_directory_symlink(documents, c / "ext"); } },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path documents = dir / ("home-" + std::to_string(i)) / "Documents";
        make_package(documents / "photos", "not an add-on", "tax-return.pdf=mine");
        fs::create_directories(work);
        cases[i].arrange(documents);
        const std::string id = "planted-" + std::to_string(i);
        auto file = journal_path(folders, id);
        ASSERT_TRUE(file);
        ASSERT_TRUE(write_journal(*file, cases[i].journal(documents)));
        const std::string log_before = skyloft::testing::process_log_text();

        ASSERT_TRUE(scan_folders(folders));
        EXPECT_EQ(skyloft::testing::read_text(documents / "photos/tax-return.pdf"), "mine");
        EXPECT_TRUE(fs::exists(community / "A/a.txt"));
        EXPECT_TRUE(fs::exists(community / "B/b.txt"));
        EXPECT_FALSE(fs::exists(*file));
        EXPECT_TRUE(fs::exists(file->string() + ".set-aside"));
        const std::string logged = skyloft::testing::process_log_text().substr(log_before.size());
        EXPECT_NE(logged.find("which is outside the add-on folders; nothing it names was touched and it was set aside as "
                      + file->string() + ".set-aside"),
            std::string::npos) << logged;
        fs::remove(work / "outside");
        fs::remove(community / "ext");
    }
}

}  // namespace
}  // namespace skyloft::layout
