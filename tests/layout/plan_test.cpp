#include "layout/plan.h"

#include <gtest/gtest.h>

#include "support/fake_file_system.h"
#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

using skyloft::testing::FaultyFileSystem;
using skyloft::testing::read_text;
using skyloft::testing::snapshot_tree;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

// A plan like the ones moves and installs build: park the old copy in a backup folder, bring
// the new copy in from an incoming folder, swap a link for another.
class PlanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        write_text(dir / "C" / "Addon" / "file", "old");
        write_text(dir / "W" / "incoming" / "Addon" / "file", "new");
        write_text(dir / "S" / "Linked" / "file", "stored");
        write_text(dir / "X" / "Linked" / "file", "external");
        fs::create_directory_symlink(dir / "X" / "Linked", dir / "C" / "Linked");
        plan = {
            { StepKind::Move, dir / "C" / "Addon", dir / "W" / "backup" / "moved-Addon" },
            { StepKind::Move, dir / "W" / "incoming" / "Addon", dir / "C" / "Addon" },
            { StepKind::RemoveLink, dir / "C" / "Linked", dir / "X" / "Linked" },
            { StepKind::CreateLink, dir / "S" / "Linked", dir / "C" / "Linked" },
        };
    }
    TempDir dir;
    std::vector<PlanStep> plan;
};

TEST_F(PlanFixture, RunsEveryStep)
{
    FaultyFileSystem files;
    ASSERT_TRUE(run_plan(plan, files));
    EXPECT_EQ(read_text(dir / "C" / "Addon" / "file"), "new");
    EXPECT_EQ(read_text(dir / "W" / "backup" / "moved-Addon" / "file"), "old");
    EXPECT_EQ(read_text(dir / "C" / "Linked" / "file"), "stored");
    EXPECT_EQ(read_text(dir / "X" / "Linked" / "file"), "external");
    EXPECT_TRUE(run_plan({}, files));
}

TEST_F(PlanFixture, AFailureAtEveryCallUndoesTheEarlierStepsInReverse)
{
    // Count the changing calls of a clean run, then fail each one in turn.
    std::size_t calls = 0;
    {
        FaultyFileSystem probe;
        ASSERT_TRUE(run_plan(plan, probe));
        calls = probe.calls.size();
    }
    ASSERT_EQ(calls, 6u);  // two parent creations, two renames, link removal, link creation
    for (std::size_t fail = 1; fail <= calls; ++fail) {
        SCOPED_TRACE("failing call " + std::to_string(fail));
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        SetUp();
        const auto before = snapshot_tree(dir.path());
        FaultyFileSystem files;
        files.fail_calls = { fail };
        auto result = run_plan(plan, files);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().undo_complete());
        EXPECT_EQ(result.error().error.code, EIO);
        // Parent folders made by moves stay; everything else is as before.
        auto after = snapshot_tree(dir.path());
        std::erase_if(after, [](const std::string& line) { return line == "W/backup/"; });
        EXPECT_EQ(after, before);
        // The undo ran in reverse: the last recorded call undoes the first step when it ran.
        if (fail > 2) {
            EXPECT_EQ(files.calls.back(), "move " + (dir / "W" / "backup" / "moved-Addon").string() + " -> " + (dir / "C" / "Addon").string());
        }
    }
}

TEST_F(PlanFixture, AFailedUndoIsReportedWithWhereTheCopyIs)
{
    // Calls: 1 create parent, 2 move to backup, 3 create parent, 4 move incoming in,
    // 5 remove link, 6 create link (fails), 7 undo remove link, 8 undo move in, 9 undo backup.
    FaultyFileSystem files;
    files.fail_calls = { 6, 9 };
    auto result = run_plan(plan, files);
    ASSERT_FALSE(result);
    const PlanFailure& failure = result.error();
    EXPECT_EQ(failure.step, 3u);
    EXPECT_FALSE(failure.undo_complete());
    ASSERT_EQ(failure.undo_failures.size(), 1u);
    EXPECT_EQ(failure.undo_failures[0].step, 0u);
    const fs::path backup = dir / "W" / "backup" / "moved-Addon";
    EXPECT_EQ(failure.undo_failures[0].left_at, backup);
    EXPECT_EQ(failure.text(), "Input/output error (os error 5); undoing the earlier steps failed, " + backup.string()
            + " was left in place: Input/output error (os error 5)");
    // The old copy is still in the backup folder, and nothing else was lost.
    EXPECT_EQ(read_text(backup / "file"), "old");
    EXPECT_EQ(read_text(dir / "W" / "incoming" / "Addon" / "file"), "new");
    EXPECT_EQ(read_text(dir / "C" / "Linked" / "file"), "external");
}

TEST(Plan, EdgeCases)
{
    TempDir dir;
    write_text(dir / "A" / "a", "a");
    write_text(dir / "Cf" / "c", "c");
    write_text(dir / "T" / "t", "t");
    fs::create_directory(dir / "Taken");
    // The link step fails on an existing entry; both moves are undone, the new parent stays.
    std::vector<PlanStep> plan {
        { StepKind::Move, dir / "A", dir / "new" / "B" },
        { StepKind::Move, dir / "Cf", dir / "new" / "D" },
        { StepKind::CreateLink, dir / "T", dir / "Taken" },
    };
    auto result = run_plan(plan);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, 2u);
    EXPECT_EQ(result.error().error.code, EEXIST);
    EXPECT_EQ(read_text(dir / "A" / "a"), "a");
    EXPECT_EQ(read_text(dir / "Cf" / "c"), "c");
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "new" / "B"));

    // A move never replaces an empty folder.
    auto onto_empty = run_plan({ { StepKind::Move, dir / "A", dir / "Taken" } });
    ASSERT_FALSE(onto_empty);
    EXPECT_EQ(onto_empty.error().error.code, EEXIST);
    EXPECT_TRUE(fs::exists(dir / "A" / "a"));

    // Removing a plain folder as a link is refused and leaves it alone.
    auto not_link = run_plan({ { StepKind::RemoveLink, dir / "T", dir / "X" } });
    ASSERT_FALSE(not_link);
    EXPECT_EQ(not_link.error().text(), "not a link");
    EXPECT_EQ(read_text(dir / "T" / "t"), "t");
    EXPECT_EQ(remove_link(dir / "missing").error().text, "not a link");
}

}  // namespace
}  // namespace skyloft::layout
