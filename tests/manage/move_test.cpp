/*
 * Tests that move one add-on, always named "A", between the Community folder and the storage
 * folder in both directions. Each check builds a fresh Library fixture and lays out a start state.
 * It runs move_folder_to_library or move_folder_to_community, then reads the outcome through
 * where() and leftovers(). Fault tests pass a testing::FaultyFileSystem: fail_calls holds the
 * 1-based numbers of calls to fail, calls records one text line per call, and before_call lets a
 * test pick a call number while the move is running. Progress reports are collected as (done,
 * total) pairs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "manage/move.h"
#include "manage/scenarios.h"
#include "support/concurrency.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The callback holds `reports` by reference, so the vector must outlive every move that is given
// the callback; each call appends one (done, total) pair.
ProgressFn recorder(Reports& reports)
{
    return [&reports](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
}

// Lets table-driven tests run the same case in either direction through the move() helper below.
enum class Direction { ToLibrary, ToCommunity };

// Always moves "A"; `fs` defaults to the local file system, so only fault tests need to pass a
// fake one.
Result<> move(Direction direction, const layout::Folders& folders, const ProgressFn& progress,
    platform::FileSystem& fs = platform::local_file_system())
{
    if (direction == Direction::ToLibrary)
        return move_folder_to_library(folders, "A", progress, fs);
    return move_folder_to_community(folders, "A", progress, fs);
}

// Sizes of the fixture add-on: files plus the link's target length ("../a.txt").
std::uint64_t fixture_size(const Library& library)
{
    // The total is computed from the untouched reference copy, so it does not depend on the move
    // being tested.
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library.dir / "reference" / "pkg")) {
        // The link test comes first because directory_entry::is_regular_file follows links, which
        // would count to-a at a.txt's size; a link instead adds the length of its target text, 8
        // for "../a.txt".
        if (entry.is_symlink())
            total += std::filesystem::read_symlink(entry.path()).string().size();
        else if (entry.is_regular_file())
            total += entry.file_size();
    }
    // Matches the total a move is expected to report for the fixture add-on.
    return total;
}

// One table covers every start state in both directions: whether the move is refused and with
// which text, and where "A" ends up.
TEST(Move, EveryStateBothWays)
{
    struct Case {
        const char* label;
        Start start;
        Direction direction;
        // Tested through testing::error_of, which the checks below compare with this text.
        const char* error;  // "" for success
        const char* after;
    };
    const Case cases[] = {
        { "in: switched on stays on", Start::Plain, Direction::ToLibrary, "", "C=S D=- S=dir R=-" },
        { "in: switched off stays off", Start::Parked, Direction::ToLibrary, "", "C=- D=- S=dir R=-" },
        { "in: storage add-on already", Start::StoredOn, Direction::ToLibrary, "", "C=S D=- S=dir R=-" },
        { "in: already stored, off", Start::StoredOff, Direction::ToLibrary, "", "C=- D=- S=dir R=-" },
        { "in: external link stays", Start::ExternalOn, Direction::ToLibrary, "", "C=X D=- S=- R=-" },
        { "in: external record stays", Start::ExternalRecord, Direction::ToLibrary, "", "C=- D=- S=- R=X" },
        { "in: nowhere", Start::Nothing, Direction::ToLibrary, "\"A\" was not found.", "C=- D=- S=- R=-" },
        { "in: storage entry in the way", Start::PlainAndStored, Direction::ToLibrary, "\"A\" already exists in the storage folder.",
            "C=dir D=- S=dir R=-" },
        { "back: switched on stays on", Start::StoredOn, Direction::ToCommunity, "", "C=dir D=- S=- R=-" },
        { "back: switched off stays off", Start::StoredOff, Direction::ToCommunity, "", "C=- D=dir S=- R=-" },
        { "back: another in Community", Start::PlainAndStored, Direction::ToCommunity, "Another \"A\" is in the Community folder already.",
            "C=dir D=- S=dir R=-" },
        { "back: switched-off copy in the way", Start::ParkedAndStored, Direction::ToCommunity,
            "A switched-off copy of \"A\" already exists.", "C=- D=dir S=dir R=-" },
        // Nothing in the storage folder: nothing was moved, which is an error, not success.
        { "back: plain folder", Start::Plain, Direction::ToCommunity, "\"A\" was not found in the storage folder.", "C=dir D=- S=- R=-" },
        { "back: external link", Start::ExternalOn, Direction::ToCommunity, "\"A\" was not found in the storage folder.", "C=X D=- S=- R=-" },
        { "back: nowhere", Start::Nothing, Direction::ToCommunity, "\"A\" was not found in the storage folder.", "C=- D=- S=- R=-" },
    };
    // A new Library for each case keeps the temporary folders of one case from leaking into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library library;
        testing::lay_out(library, c.start);
        Reports reports;
        auto result = move(c.direction, library.folders, recorder(reports));
        EXPECT_EQ(testing::error_of(result), c.error);
        EXPECT_EQ(library.where("A"), c.after);
        // Holds after refusals too: a refused move must leave nothing in the work folders.
        EXPECT_TRUE(library.leftovers("A").empty());
        // A refused move must not report progress, which shows that the check happens before any
        // copying starts.
        if (*c.error != '\0') {
            EXPECT_TRUE(reports.empty());
        }
    }
}

// Refusals must come before the first report and before anything on disk changes.
TEST(Move, RefusesBeforeTouchingAnything)
{
    Library library;
    library.plain("A");
    // The link points at a path that does not exist, yet it still counts as an entry that is in
    // the way.
    std::filesystem::create_directory_symlink(library.dir / "gone", library.store / "A");
    Reports reports;
    EXPECT_EQ(testing::error_of(move_folder_to_library(library.folders, "A", recorder(reports))),
        "\"A\" already exists in the storage folder.");
    EXPECT_TRUE(reports.empty());
    // The Community copy is still whole after the refusal.
    EXPECT_TRUE(library.whole(library.community / "A"));

    // With no storage folder in Folders, both directions refuse with the same text.
    layout::Folders without { library.community, std::nullopt };
    EXPECT_EQ(testing::error_of(move_folder_to_library(without, "A", recorder(reports))), "No storage folder is set.");
    EXPECT_EQ(testing::error_of(move_folder_to_community(without, "A", recorder(reports))), "No storage folder is set.");
    // Names such as ".." and "a|b" are rejected with the name quoted in the message.
    EXPECT_EQ(testing::error_of(move_folder_to_library(library.folders, "..", recorder(reports))), "invalid folder name \"..\"");
    EXPECT_EQ(testing::error_of(move_folder_to_community(library.folders, "a|b", recorder(reports))), "invalid folder name \"a|b\"");
}

// The progress contract: the first report is (0, total), the last is (total, total), and each
// report in between keeps the same total.
TEST(Move, ProgressStartsWithTheTotalAndEndsAtIt)
{
    Library library;
    library.plain("A");
    Reports reports;
    ASSERT_TRUE(move_folder_to_library(library.folders, "A", recorder(reports)));
    std::uint64_t total = fixture_size(library);
    ASSERT_FALSE(reports.empty());
    // This report comes before any entry is copied, so a caller learns the total at once.
    EXPECT_EQ(reports.front(), std::make_pair(std::uint64_t { 0 }, total));
    EXPECT_EQ(reports.back(), std::make_pair(total, total));
    // One report per file or link (5 files and the link), never decreasing, never past the end.
    EXPECT_EQ(reports.size(), 1u + 6u);
    // Starts at 1 so each report can be compared with the one before it.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].first, reports[i].first);
        EXPECT_LE(reports[i].first, total);
        EXPECT_EQ(reports[i].second, total);
    }
    EXPECT_TRUE(library.whole(library.store / "A"));

    // An add-on without files reports (0, 0) once.
    std::filesystem::create_directories(library.disabled() / "Empty");
    // "Empty" sits in the disabled folder, so it is a switched-off add-on with no files.
    Reports empty;
    ASSERT_TRUE(move_folder_to_library(library.folders, "Empty", recorder(empty)));
    // A zero total still produces exactly one report, so a caller always hears at least once.
    EXPECT_EQ(empty, (Reports { { 0, 0 } }));
    EXPECT_TRUE(std::filesystem::is_directory(library.store / "Empty"));
}

// Moves the add-on to the storage folder and back, then checks that modes, times and links were
// kept.
TEST(Move, KeepsModesTimesAndLinksInside)
{
    Library library;
    library.plain("A");
    // Mode 0640 gives owner read and write plus group read, the set checked after the round trip.
    ASSERT_EQ(::chmod((library.community / "A" / "a.txt").c_str(), 0640), 0);
    // A fixed modification time that is compared exactly after the two copies.
    std::filesystem::last_write_time(library.community / "A" / "sub" / "b.bin", std::filesystem::file_time_type(std::chrono::seconds(1'500'000'000)));
    ASSERT_TRUE(move_folder_to_library(library.folders, "A", nullptr));
    ASSERT_TRUE(move_folder_to_community(library.folders, "A", nullptr));
    EXPECT_TRUE(library.whole(library.community / "A"));
    EXPECT_EQ(std::filesystem::status(library.community / "A" / "a.txt").permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    EXPECT_EQ(std::filesystem::last_write_time(library.community / "A" / "sub" / "b.bin").time_since_epoch(),
        std::filesystem::file_time_type::duration(std::chrono::seconds(1'500'000'000)));
    // whole() compares contents; this check also confirms that to-a is still a link and not a copy
    // of the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(library.community / "A" / "sub" / "to-a"));
}

// A folder on /dev/shm, removed at the end, when that is another volume than the temp folder.
struct OtherVolume {
    // The process id in the name keeps parallel test processes from sharing a folder.
    std::filesystem::path path = std::filesystem::path("/dev/shm") / ("skyloft-move-" + std::to_string(::getpid()));
    bool usable = false;
    explicit OtherVolume(const std::filesystem::path& here)
    {
        struct stat a {}, b {};
        // Usable only when both stat calls succeed and the device ids differ, so a move between
        // the two folders has to cross devices.
        usable = ::stat(here.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev;
    }
    ~OtherVolume() { std::filesystem::remove_all(path); }
};

TEST(Move, AcrossVolumesAndBack)
{
    // The probe only serves to learn which device the temporary folders are on.
    testing::TempDir probe;
    OtherVolume other(probe.path());
    if (!other.usable)
        GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
    // The storage folder is placed on the other volume, and Library removes it in its destructor.
    Library library(other.path / "Store");
    library.plain("A");
    // B is switched off, so the switched-off path is also crossed between volumes.
    library.parked("B");
    ASSERT_TRUE(move_folder_to_library(library.folders, "A", nullptr));
    ASSERT_TRUE(move_folder_to_library(library.folders, "B", nullptr));
    EXPECT_EQ(library.where("A"), "C=S D=- S=dir R=-");
    EXPECT_EQ(library.where("B"), "C=- D=- S=dir R=-");
    ASSERT_TRUE(move_folder_to_community(library.folders, "A", nullptr));
    ASSERT_TRUE(move_folder_to_community(library.folders, "B", nullptr));
    EXPECT_EQ(library.where("A"), "C=dir D=- S=- R=-");
    EXPECT_EQ(library.where("B"), "C=- D=dir S=- R=-");
    EXPECT_TRUE(library.leftovers("A").empty());
    EXPECT_TRUE(library.leftovers("B").empty());
}

// A copy that stops part way must leave the source, its placement and the work folders exactly as
// they were.
TEST(Move, DiskFullHalfWayLeavesTheSourceUntouched)
{
    for (Direction direction : { Direction::ToLibrary, Direction::ToCommunity }) {
        SCOPED_TRACE(direction == Direction::ToLibrary ? "in" : "back");
        Library library;
        // Each direction starts from the state that has something to move.
        testing::lay_out(library, direction == Direction::ToLibrary ? Start::Plain : Start::StoredOn);
        std::string before = library.where("A");
        auto source = direction == Direction::ToLibrary ? library.community / "A" : library.store / "A";
        auto snapshot = testing::snapshot_tree(source);
        // Let the first file through, then fill the disk on the second.
        testing::FaultyFileSystem fs;
        fs.error_code = ENOSPC;
        int copies = 0;
        // Counts copy_entry calls as they happen and marks the second one to fail, so one file is
        // already copied when the disk runs out.
        fs.before_call = [&](std::size_t number, const std::string& line) {
            if (line.starts_with("copy_entry ") && ++copies == 2)
                fs.fail_calls.insert(number);
        };
        auto result = move(direction, library.folders, nullptr, fs);
        EXPECT_EQ(testing::error_of(result), "\"A\" could not be moved: No space left on device (os error 28)");
        EXPECT_EQ(library.where("A"), before);
        // The source tree is compared entry by entry, not only by placement.
        EXPECT_EQ(testing::snapshot_tree(source), snapshot);
        // The partial copy at the destination must be gone as well.
        EXPECT_TRUE(library.leftovers("A").empty());
    }
}

// Fails each call of the move in turn, one run per call number, checking that the add-on is either
// moved fully or left where it was.
TEST(Move, EveryFailingCallLeavesTheAddonInItsOldPlace)
{
    struct Case {
        Start start;
        Direction direction;
        const char* after;
    };
    const Case cases[] = {
        { Start::Plain, Direction::ToLibrary, "C=S D=- S=dir R=-" },
        { Start::Parked, Direction::ToLibrary, "C=- D=- S=dir R=-" },
        { Start::StoredOn, Direction::ToCommunity, "C=dir D=- S=- R=-" },
        { Start::StoredOff, Direction::ToCommunity, "C=- D=dir S=- R=-" },
    };
    for (const Case& c : cases) {
        // No upper bound: the loop stops once the chosen call number is never reached.
        for (std::size_t call = 1;; ++call) {
            SCOPED_TRACE(::testing::Message() << c.after << " call " << call);
            Library library;
            testing::lay_out(library, c.start);
            std::string before = library.where("A");
            testing::FaultyFileSystem fs;
            fs.fail_calls = { call };
            auto result = move(c.direction, library.folders, nullptr, fs);
            // Success with fewer recorded calls than `call` means the fault never fired, so every
            // call has been tried.
            if (result && fs.calls.size() < call)
                break;
            // Making the existing work folder beside the Community folder fails only here; the
            // layout then falls back to one inside the Community folder, a case of its own.
            if (fs.calls[call - 1] == "create_folders " + library.work().string())
                continue;
            // The move succeeded despite the failed call, so the add-on must already be in its new
            // place.
            if (result) {
                EXPECT_EQ(library.where("A"), c.after);
                // A clean-up that failed at the end is finished by the next move.
                if (library.leftovers("A").empty())
                    continue;
            } else {
                // The failing call's line is streamed with the message so a failure points at the
                // exact step.
                EXPECT_EQ(library.where("A"), before) << fs.calls[call - 1];
                EXPECT_TRUE(library.leftovers("A").empty()) << fs.calls[call - 1];
            }
            // After a success, moving back again may rightly find nothing to move.
            auto again = move(c.direction, library.folders, nullptr);
            // After a failure the retry must succeed; after a success it may return an error,
            // since nothing is left to move.
            if (!result) {
                ASSERT_TRUE(again) << again.error().text;
            }
            // Either way the retry must end in the moved state with the work folders emptied.
            EXPECT_EQ(library.where("A"), c.after);
            EXPECT_TRUE(library.leftovers("A").empty());
        }
    }
}

TEST(Move, FailedUndoKeepsTheOnlyCopyAndTheNextMoveRecovers)
{
    Library library;
    library.plain("A");
    // Find the plan's calls in a clean run: the link is made last.
    std::size_t link_call = 0;
    {
        Library probe;
        probe.plain("A");
        testing::FaultyFileSystem fs;
        ASSERT_TRUE(move_folder_to_library(probe.folders, "A", nullptr, fs));
        for (std::size_t i = 0; i < fs.calls.size(); ++i) {
            // Keeps the last create_link call as a 1-based number, matching what fail_calls
            // expects.
            if (fs.calls[i].starts_with("create_link "))
                link_call = i + 1;
        }
        ASSERT_NE(link_call, 0u);
    }
    // The link fails; undoing puts the copy back into incoming, then putting the original back
    // from its backup fails too.
    testing::FaultyFileSystem fs;
    // Per the note above, link_call + 1 puts the copy back into incoming and link_call + 2
    // restores the original from its backup, which is the call made to fail.
    fs.fail_calls = { link_call, link_call + 2 };
    auto result = move_folder_to_library(library.folders, "A", nullptr, fs);
    ASSERT_FALSE(result);
    auto backup = library.work() / "backup" / "moved-A";
    // The error names the backup path, so the user can find the only remaining copy.
    EXPECT_NE(result.error().text.find(backup.string() + " was left in place"), std::string::npos) << result.error().text;
    EXPECT_TRUE(library.whole(backup));
    // At that point "A" is in none of the places where() looks; only the backup holds it.
    EXPECT_EQ(library.where("A"), "C=- D=- S=- R=-");

    // A plain retry finds the backup and completes the move.
    ASSERT_TRUE(move_folder_to_library(library.folders, "A", nullptr));
    EXPECT_EQ(library.where("A"), "C=S D=- S=dir R=-");
    EXPECT_TRUE(library.leftovers("A").empty());
}

TEST(Move, LeftoversAreDeletedOnlyWhileTheAddonIsWholeInPlace)
{
    // The add-on is in place: old copies in incoming and backup go.
    {
        Library library;
        library.plain("A");
        // These stale copies can go because the add-on is whole in Community when the move starts.
        Library::fill(library.store_work() / "incoming" / "A");
        Library::fill(library.work() / "backup" / "moved-A");
        ASSERT_TRUE(move_folder_to_library(library.folders, "A", nullptr));
        EXPECT_EQ(library.where("A"), "C=S D=- S=dir R=-");
        EXPECT_TRUE(library.leftovers("A").empty());
    }
    // Only a backup without a journal holds it (left by an older version): it may be the only
    // copy, so it is kept.
    {
        Library library;
        Library::fill(library.store_work() / "backup" / "moved-A");
        // A plain file named A in the storage folder is not an add-on, so the move finds nothing
        // to move.
        testing::write_text(library.store / "A", "a file in the way");
        auto result = move_folder_to_community(library.folders, "A", nullptr);
        auto backup = library.store_work() / "backup" / "moved-A";
        EXPECT_EQ(testing::error_of(result), "\"A\" was not found in the storage folder.");
        EXPECT_TRUE(library.whole(backup));
    }
    // Nothing to move while an incoming copy is kept: it stays, and the message says where.
    {
        Library library;
        // The stale copy sits in the Community work folder and is not removed; the error text
        // below names its path.
        auto incoming = library.work() / "incoming" / "A";
        Library::fill(incoming);
        EXPECT_EQ(testing::error_of(move_folder_to_community(library.folders, "A", nullptr)),
            "\"A\" was not found in the storage folder. A copy from an earlier move is kept in " + incoming.string() + ".");
        EXPECT_TRUE(library.whole(incoming));
    }
}

// A file that grows while it is copied must not push the progress past its end.
class GrowingFileSystem final : public testing::FaultyFileSystem {
public:
    // Reports 1000 extra bytes for every entry that copies, as if each file grew during its copy.
    std::expected<std::uint64_t, platform::OsError> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        auto copied = FaultyFileSystem::copy_entry(from, to);
        if (copied)
            *copied += 1000;
        return copied;
    }
};

// Inflated byte counts must be held at the total and never reported past it.
TEST(Move, ProgressNeverPassesTheTotal)
{
    Library library;
    library.plain("A");
    GrowingFileSystem fs;
    Reports reports;
    ASSERT_TRUE(move_folder_to_library(library.folders, "A", recorder(reports), fs));
    std::uint64_t total = fixture_size(library);
    for (const auto& [done, reported_total] : reports) {
        EXPECT_LE(done, total);
        EXPECT_EQ(reported_total, total);
    }
    EXPECT_EQ(reports.back(), std::make_pair(total, total));
    // The first entry alone already passes the total, so each of the six per-entry reports is held
    // at (total, total).
    EXPECT_EQ(std::count(reports.begin(), reports.end(), std::make_pair(total, total)), 6);
}

}  // namespace
}  // namespace skyloft::manage

namespace skyloft::manage {
namespace {

// Before, the backup of an add-on with a read-only sub-folder (copied from read-only media)
// could not be deleted after a move, and the next move failed for good with "File exists".
TEST(Move, AnAddonWithAReadOnlySubFolderMovesBackAndForth)
{
    // The sub folder made read-only below is sub/deep, inside the fixture add-on.
    testing::Library library;
    library.plain("A");
    ::chmod((library.community / "A" / "sub" / "deep").c_str(), 0555);
    // The moves run inside testing::in_child, which hands back a string that is compared below.
    std::string result = testing::in_child([&]() -> std::string {
        // A read-only folder only blocks deletion when the process cannot override file
        // permissions, so without dropping them the test would prove nothing.
        if (!testing::drop_file_overrides())
            return "no capabilities to drop";
        // Two round trips: a backup that could not be deleted in the first round would make the
        // second round fail.
        for (int round = 0; round < 2; ++round) {
            if (auto to = move_folder_to_library(library.folders, "A", nullptr); !to)
                return to.error().text;
            if (!library.leftovers("A").empty())
                return "left after moving to the storage folder: " + library.leftovers("A").front().string();
            if (auto back = move_folder_to_community(library.folders, "A", nullptr); !back)
                return back.error().text;
            if (!library.leftovers("A").empty())
                return "left after moving back: " + library.leftovers("A").front().string();
        }
        // Returned as text so the placement can be checked outside the child.
        return library.where("A");
    });
    // Skipped, not failed, when capabilities cannot be dropped in this environment.
    if (result == "no capabilities to drop")
        GTEST_SKIP() << result;
    EXPECT_EQ(result, "C=dir D=- S=- R=-");
}

}  // namespace
}  // namespace skyloft::manage
