// Each operation runs in a child process that is stopped before one of its changing calls and
// killed there with SIGKILL, for every call in turn. After each kill the add-on must be whole in
// exactly one place (old, new, or a work folder) and the next operation of the same kind must
// finish the job.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manage/move.h"
#include "manage/scenarios.h"
#include "manage/switch.h"
#include "manage/uninstall.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

enum class Operation { SwitchOff, SwitchOn, Uninstall, ToLibrary, ToCommunity };

std::string run(Operation operation, const layout::Folders& folders, platform::FileSystem& fs)
{
    switch (operation) {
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
};

// After a kill: never two visible copies, never a partial one, and when no place holds the
// add-on a work folder does (an uninstall may also have deleted it already).
void expect_in_exactly_one_place(const Library& library, const Scenario& scenario, const std::string& before)
{
    std::string now = library.where("A");
    EXPECT_EQ(count(now, "part"), 0u) << now;
    EXPECT_LE(count(now, "dir"), 1u) << now;
    if (count(before, "dir") == 1 && count(now, "dir") == 0 && scenario.operation != Operation::Uninstall) {
        bool kept = false;
        for (const auto& leftover : library.leftovers("A"))
            kept = kept || library.whole(leftover);
        EXPECT_TRUE(kept) << now;
    }
    if (scenario.start == Start::ExternalOn || scenario.start == Start::ExternalRecord) {
        EXPECT_TRUE(library.whole(library.elsewhere / "A"));
        // A switch keeps the link or its record (or both for a moment), leading to the files.
        if (scenario.operation != Operation::Uninstall) {
            EXPECT_TRUE(now.find("C=X") != std::string::npos || now.find("R=X") != std::string::npos) << now;
        }
    }
}

void expect_next_operation_recovers(const Library& library, const Scenario& scenario, const std::string& killed_state)
{
    std::string error = run(scenario.operation, library.folders, platform::local_file_system());
    // An operation killed after its last visible change may have nothing left to do.
    bool nothing_left = killed_state == scenario.after
        && (error == "\"A\" was not found." || error == "\"A\" was not found in the storage folder.");
    EXPECT_TRUE(error.empty() || nothing_left) << error;
    EXPECT_EQ(library.where("A"), scenario.after);
    EXPECT_TRUE(library.leftovers("A").empty());
}

void kill_at_every_call(const std::optional<std::filesystem::path>& storage)
{
    for (const Scenario& scenario : SCENARIOS) {
        std::size_t kills = 0;
        for (std::size_t stop_at = 1;; ++stop_at) {
            SCOPED_TRACE(::testing::Message() << scenario.label << ", killed before changing call " << stop_at);
            Library library(storage);
            testing::lay_out(library, scenario.start);
            std::string before = library.where("A");
            if (!run_and_kill(scenario.operation, library.folders, stop_at)) {
                EXPECT_EQ(library.where("A"), scenario.after);
                break;
            }
            ++kills;
            expect_in_exactly_one_place(library, scenario, before);
            std::string killed_state = library.where("A");
            expect_next_operation_recovers(library, scenario, killed_state);
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_GT(kills, 0u) << scenario.label;
    }
}

TEST(CrashSafety, KilledAtEveryStepOnOneVolume)
{
    kill_at_every_call(std::nullopt);
}

TEST(CrashSafety, KilledAtEveryStepAcrossTwoVolumes)
{
    testing::TempDir probe;
    struct stat here {}, there {};
    if (::stat(probe.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
    std::filesystem::path storage = std::filesystem::path("/dev/shm") / ("skyloft-crash-" + std::to_string(::getpid()));
    kill_at_every_call(storage / "Store");
    std::filesystem::remove_all(storage);
}

}  // namespace
}  // namespace skyloft::manage
