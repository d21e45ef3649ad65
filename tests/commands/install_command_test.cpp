/*
 * Drives install_from_site and cancel_install through a Dispatcher built by build_command_table,
 * against a StandInSite that serves a download record and a stored ZIP of package A holding a 1
 * MiB file. The fixture approves only the Community folder, stores a token in a memory credential
 * store and points the site config at the StandInSite's origin and CA file. call sends one command
 * and drains MainQueue until its reply arrives, formatted as ok or err plus compact JSON.
 * EventShell records each event and can run a hook on it, which the cancel test uses to cancel
 * from inside a progress event. Each test then checks the reply, the events, the site's requests
 * and that Cancels is empty again.
 */
#include "main/commands/install_command.h"

#include <gtest/gtest.h>

#include "support/process_log.h"

#include <cstdlib>

#include "guard/approved_folders.h"
#include "log/log.h"
#include "platform/credential_store.h"
#include "standin/standin_site.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"
#include "install/test_names.h"

namespace skyloft::commands {
namespace {

using namespace skyloft::install::test_names;
using skyloft::testing::Reply;  // the stand-in site's, not the command layer's

class EventShell final : public Shell {
public:
    std::vector<std::string> delivered;
    std::function<void(std::string_view)> on_event;

    void deliver_event(std::string_view event, const std::string& payload) override
    {
        delivered.push_back(std::string(event) + " " + payload);
        // The hook runs after the event is recorded, on whichever thread calls deliver_event.
        if (on_event)
            on_event(event);
    }
    Result<> open_folder(const fs::path&) override { return {}; }
    // Reports that no folder was chosen.
    Result<std::optional<std::string>> pick_folder(std::string_view) override { return std::optional<std::string>(); }
    void request_exit(int) override {}
};

// The command table with a stand-in site that serves a ZIP of package "A".
class InstallCommand : public ::testing::Test {
protected:
    // approved and context are declared after dir, app, cancels and credentials, which their
    // initializers use; members are initialized in declaration order, not in the order written
    // here.
    InstallCommand()
        : approved(guard::load_approved_folders(dir / "data", std::nullopt))
        , context { app, cancels, *approved, Paths { dir / "data" }, site::SiteContext { site::SiteConfig {}, &credentials } }
    {
        (void)skyloft::testing::process_log_folder();
        auto started = skyloft::testing::StandInSite::start();
        // GTest's ASSERT macros cannot be used in a constructor, so a failed start is only
        // recorded here.
        EXPECT_TRUE(started);
        standin = std::move(*started);
        // Requests from the commands go to the StandInSite's origin and trust its CA file.
        context.site.config.site_origin = standin->origin();
        context.site.config.extra_ca_file = standin->ca_file();
        EXPECT_TRUE(credentials.write("tok"));
        fs::create_directories(community);
        // Only this folder is approved; the refusal test uses a sibling folder that is not.
        EXPECT_TRUE(guard::approve_chosen(*approved, community.string()));

        // A file of 1 << 20 = 1048576 bytes, the size the install test checks after unpacking.
        skyloft::testing::make_package(dir / "src/A", "A", "big.bin=" + std::string(1 << 20, 'x'));
        // zip -0 stores without compression; the command needs a POSIX shell and zip on the PATH,
        // and a nonzero exit fails the test.
        std::string command = "cd '" + (dir / "src").string() + "' && zip -q -r -0 '" + archive.string() + "' A";
        EXPECT_EQ(std::system(command.c_str()), 0);
        // The download record points at the second route on the same site, with format zip.
        standin->set("GET", "/api/v1/addon/5/download",
            skyloft::testing::json_reply(R"({"url":")" + standin->origin() + R"(/files/a.zip","format":"zip"})"));
        file.body_file = archive;
        standin->set("GET", "/files/a.zip", file);
        // Built only after context's site config has been filled in above.
        dispatcher = std::make_unique<Dispatcher>(build_command_table(context), queue, runtime, blocking);
    }

    std::string job(const std::string& community_path, const json::Value& library = nullptr)
    {
        // addonId 5 and itemId 0 make the id "5:0" seen in the progress events and used by
        // cancel_install; libraryPath defaults to null.
        json::Value job = { { "addonId", 5 }, { "itemId", 0 }, { "communityPath", community_path }, { "libraryPath", library } };
        return json::to_compact(json::Value { { "job", job } });
    }

    std::string call(std::string_view name, std::string_view args_json)
    {
        std::optional<std::string> answer;
        bool handled = dispatcher->invoke(name, json::parse(args_json).value(), [&](Answer a) {
            answer = (a ? "ok " : "err ") + json::to_compact(a ? *a : a.error());
        });
        // invoke returns false for an unknown name and then sends no reply, so waiting would never
        // end.
        if (!handled)
            return "unhandled";
        // Polls every 20 ms; the reply lambda sets answer only while the queue is run.
        while (!answer) {
            queue.wait_for(std::chrono::milliseconds(20));
            queue.run_pending();
        }
        return *answer;
    }

    TempDir dir;
    fs::path community = dir / "sim/Community";
    fs::path archive = dir / "a.zip";
    Reply file;
    std::unique_ptr<skyloft::testing::StandInSite> standin;
    MainQueue queue;
    EventShell shell;
    AppHandle app { shell, queue };
    Cancels cancels;
    platform::MemoryCredentialStore credentials;
    std::unique_ptr<guard::ApprovedFolders> approved;
    CommandContext context;
    WorkerPool runtime { 2 };
    WorkerPool blocking { 4 };
    // Declared last so it is destroyed first, before the pools and context it was given.
    std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(InstallCommand, RefusalsComeBeforeAnyWorkAndRegisterNothing)
{
    const std::string other = (dir / "Other").string();
    fs::create_directories(other);
    // The tail of the refusal text that follows the folder path.
    const std::string refused = " is not a folder that was found on this PC or chosen in the settings. Choose it again under Settings.";
    struct Case {
        std::string args;
        std::string answer;
    };
    // Two malformed argument sets, a Community path that is not approved, and an approved
    // Community path with an unapproved library path padded by spaces; the last answer names the
    // path without the spaces, so it is trimmed before the check.
    const Case cases[] = {
        { "{}", "err \"invalid args `job` for command `install_from_site`: command install_from_site missing required key job\"" },
        { R"({"job":{"communityPath":"x"}})", "err \"invalid args `job` for command `install_from_site`: missing field `addonId`\"" },
        { job(other), R"(err {"kind":"other","message":")" + other + refused + R"(","resetAt":null,"retryAfter":null})" },
        { job(community.string(), "  " + other + " "), R"(err {"kind":"other","message":")" + other + refused + R"(","resetAt":null,"retryAfter":null})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("install_from_site", c.args), c.answer);
        // The refusal comes before any install is registered, so nothing is left in Cancels.
        EXPECT_TRUE(cancels.empty());
    }
    // No case sent a request to the site or an event to the shell.
    EXPECT_TRUE(standin->requests().empty());
    EXPECT_TRUE(shell.delivered.empty());
}

TEST_F(InstallCommand, AnInstallSendsItsProgressBeforeItsAnswerAndUnregisters)
{
    // A library path of only spaces is accepted as no library.
    EXPECT_EQ(call("install_from_site", job(community.string(), "   ")),
        R"(ok {"addonId":5,"itemId":0,"folders":["A"],"version":"","rateLimit":null})");
    EXPECT_TRUE(cancels.empty());
    ASSERT_FALSE(shell.delivered.empty());
    const auto size = std::to_string(fs::file_size(archive));
    // The first event is the download at zero bytes with the archive's size as total; the last is
    // the installing phase with a null total.
    EXPECT_EQ(shell.delivered.front(), R"(install-progress {"id":"5:0","phase":"downloading","done":0,"total":)" + size + R"(,"attempt":1})");
    EXPECT_EQ(shell.delivered.back(), R"(install-progress {"id":"5:0","phase":"installing","done":0,"total":null,"attempt":1})");
    EXPECT_EQ(read_text(community / "A/big.bin").size(), 1u << 20);
}

TEST_F(InstallCommand, CancelInstallDuringTheDownloadAnswersCancelled)
{
    // The body pauses after its first bytes; the first progress event cancels the job, which
    // sees the flag before the next piece.
    file.stall_at = 4096;
    // Holds the body for two seconds after 4096 bytes, giving the cancel time to land before the
    // download ends.
    file.stall_after_bytes = std::chrono::milliseconds(2000);
    standin->set("GET", "/files/a.zip", file);
    // Each delivered event calls cancel_install for id 5:0, the addonId:itemId of the job.
    shell.on_event = [this](std::string_view) {
        dispatcher->invoke("cancel_install", json::Value { { "id", "5:0" } }, [](Answer) {});
    };
    // Taken before the install, to show afterwards that the cancelled job left Community as it
    // was.
    const auto before = skyloft::testing::snapshot_tree(community);
    EXPECT_EQ(call("install_from_site", job(community.string())),
        R"(err {"kind":"cancelled","message":"cancelled","resetAt":null,"retryAfter":null})");
    EXPECT_TRUE(cancels.empty());
    EXPECT_EQ(skyloft::testing::snapshot_tree(community), before);
}

}  // namespace
}  // namespace skyloft::commands
