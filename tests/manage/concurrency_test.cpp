// Two operations on one add-on at once, in two threads of one process and in two processes
// (one of them the real skyloft-invoke). The first operation pauses at a chosen changing call of
// its file system; the second then either waits for it (seen in the system's lock table) or has
// already run. Both must succeed and leave the add-on whole in exactly one place.

#include <gtest/gtest.h>

#include <thread>

#include "common/json.h"
#include "install/place.h"
#include "layout/registry.h"
#include "manage/move.h"
#include "manage/scenarios.h"
#include "manage/uninstall.h"
#include "standin/standin_site.h"
#include "support/concurrency.h"

namespace skyloft::manage {
namespace {

namespace fs = std::filesystem;
using testing::Library;

// An add-on of many files, so that a copy can be paused in its middle.
void fill_many(const fs::path& folder)
{
    Library::fill(folder);
    for (int i = 0; i < 40; ++i)
        testing::write_text(folder / "many" / ("f" + std::to_string(i) + ".bin"), std::string(100, static_cast<char>('a' + i % 26)));
}

fs::path addon_lock(const Library& library, const std::string& key)
{
    return library.work() / "locks" / ("addon-" + key + ".lock");
}

// The files of the add-on as they were laid out, for comparing after both operations.
std::vector<std::string> snapshot(const fs::path& folder)
{
    return testing::snapshot_tree(folder);
}

std::string error_of(const Result<>& result)
{
    return result ? std::string() : result.error().text;
}

// skyloft-invoke in an environment of its own, the Community and storage folders approved.
struct Invoke {
    const Library& library;
    std::vector<std::string> extra_env;

    testing::Spawned start(const std::string& command, const json::Value& arguments, const std::string& tag) const
    {
        std::vector<std::string> env = {
            "HOME=" + (library.dir / "home").string(),
            "XDG_CONFIG_HOME=" + (library.dir / "config").string(),
            "XDG_STATE_HOME=" + (library.dir / "state").string(),
            "XDG_DATA_HOME=" + (library.dir / "data").string(),
            "PATH=/usr/bin:/bin",
        };
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return testing::spawn_process({ INVOKE_TOOL, "--approve", library.community.string(), "--approve", library.store.string(), command,
                                          json::to_compact(arguments) },
            env, library.dir / ("out-" + tag + ".txt"), library.dir / ("err-" + tag + ".txt"));
    }
};

// Waits until the process has ended or waits for the lock; true when it waits.
bool waits_for(const testing::Spawned& process, const fs::path& lock, int& code)
{
    bool ended = false;
    EXPECT_TRUE(testing::wait_until("the second process to end or to wait for " + lock.string(),
        [&] { return (ended = testing::process_ended(process.pid, code)) || testing::lock_has_waiter(lock); }));
    return !ended;
}

// What the first operation runs in a paused child: the add-on "A" of the library whose Community
// and storage folders are the arguments.
layout::Folders child_folders(const std::vector<std::string>& arguments)
{
    return layout::Folders { arguments.at(0), fs::path(arguments.at(1)) };
}

[[maybe_unused]] const bool MOVE_REGISTERED = testing::register_child_operation(
    "move A to the storage folder", [](const std::vector<std::string>& arguments, platform::FileSystem& fs) {
        return move_folder_to_library(child_folders(arguments), "A", nullptr, fs) ? 0 : 1;
    });
[[maybe_unused]] const bool UNINSTALL_REGISTERED = testing::register_child_operation(
    "uninstall A", [](const std::vector<std::string>& arguments, platform::FileSystem& fs) {
        return uninstall_folder(child_folders(arguments), "A", fs) ? 0 : 1;
    });

std::vector<std::string> child_arguments(const Library& library)
{
    return { library.community.string(), library.store.string() };
}

// The second process's exit code, once it has ended.
int exit_code(const testing::Spawned& process, int code, std::string_view what)
{
    if (process.pid > 0 && !testing::process_ended(process.pid, code))
        code = testing::wait_process(process.pid, what);
    return code;
}

TEST(TwoOperationsAtOnce, TwoMovesOfOneAddonInTwoThreads)
{
    Library library;
    fill_many(library.community / "A");
    auto before = snapshot(library.community / "A");
    testing::Gate gate;
    testing::PausingFileSystem paused("copy_entry ", 10, [&] { gate.arrive(); });
    Result<> first;
    std::jthread one([&] { first = move_folder_to_library(library.folders, "A", nullptr, paused); });
    ASSERT_TRUE(gate.wait_arrived());

    std::atomic<bool> second_done { false };
    Result<> second;
    std::jthread two([&] {
        second = move_folder_to_library(library.folders, "A", nullptr);
        second_done = true;
    });
    // The second move waits for the first (or, without a lock, runs to its end meanwhile).
    EXPECT_TRUE(testing::wait_until("the second move to end or to wait for the add-on's lock",
        [&] { return second_done.load() || testing::lock_has_waiter(addon_lock(library, "a")); }));
    EXPECT_FALSE(second_done.load()) << "the second move ran while the first was half-way";
    gate.open();
    one.join();
    two.join();
    EXPECT_EQ(error_of(first), "");
    EXPECT_EQ(error_of(second), "");
    EXPECT_TRUE(fs::is_symlink(library.community / "A"));
    EXPECT_EQ(snapshot(library.store / "A"), before);
    EXPECT_TRUE(library.leftovers("A").empty());
}

TEST(TwoOperationsAtOnce, TwoMovesOfOneAddonInTwoProcesses)
{
    Library library;
    fill_many(library.community / "A");
    auto before = snapshot(library.community / "A");
    testing::PausedChild first("move A to the storage folder", child_arguments(library), "copy_entry ", 10);
    ASSERT_TRUE(first.wait_paused());

    Invoke invoke { library, {} };
    auto second = invoke.start("move_to_library",
        json::Value { { "community", library.community.string() }, { "library", library.store.string() }, { "folders", json::Value::array({ "A" }) } },
        "move");
    ASSERT_GT(second.pid, 0);
    int code = -1;
    EXPECT_TRUE(waits_for(second, addon_lock(library, "a"), code)) << "the second move ran while the first was half-way";
    first.resume();
    EXPECT_EQ(first.wait(), 0);
    code = exit_code(second, code, "the second move's skyloft-invoke");
    EXPECT_EQ(code, 0) << testing::read_text(second.err);
    EXPECT_EQ(testing::read_text(second.out), "[{\"folder\":\"A\",\"error\":null}]\n");
    EXPECT_TRUE(fs::is_symlink(library.community / "A"));
    EXPECT_EQ(snapshot(library.store / "A"), before);
    EXPECT_TRUE(library.leftovers("A").empty());
}

// An install of a new version while a move of the add-on to the storage folder is half-way: the
// install waits, then replaces the moved add-on in its new place.
TEST(TwoOperationsAtOnce, AnInstallWaitsForAMoveInAnotherThread)
{
    Library library;
    fill_many(library.community / "A");
    fs::path staging = library.work() / "staging" / "9_0";
    Library::fill_new(staging / "A");
    testing::Gate gate;
    testing::PausingFileSystem paused("copy_entry ", 10, [&] { gate.arrive(); });
    Result<> moved;
    std::jthread one([&] { moved = move_folder_to_library(library.folders, "A", nullptr, paused); });
    ASSERT_TRUE(gate.wait_arrived());

    install::InstallJob job;
    job.replace_folders = { "A" };
    job.enabled = true;
    std::array<fs::path, 2> backups { library.work() / "backup" / "9_0", library.store_work() / "backup" / "9_0" };
    std::atomic<bool> install_done { false };
    std::expected<std::vector<std::string>, install::JobError> placed;
    std::jthread two([&] {
        placed = install::place_packages(job, library.folders, { { staging / "A", "A" } }, backups);
        install_done = true;
    });
    EXPECT_TRUE(testing::wait_until("the install to end or to wait for the add-on's lock",
        [&] { return install_done.load() || testing::lock_has_waiter(addon_lock(library, "a")); }));
    EXPECT_FALSE(install_done.load()) << "the install ran while the move was half-way";
    gate.open();
    one.join();
    two.join();
    EXPECT_EQ(error_of(moved), "");
    ASSERT_TRUE(placed) << placed.error().message();
    // The new version is where the move put the add-on: in the storage folder, switched on.
    EXPECT_EQ(library.where("A"), "C=S D=- S=new R=-");
}

// The same with two processes: the move pauses in a child, skyloft-invoke installs from the
// stand-in site; installed.json must then describe what is on disk.
TEST(TwoOperationsAtOnce, AnInstallWaitsForAMoveInAnotherProcess)
{
    Library library;
    fill_many(library.community / "A");
    auto started = testing::StandInSite::start();
    ASSERT_TRUE(started) << started.error();
    auto site = std::move(*started);
    Library::fill_new(library.dir / "source" / "A");
    fs::path archive = library.dir / "a.zip";
    ASSERT_EQ(std::system(("cd '" + (library.dir / "source").string() + "' && zip -q -r '" + archive.string() + "' A").c_str()), 0);
    testing::Reply file;
    file.body_file = archive;
    site->set("GET", "/files/a.zip", file);
    site->set("GET", "/api/v1/addon/5/download",
        testing::json_reply(R"({"url":")" + site->origin() + R"(/files/a.zip","version":"2.0","format":"zip"})"));

    testing::PausedChild mover("move A to the storage folder", child_arguments(library), "copy_entry ", 10);
    ASSERT_TRUE(mover.wait_paused());
    Invoke invoke { library, { "SKYLOFT_SITE_ORIGIN=" + site->origin(), "SKYLOFT_CA_FILE=" + site->ca_file().string(), "SKYLOFT_TOKEN=t-1" } };
    json::Value job = { { "addonId", 5 }, { "itemId", 0 }, { "communityPath", library.community.string() },
        { "libraryPath", library.store.string() }, { "replaceFolders", json::Value::array({ "A" }) }, { "enabled", true } };
    auto installer = invoke.start("install_from_site", json::Value { { "job", job } }, "install");
    ASSERT_GT(installer.pid, 0);
    int code = -1;
    EXPECT_TRUE(waits_for(installer, addon_lock(library, "a"), code)) << "the install ran while the move was half-way";
    mover.resume();
    EXPECT_EQ(mover.wait(), 0);
    code = exit_code(installer, code, "the install's skyloft-invoke");
    EXPECT_EQ(code, 0) << testing::read_text(installer.out) << testing::read_text(installer.err);
    EXPECT_EQ(library.where("A"), "C=S D=- S=new R=-");
    layout::Registry records = layout::load_registry(library.folders);
    ASSERT_EQ(records.entries.size(), 1u);
    EXPECT_EQ(records.entries[0].version, "2.0");
    EXPECT_TRUE(library.leftovers("A").empty());
}

// A sync while an uninstall of one of its folders, in another process, has taken the add-on out
// and is writing the records: the sync waits for that write, then adopts the other folder and
// records nothing of the uninstalled one.
TEST(TwoOperationsAtOnce, ASyncWaitsForTheRecordsOfAnUninstallInAnotherProcess)
{
    Library library;
    Library::fill(library.community / "A");
    Library::fill_new(library.community / "B");
    auto started = testing::StandInSite::start();
    ASSERT_TRUE(started) << started.error();
    auto site = std::move(*started);
    const std::string a_hash = *layout::layout_hash(library.community / "A");
    const std::string b_hash = *layout::layout_hash(library.community / "B");
    site->set("GET", "/api/v1/user/downloads?page=1&per_page=200",
        testing::json_reply(R"({"downloads":[{"file_id":1,"items":[{"item_id":0,"latest_version":"1","packages":[{"folder":"A","layout_hash":")" + a_hash
            + R"("}]}]},{"file_id":2,"items":[{"item_id":0,"latest_version":"2","packages":[{"folder":"B","layout_hash":")" + b_hash
            + R"("}]}]}],"meta":{"total_pages":1}})"));
    const fs::path records = library.work() / "installed.json";

    // Paused at its write of the records, which it makes holding their lock, with A taken out.
    testing::PausedChild uninstaller("uninstall A", child_arguments(library), "write_file " + records.string(), 1);
    ASSERT_TRUE(uninstaller.wait_paused());
    Invoke invoke { library, { "SKYLOFT_SITE_ORIGIN=" + site->origin(), "SKYLOFT_CA_FILE=" + site->ca_file().string(), "SKYLOFT_TOKEN=t-1" } };
    auto sync = invoke.start("sync_addons", json::Value { { "community", library.community.string() }, { "library", library.store.string() } }, "sync");
    ASSERT_GT(sync.pid, 0);
    int code = -1;
    fs::path records_lock = records;
    records_lock += ".lock";
    EXPECT_TRUE(waits_for(sync, records_lock, code)) << "the sync wrote the records while the uninstall was writing them";
    uninstaller.resume();
    EXPECT_EQ(uninstaller.wait(), 0);
    code = exit_code(sync, code, "the sync's skyloft-invoke");
    ASSERT_EQ(code, 0) << testing::read_text(sync.out) << testing::read_text(sync.err);

    EXPECT_EQ(library.where("A"), "C=- D=- S=- R=-");
    layout::Registry now = layout::load_registry(library.folders);
    ASSERT_EQ(now.entries.size(), 1u) << layout::serialize_registry(now);
    EXPECT_EQ(now.entries[0].folders, std::vector<std::string> { "B" });
    EXPECT_EQ(now.entries[0].file_id, 2u);
    auto answer = json::parse(testing::read_text(sync.out));
    ASSERT_TRUE(answer);
    ASSERT_EQ((*answer)["installed"].size(), 1u);
    EXPECT_EQ((*answer)["installed"][0]["folder"], "B");
    EXPECT_EQ((*answer)["installed"][0]["fileId"], 2);
    EXPECT_TRUE(library.leftovers("A").empty());
}

}  // namespace
}  // namespace skyloft::manage
