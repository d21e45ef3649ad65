#include "main/commands/command_table.h"

#include <gtest/gtest.h>
#include <regex>

#include "commands/recording_shell.h"
#include "common/json.h"
#include "guard/approved_folders.h"
#include "log/log.h"
#include "support/packages.h"
#include "support/process_log.h"
#include "support/scoped_env.h"
#include "standin/standin_site.h"
#include "platform/credential_store.h"
#include "support/temp_dir.h"

namespace skyloft::commands {
namespace {

using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

using skyloft::testing::process_log_folder;

std::string log_text()
{
    return skyloft::testing::process_log_text();
}

// Records each shell call instead of acting on it. pick_folder returns picked unchanged, so a test
// sets it to no folder, a path or an error before each pick.
class PickingShell final : public Shell {
public:
    std::vector<std::string> delivered;
    std::vector<std::string> opened;
    std::vector<int> exits;
    Result<std::optional<std::string>> picked = std::optional<std::string>();

    void deliver_event(std::string_view event, const std::string& payload) override
    {
        delivered.push_back(std::string(event) + " " + payload);
    }
    Result<> open_folder(const std::filesystem::path& folder) override
    {
        opened.push_back(folder.string());
        return {};
    }
    Result<std::optional<std::string>> pick_folder(std::string_view) override { return picked; }
    void request_exit(int code) override { exits.push_back(code); }
};

class CommandTable : public ::testing::Test {
protected:
    // These initializers follow member declaration order. dir exists before approved loads from
    // dir/"data", approved before context takes a reference to it, and context, runtime and
    // blocking before dispatcher is built from them.
    CommandTable()
        : approved(guard::load_approved_folders(dir / "data", std::nullopt))
        , context { app, cancels, *approved, Paths { dir / "data" }, site::SiteContext { site::SiteConfig {}, &credentials } }
        , dispatcher(build_command_table(context), queue, runtime, blocking)
    {
        (void)process_log_folder();
        // Community is created and approved as a chosen folder, so commands naming it pass the
        // guard while other folders are refused.
        std::filesystem::create_directories(community);
        EXPECT_TRUE(guard::approve_chosen(*approved, community.string()));
    }

    // Invokes a command and waits for its answer: "ok {json}" or "err {json}".
    std::string call(std::string_view name, std::string_view args_json)
    {
        std::optional<std::string> answer;
        // The callback runs inside invoke for main-thread commands, or later from the queue for
        // tasks. handled is false when no command has that name. Successes are rendered with
        // answer_text and errors as compact JSON, so a text error appears as a quoted string and a
        // command error as an object.
        bool handled = dispatcher.invoke(name, json::parse(args_json).value(), [&](Answer a) {
            answer = a ? "ok " + answer_text(*a) : "err " + json::to_compact(a.error());
        });
        if (!handled)
            return "unhandled";
        // Waits in 20 ms steps and runs queued work until the answer is set. A command that never
        // answers would hang the test here.
        while (!answer) {
            queue.wait_for(std::chrono::milliseconds(20));
            queue.run_pending();
        }
        return *answer;
    }

    // Builds a compact JSON object from pairs. A repeated key keeps its last value, because each
    // assignment overwrites.
    std::string args(std::initializer_list<std::pair<std::string, json::Value>> members)
    {
        json::Value object = json::Value::object();
        for (const auto& [key, value] : members)
            object[key] = value;
        return json::to_compact(object);
    }

    TempDir dir;
    std::filesystem::path community = dir / "Community";
    MainQueue queue;
    PickingShell shell;
    AppHandle app { shell, queue };
    Cancels cancels;
    platform::MemoryCredentialStore credentials;
    std::unique_ptr<guard::ApprovedFolders> approved;
    CommandContext context;
    WorkerPool runtime { 2 };
    WorkerPool blocking { 4 };
    Dispatcher dispatcher;
};

// The exact text the folder guard answers for a folder that is not approved.
std::string refusal(const std::string& folder)
{
    return "err \"" + folder + " is not a folder that was found on this PC or chosen in the settings. Choose it again under Settings.\"";
}

TEST_F(CommandTable, ArgumentsAndTheFolderGuardComeBeforeAnyWork)
{
    std::string c = community.string();
    std::string other = (dir / "Other").string();
    std::filesystem::create_directories(other);
    struct Case {
        std::string command;
        std::string args;
        std::string answer;
    };
    // Arguments are read before the guard runs. The library text is trimmed before it is checked,
    // so "  other\t" is refused as other, and an all-blank library passes with ok null. A folder
    // name containing ".." is rejected. cancel_install answers ok null for an id with nothing
    // running. An unknown name such as sync_addon gets no answer at all.
    const Case cases[] = {
        { "check_library", args({ { "community", c } }),
            "err \"invalid args `library` for command `check_library`: command check_library missing required key library\"" },
        { "check_library", args({ { "community", c }, { "library", nullptr } }),
            "err \"invalid args `library` for command `check_library`: invalid type: null, expected a string\"" },
        { "check_library", args({ { "community", other }, { "library", "" } }), refusal(other) },
        { "check_library", args({ { "community", c }, { "library", "  " + other + "\t" } }), refusal(other) },
        { "check_library", args({ { "community", c }, { "library", "   " } }), "ok null" },
        { "folders_stamp", args({ { "community", other } }), refusal(other) },
        { "scan_community", args({ { "path", other }, { "library", nullptr } }), refusal(other) },
        { "verify_addons", args({ { "community", c }, { "library", other } }), refusal(other) },
        { "choose_file", args({ { "community", c }, { "folder", "a" }, { "fileId", -1 }, { "itemId", 0 } }),
            "err \"invalid args `fileId` for command `choose_file`: invalid value: integer `-1`, expected u64\"" },
        { "choose_file", args({ { "community", other }, { "folder", "a" }, { "fileId", 1 }, { "itemId", 0 } }), refusal(other) },
        { "choose_file", args({ { "community", c }, { "folder", "../escape" }, { "fileId", 1 }, { "itemId", 0 } }),
            "err \"invalid folder name \\\"../escape\\\"\"" },
        { "log_message", args({ { "level", "info" } }),
            "err \"invalid args `message` for command `log_message`: command log_message missing required key message\"" },
        { "open_folder", args({ { "path", (dir / "missing").string() } }), "err \"" + (dir / "missing").string() + " does not exist.\"" },
        { "cancel_install", args({ { "id", 5 } }),
            "err \"invalid args `id` for command `cancel_install`: invalid type: integer `5`, expected a string\"" },
        { "cancel_install", args({ { "id", "never:1" } }), "ok null" },
        { "sync_addon", "{}", "unhandled" },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.command + " " + item.args);
        EXPECT_EQ(call(item.command, item.args), item.answer);
    }
    // Nothing was written by the refused or unreadable calls.
    EXPECT_FALSE(std::filesystem::exists(dir / ".skyl-manager"));
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(CommandTable, TheThirtyTwoCommandsWithTheirThreadAndErrorForm)
{
    // The page and the back end read the same list, so neither can name a command the other lacks.
    struct Expected {
        std::string name;
        Runs runs;
        ErrorForm errors;
    };
    // Each list entry maps "main" to Runs::Main and any other runs value to Task, and
    // "command-error" to CommandError and any other errors value to Text.
    auto list = json::parse(read_text(COMMAND_LIST_FILE));
    ASSERT_TRUE(list.has_value());
    std::vector<Expected> expected;
    for (const auto& entry : *list) {
        expected.push_back({ entry.at("name").get<std::string>(), entry.at("runs") == "main" ? Runs::Main : Runs::Task,
            entry.at("errors") == "command-error" ? ErrorForm::CommandError : ErrorForm::Text });
    }
    // Both counts are fixed, and every listed name must appear in the table with the same thread
    // and error form. A command added on only one side fails here.
    EXPECT_EQ(expected.size(), 32u);
    auto commands = build_command_table(context);
    ASSERT_EQ(commands.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        auto it = std::find_if(commands.begin(), commands.end(), [&](const CommandSpec& spec) { return spec.name == e.name; });
        ASSERT_NE(it, commands.end());
        EXPECT_EQ(it->runs, e.runs);
        EXPECT_EQ(it->errors, e.errors);
    }
}

TEST_F(CommandTable, MainCommandsAnswerInsideTheCallAndTasksLater)
{
    bool answered = false;
    // load_state runs on the main thread and answers before invoke returns. running_sims is a task
    // whose answer arrives only after the queue is pumped.
    dispatcher.invoke("load_state", json::Value::object(), [&](Answer) { answered = true; });
    EXPECT_TRUE(answered);
    answered = false;
    dispatcher.invoke("running_sims", json::Value::object(), [&](Answer) { answered = true; });
    EXPECT_FALSE(answered);
    while (!answered) {
        queue.wait_for(std::chrono::milliseconds(20));
        queue.run_pending();
    }
}

TEST_F(CommandTable, ChooseFileRecordsTheFolder)
{
    // With a null library, choosing a file must leave a record naming the folder and file id 42 in
    // dir/.skyl-manager/installed.json.
    EXPECT_EQ(call("choose_file", args({ { "community", community.string() }, { "library", nullptr }, { "folder", "coastal-skimmer" },
                                      { "fileId", 42 }, { "itemId", 7 } })),
        "ok null");
    std::string records = read_text(dir / ".skyl-manager" / "installed.json");
    EXPECT_NE(records.find("\"coastal-skimmer\""), std::string::npos) << records;
    EXPECT_NE(records.find("42"), std::string::npos) << records;
}

TEST_F(CommandTable, SettingsDocumentRoundTrip)
{
    // Before any save, load_state answers null. Saved text comes back as a JSON string, not
    // parsed. A non-object such as "[1,2]" is refused and logged as ERROR, and the stored settings
    // stay unchanged.
    EXPECT_EQ(call("load_state", "{}"), "ok null");
    EXPECT_EQ(call("save_state", args({ { "json", "{\"theme\":\"dark\"}" } })), "ok null");
    EXPECT_EQ(call("load_state", "{}"), "ok \"{\\\"theme\\\":\\\"dark\\\"}\"");
    EXPECT_EQ(call("save_state", args({ { "json", "[1,2]" } })), "err \"The settings are not valid.\"");
    EXPECT_NE(log_text().find(" ERROR The settings are not valid.\n"), std::string::npos);
    EXPECT_EQ(call("load_state", "{}"), "ok \"{\\\"theme\\\":\\\"dark\\\"}\"");
}

TEST_F(CommandTable, LogMessageLevels)
{
    // Only the exact lowercase "warn" and "error" pick those levels. Other spellings and the empty
    // level log at INFO. Every message gets the "ui: " prefix, and "level " appears without its
    // trailing space.
    for (const char* level : { "warn", "error", "Error", "WARN", "" })
        call("log_message", args({ { "level", level }, { "message", std::string("level ") + level } }));
    std::string text = log_text();
    EXPECT_NE(text.find(" WARN  ui: level warn\n"), std::string::npos);
    EXPECT_NE(text.find(" ERROR ui: level error\n"), std::string::npos);
    EXPECT_NE(text.find(" INFO  ui: level Error\n"), std::string::npos);
    EXPECT_NE(text.find(" INFO  ui: level WARN\n"), std::string::npos);
    EXPECT_NE(text.find(" INFO  ui: level\n"), std::string::npos);
}

TEST_F(CommandTable, PickedFoldersPassTheGuardFromThenOn)
{
    std::string storage = (dir / "Storage").string();
    std::string c = community.string();
    // Storage is refused before any pick. A pick with no folder answers ok null. A picked path is
    // answered as a string, logged as chosen, and passes the guard afterwards, and check_library
    // then creates it. A pick error answers with its message.
    EXPECT_EQ(call("check_library", args({ { "community", c }, { "library", storage } })), refusal(storage));
    shell.picked = std::optional<std::string>();
    EXPECT_EQ(call("pick_folder", args({ { "title", "Choose" } })), "ok null");
    shell.picked = std::optional<std::string>(storage);
    EXPECT_EQ(call("pick_folder", args({ { "title", "Choose" } })), "ok \"" + storage + "\"");
    EXPECT_NE(log_text().find(" INFO  folder chosen: " + storage + "\n"), std::string::npos);
    EXPECT_EQ(call("check_library", args({ { "community", c }, { "library", storage } })), "ok null");
    EXPECT_TRUE(std::filesystem::is_directory(storage));  // created by the check
    shell.picked = std::unexpected(Error::system(0, "The folder dialog is not available."));
    EXPECT_EQ(call("pick_folder", args({ { "title", "Choose" } })), "err \"The folder dialog is not available.\"");
}

TEST_F(CommandTable, DetectedFoldersAreApprovedEvenWhenMissing)
{
    // LOCALAPPDATA points at a temp tree whose user config names the packages folder. APPDATA is
    // cleared and HOME redirected, so detection sees only this setup.
    skyloft::testing::ScopedEnv env;
    auto local = dir / "local";
    auto packages = dir / "Packages2024";
    write_text(local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt",
        "InstalledPackagesPath \"" + packages.string() + "\"\r\n");
    env.set("LOCALAPPDATA", local.string());
    env.clear("APPDATA");
    env.set("HOME", (dir / "home").string());
    std::string detected = (packages / "Community").string();
    // The detected Community folder is refused before detection. Afterwards it is approved even
    // though it does not exist, so folders_stamp fails on existence instead of on the guard.
    EXPECT_EQ(call("folders_stamp", args({ { "community", detected } })), refusal(detected));
    std::string sims = call("detect_sims", "{}");
    EXPECT_NE(sims.find("\"communityPath\":\"" + detected + "\""), std::string::npos) << sims;
    EXPECT_NE(sims.find("\"exists\":false"), std::string::npos) << sims;
    EXPECT_EQ(call("folders_stamp", args({ { "community", detected } })), "err \"" + detected + " does not exist\"");
}

TEST_F(CommandTable, VerifySendsProgressBeforeItsAnswerAndLogsASummary)
{
    // b-plane loses b.bin and so is incomplete. Progress is delivered per package as [done,total],
    // [1,2] then [2,2], before the answer. The summary log names the incomplete folders.
    skyloft::testing::make_package(community / "a-plane", "A", "a.bin=abc");
    skyloft::testing::make_package(community / "b-plane", "B", "b.bin=xyz");
    std::filesystem::remove(community / "b-plane" / "b.bin");
    std::string answer = call("verify_addons", args({ { "community", community.string() } }));
    EXPECT_TRUE(answer.starts_with("ok [{\"folder\":\"a-plane\",\"layout\":\"ok\"")) << answer;
    ASSERT_EQ(shell.delivered.size(), 2u);
    EXPECT_EQ(shell.delivered[0], "verify-progress [1,2]");
    EXPECT_EQ(shell.delivered[1], "verify-progress [2,2]");
    EXPECT_NE(log_text().find(" INFO  check: 2 packages, not complete: [\"b-plane\"]\n"), std::string::npos) << log_text();
}

TEST_F(CommandTable, LibraryChangesAnswerOneResultPerFolderAndLogEach)
{
    skyloft::testing::make_package(community / "A", "A", "a.bin=aaaa");
    skyloft::testing::make_package(community / "C", "C", "c.bin=cc");
    std::string c = community.string();
    // The changes mix both forms. Each folder gets its own result in request order, and B's
    // not-found error does not stop C. Switching A off removes it from community, and the log
    // lines appear in the same order as the changes.
    EXPECT_EQ(call("apply_states", args({ { "community", c }, { "library", nullptr }, { "changes", json::parse(R"([["A",false],{"folder":"B","enabled":false},["C",true]])").value() } })),
        R"(ok [{"folder":"A","error":null},{"folder":"B","error":"\"B\" was not found."},{"folder":"C","error":null}])");
    EXPECT_FALSE(std::filesystem::exists(community / "A"));
    std::string log = log_text();
    auto a = log.find(" INFO  switch off A: done\n");
    auto b = log.find(" ERROR switch off B: \"B\" was not found.\n");
    auto cc = log.find(" INFO  switch on C: done\n");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    ASSERT_NE(cc, std::string::npos) << log;
    EXPECT_TRUE(a < b && b < cc);

    // A blank storage folder passes the guard; every folder then fails on its own.
    EXPECT_EQ(call("move_to_library", args({ { "community", c }, { "library", "   " }, { "folders", json::Value::array({ "C", "A" }) } })),
        R"(ok [{"folder":"C","error":"No storage folder is set."},{"folder":"A","error":"No storage folder is set."}])");
    EXPECT_NE(log_text().find(" ERROR move C to the storage folder: No storage folder is set.\n"), std::string::npos);

    std::string storage = (dir / "Storage").string();
    ASSERT_TRUE(guard::approve_chosen(*approved, storage));
    std::filesystem::create_directories(storage);
    shell.delivered.clear();
    // Once storage is approved and exists, moving C succeeds. The first progress event starts at
    // doneBytes 0, and the regex backreference requires the last event's doneBytes to equal its
    // totalBytes.
    EXPECT_EQ(call("move_to_library", args({ { "community", c }, { "library", storage }, { "folders", json::Value::array({ "C" }) } })),
        R"(ok [{"folder":"C","error":null}])");
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(storage) / "C"));
    ASSERT_FALSE(shell.delivered.empty());
    EXPECT_TRUE(shell.delivered.front().starts_with(R"(move-progress {"folder":"C","index":1,"count":1,"doneBytes":0,)")) << shell.delivered.front();
    EXPECT_TRUE(std::regex_search(shell.delivered.back(), std::regex(R"("doneBytes":([0-9]+),"totalBytes":\1\}$)")))
        << shell.delivered.back();  // the last report is the whole folder

    // Uninstalling reports each folder separately. C is removed from storage, Z reports not found,
    // and both answer filesKept false.
    EXPECT_EQ(call("uninstall_addons", args({ { "community", c }, { "library", storage }, { "folders", json::Value::array({ "C", "Z" }) } })),
        R"(ok [{"folder":"C","error":null,"filesKept":false},{"folder":"Z","error":"\"Z\" was not found.","filesKept":false}])");
    EXPECT_NE(log_text().find(" INFO  uninstall C: done\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storage) / "C"));
}

TEST_F(CommandTable, QuitAndOpenGoThroughTheShell)
{
    // quit_app asks the shell to exit with code 0. open_folder and open_log hand paths to the
    // shell, and open_log hands it the process log folder.
    EXPECT_EQ(call("quit_app", "{}"), "ok null");
    EXPECT_EQ(shell.exits, std::vector<int> { 0 });
    EXPECT_EQ(call("open_folder", args({ { "path", community.string() } })), "ok null");
    EXPECT_EQ(shell.opened, std::vector<std::string> { community.string() });
    EXPECT_EQ(call("open_log", "{}"), "ok null");
    EXPECT_EQ(shell.opened.back(), process_log_folder().string());
}

TEST_F(CommandTable, SiteCommandsAnswerCommandErrorsButPlainArgumentErrors)
{
    auto started = testing::StandInSite::start();
    ASSERT_TRUE(started) << started.error();
    auto& standin = **started;
    context.site.config.site_origin = standin.origin();
    context.site.config.extra_ca_file = standin.ca_file();
    const std::string unauthorized
        = R"(err {"kind":"unauthorized","message":"Your sign-in is no longer valid.","resetAt":null,"retryAfter":null})";
    std::string other = (dir / "Other").string();
    auto sync_args = [&](const std::string& folder) { return args({ { "community", folder }, { "library", nullptr } }); };
    struct Case {
        const char* command;
        std::string args;
        std::string answer;
    };
    const Case cases[] = {
        { "current_user", "{}", unauthorized },
        { "fetch_feed", "{}", unauthorized },
        { "fetch_follows", "{}", unauthorized },
        { "fetch_purchases", "{}", unauthorized },
        { "fetch_store", R"({"list":"new"})", unauthorized },
        { "fetch_addon", R"({"id":5})", unauthorized },
        { "fetch_install_info", R"({"id":5})", unauthorized },
        { "skip_update", R"({"fileId":5})", unauthorized },
        { "remove_download", R"({"fileId":5})", unauthorized },
        { "remove_download", "{}",
            "err \"invalid args `fileId` for command `remove_download`: command remove_download missing required key fileId\"" },
        { "fetch_addon", R"({"id":1.5})",
            "err \"invalid args `id` for command `fetch_addon`: invalid type: floating point `1.5`, expected u64\"" },
        { "sign_in", "{}", "err \"invalid args `token` for command `sign_in`: command sign_in missing required key token\"" },
        { "sync_addons", sync_args(other), "err {\"kind\":\"other\",\"message\":\"" + other
                + " is not a folder that was found on this PC or chosen in the settings. Choose it again under Settings.\",\"resetAt\":null,\"retryAfter\":null}" },
        { "sync_addons", sync_args(community.string()), unauthorized },
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.command);
        EXPECT_EQ(call(item.command, item.args), item.answer);
    }
    EXPECT_TRUE(standin.requests().empty());  // no token, no request

    standin.set("GET", "/api/v1/user/me", testing::json_reply(R"({"user":{"user_id":7,"username":"ann"}})"));
    // User fields missing from the reply answer null.
    EXPECT_EQ(call("sign_in", R"({"token":"tok-123"})"),
        R"(ok {"userId":7,"username":"ann","avatar":null,"cover":null,"profileUrl":null,"premium":null,"downloadQuota":null})");
    EXPECT_EQ(call("current_user", "{}").substr(0, 16), R"(ok {"userId":7,")");
    standin.set("GET", "/api/v1/user/downloads?page=1&per_page=200", testing::json_reply(R"({"downloads":[],"meta":{"total_pages":1}})"));
    EXPECT_EQ(call("sync_addons", sync_args(community.string())), R"(ok {"installed":[],"library":[],"ambiguous":[],"libraryProblem":null})");
    // sign_out succeeds twice in a row, and the token text never appears in the log.
    EXPECT_EQ(call("sign_out", "{}"), "ok null");
    EXPECT_EQ(call("current_user", "{}"), unauthorized);
    EXPECT_EQ(call("sign_out", "{}"), "ok null");  // no token stored: still fine
    EXPECT_NE(log_text().find(" INFO  sign out\n"), std::string::npos);
    EXPECT_EQ(log_text().find("tok-123"), std::string::npos);
}

}  // namespace
}  // namespace skyloft::commands
