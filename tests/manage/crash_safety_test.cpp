// Each operation runs in a child process that is stopped before one of its changing calls and
// killed there with SIGKILL, for every call in turn. After each kill the add-on must be whole in
// exactly one place (old, new, or a work folder), and then every operation (the same one, each
// other one, and a scan) must see the add-on as if the killed operation had either not started
// or ended: its answer and the add-on's place are those it gives in one of those two states,
// and no copy is left in the work folders.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install/place.h"
#include "layout/scan.h"
#include "manage/move.h"
#include "manage/scenarios.h"
#include "manage/switch.h"
#include "manage/uninstall.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

enum class Operation { SwitchOff, SwitchOn, Uninstall, ToLibrary, ToCommunity, Install, Scan };

constexpr Operation EVERY_OPERATION[] = { Operation::SwitchOff, Operation::SwitchOn, Operation::Uninstall, Operation::ToLibrary,
    Operation::ToCommunity, Operation::Install, Operation::Scan };

std::filesystem::path work_of(const layout::Folders& folders)
{
    return folders.community.parent_path() / ".skyl-manager";
}

// An install of the newer version of A over whatever A is, as the job entry runs placement: the
// unpacked package waits in staging, and after placement the backups and the journal go.
std::string install(const layout::Folders& folders, platform::FileSystem& fs)
{
    // Staging lies beside the destination, as the job entry chooses it: in the storage side.
    // As the job entry does, a placement of this job cut short is settled before unpacking.
    std::filesystem::path staging = *folders.library / ".skyl-manager" / "staging" / "1_0";
    std::array<std::filesystem::path, 2> backups { work_of(folders) / "backup" / "1_0", *folders.library / ".skyl-manager" / "backup" / "1_0" };
    install::settle_earlier_placement(folders, backups[0], fs);
    if (!std::filesystem::exists(staging / "A"))
        Library::fill_new(staging / "A");
    install::InstallJob job;
    job.replace_folders = { "A" };
    job.enabled = true;
    auto placed = install::place_packages(job, folders, { { staging / "A", "A" } }, backups, fs);
    if (!placed)
        return placed.error().message();
    (void)fs.remove_tree(backups[0]);
    (void)fs.remove_tree(backups[1]);
    if (auto journal = install::placement_journal(folders, backups[0], fs))
        (void)fs.remove_tree(*journal);
    (void)fs.remove_tree(staging);
    return "";
}

// What a scan says of A: how many rows, where and whether switched on.
std::string scan(const layout::Folders& folders, platform::FileSystem& fs)
{
    auto rows = layout::scan_folders(folders, fs);
    if (!rows)
        return rows.error().text;
    std::string summary = "rows:";
    for (const auto& row : *rows)
        summary += " " + row.folder + "@" + row.location + (row.enabled ? "+on" : "+off");
    return summary;
}

std::string run(Operation operation, const layout::Folders& folders, platform::FileSystem& fs)
{
    switch (operation) {
    case Operation::Install:
        return install(folders, fs);
    case Operation::Scan:
        return scan(folders, fs);
    case Operation::SwitchOff:
        return testing::error_of(apply_state(folders, "A", Switch::Off, fs));
    case Operation::SwitchOn:
        return testing::error_of(apply_state(folders, "A", Switch::On, fs));
    case Operation::Uninstall:
        return testing::error_of(uninstall_folder(folders, "A", fs));
    case Operation::ToLibrary:
        return testing::error_of(move_folder_to_library(folders, "A", nullptr, fs));
    case Operation::ToCommunity:
        return testing::error_of(move_folder_to_community(folders, "A", nullptr, fs));
    }
    return "unknown operation";
}

// Runs the operation in a child that pauses before changing call `stop_at`, and kills it there.
// True when it was killed; false when it finished before reaching that call.
bool run_and_kill(Operation operation, const layout::Folders& folders, std::size_t stop_at)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        testing::FaultyFileSystem fs;
        fs.before_call = [&](std::size_t number, const std::string&) {
            if (number != stop_at)
                return;
            char stopped = 's';
            (void)!::write(pipe_ends[1], &stopped, 1);
            for (;;)
                ::pause();
        };
        std::string error = run(operation, folders, fs);
        ::_exit(error.empty() ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    char stopped = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipe_ends[0], &stopped, 1);
    } while (got < 0 && errno == EINTR);
    ::close(pipe_ends[0]);
    if (got == 1)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got == 1) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the operation failed without a kill";
    return false;
}

std::size_t count(const std::string& text, const std::string& word)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++found;
    return found;
}

struct Scenario {
    const char* label;
    Operation operation;
    Start start;
    const char* after;
};

const Scenario SCENARIOS[] = {
    { "switch off a plain folder", Operation::SwitchOff, Start::Plain, "C=- D=dir S=- R=-" },
    { "switch on a parked folder", Operation::SwitchOn, Start::Parked, "C=dir D=- S=- R=-" },
    { "switch off a storage add-on", Operation::SwitchOff, Start::StoredOn, "C=- D=- S=dir R=-" },
    { "switch on a storage add-on", Operation::SwitchOn, Start::StoredOff, "C=S D=- S=dir R=-" },
    { "switch off an external link", Operation::SwitchOff, Start::ExternalOn, "C=- D=- S=- R=X" },
    { "switch on an external record", Operation::SwitchOn, Start::ExternalRecord, "C=X D=- S=- R=-" },
    { "uninstall a plain folder", Operation::Uninstall, Start::Plain, "C=- D=- S=- R=-" },
    { "uninstall a parked folder", Operation::Uninstall, Start::Parked, "C=- D=- S=- R=-" },
    { "uninstall a switched-on storage add-on", Operation::Uninstall, Start::StoredOn, "C=- D=- S=- R=-" },
    { "uninstall a switched-off storage add-on", Operation::Uninstall, Start::StoredOff, "C=- D=- S=- R=-" },
    { "uninstall an external link", Operation::Uninstall, Start::ExternalOn, "C=- D=- S=- R=-" },
    { "move a switched-on add-on to storage", Operation::ToLibrary, Start::Plain, "C=S D=- S=dir R=-" },
    { "move a switched-off add-on to storage", Operation::ToLibrary, Start::Parked, "C=- D=- S=dir R=-" },
    { "move a switched-on add-on back", Operation::ToCommunity, Start::StoredOn, "C=dir D=- S=- R=-" },
    { "move a switched-off add-on back", Operation::ToCommunity, Start::StoredOff, "C=- D=dir S=- R=-" },
    { "install over a plain folder", Operation::Install, Start::Plain, "C=S D=- S=new R=-" },
    { "install over a parked folder", Operation::Install, Start::Parked, "C=S D=- S=new R=-" },
    { "install over a switched-on storage add-on", Operation::Install, Start::StoredOn, "C=S D=- S=new R=-" },
    { "install over an external link", Operation::Install, Start::ExternalOn, "C=X D=- S=- R=-" },
};

// After a kill: never two visible copies, never a partial one, and when no place holds the
// add-on a work folder does (an uninstall may also have deleted it already).
void expect_in_exactly_one_place(const Library& library, const Scenario& scenario, const std::string& before)
{
    std::string now = library.where("A");
    EXPECT_EQ(count(now, "part"), 0u) << now;
    EXPECT_LE(count(now, "dir") + count(now, "new"), 1u) << now;
    if (count(before, "dir") == 1 && count(now, "dir") + count(now, "new") == 0 && scenario.operation != Operation::Uninstall) {
        // Kept whole in a work folder: a move's backup, or an install's (under active/A, ...).
        bool kept = false;
        for (const auto& leftover : library.leftovers("A")) {
            kept = kept || library.whole(leftover);
            for (const char* sub : { "active", "parked", "library", "external" })
                kept = kept || library.whole(leftover / sub / "A");
        }
        EXPECT_TRUE(kept) << now;
    }
    if ((scenario.start == Start::ExternalOn || scenario.start == Start::ExternalRecord) && scenario.operation != Operation::Install) {
        EXPECT_TRUE(library.whole(library.elsewhere / "A"));
        // A switch keeps the link or its record (or both for a moment), leading to the files.
        if (scenario.operation != Operation::Uninstall) {
            EXPECT_TRUE(now.find("C=X") != std::string::npos || now.find("R=X") != std::string::npos) << now;
        }
    }
}

// The answer of `next` and where A is afterwards, with the work folders' leftovers counted.
std::string outcome(const Library& library, Operation next)
{
    std::string answer = run(next, library.folders, platform::local_file_system());
    return answer + " | " + library.where("A") + " | leftovers " + std::to_string(library.leftovers("A").size());
}

// What `next` gives when the scenario's operation has not started, and when it has ended.
std::pair<std::string, std::string> references(const std::optional<std::filesystem::path>& storage, const Scenario& scenario, Operation next)
{
    Library before(storage);
    testing::lay_out(before, scenario.start);
    std::string not_started = outcome(before, next);
    Library after(storage);
    testing::lay_out(after, scenario.start);
    EXPECT_EQ(run(scenario.operation, after.folders, platform::local_file_system()), "") << scenario.label;
    EXPECT_EQ(after.where("A"), scenario.after) << scenario.label;
    std::string ended = outcome(after, next);
    return { not_started, ended };
}

// What a kill left, as far as recovery can tell states apart: where A is, what the work folders
// hold by name, and the records. Kills before calls that change nothing the recovery looks at
// (a folder made that was there, one more file of a copy) leave states alike; each kind is
// followed by every operation once.
std::string signature(const Library& library)
{
    std::string text = library.where("A");
    for (const auto& leftover : library.leftovers("A"))
        text += " " + leftover.lexically_relative(library.dir.path()).string();
    return text;
}

// The changing calls to kill before, one per kind of state the kills leave.
std::vector<std::size_t> distinct_kill_points(const std::optional<std::filesystem::path>& storage, const Scenario& scenario)
{
    std::vector<std::size_t> points;
    std::vector<std::string> seen;
    for (std::size_t stop_at = 1;; ++stop_at) {
        SCOPED_TRACE(::testing::Message() << scenario.label << ", killed before changing call " << stop_at);
        Library library(storage);
        testing::lay_out(library, scenario.start);
        std::string before = library.where("A");
        if (!run_and_kill(scenario.operation, library.folders, stop_at)) {
            EXPECT_EQ(library.where("A"), scenario.after);
            break;
        }
        expect_in_exactly_one_place(library, scenario, before);
        std::string state = signature(library);
        if (std::ranges::find(seen, state) == seen.end()) {
            seen.push_back(state);
            points.push_back(stop_at);
        }
    }
    EXPECT_FALSE(points.empty()) << scenario.label;
    return points;
}

void kill_and_follow(const std::optional<std::filesystem::path>& storage, const Scenario& scenario, const std::vector<Operation>& nexts)
{
    // An install puts the external copy's backup in the storage side's work folder here (the
    // job entry would use one beside the copy), which another volume cannot take.
    if (storage && scenario.operation == Operation::Install && scenario.start == Start::ExternalOn)
        return;
    const auto points = distinct_kill_points(storage, scenario);
    for (Operation next : nexts) {
        auto [not_started, ended] = references(storage, scenario, next);
        for (std::size_t stop_at : points) {
            SCOPED_TRACE(::testing::Message() << scenario.label << ", killed before changing call " << stop_at << ", then operation "
                                              << static_cast<int>(next));
            Library library(storage);
            testing::lay_out(library, scenario.start);
            ASSERT_TRUE(run_and_kill(scenario.operation, library.folders, stop_at));
            std::string got = outcome(library, next);
            EXPECT_TRUE(got == not_started || got == ended) << got << "\n  not started: " << not_started << "\n  ended: " << ended;
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

class CrashSafety : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashSafety, KilledAtEveryStepThenEveryOperationOnOneVolume)
{
    kill_and_follow(std::nullopt, SCENARIOS[GetParam()], { std::begin(EVERY_OPERATION), std::end(EVERY_OPERATION) });
}

TEST_P(CrashSafety, KilledAtEveryStepThenTheSameOperationAcrossTwoVolumes)
{
    testing::TempDir probe;
    struct stat here {}, there {};
    if (::stat(probe.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
    std::filesystem::path storage = std::filesystem::path("/dev/shm") / ("skyloft-crash-" + std::to_string(::getpid()));
    const Scenario& scenario = SCENARIOS[GetParam()];
    kill_and_follow(storage / "Store", scenario, { scenario.operation });
    std::filesystem::remove_all(storage);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashSafety, ::testing::Range<std::size_t>(0, std::size(SCENARIOS)));

}  // namespace
}  // namespace skyloft::manage
