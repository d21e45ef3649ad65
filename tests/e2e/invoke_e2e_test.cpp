// The whole road through the developer tool skyloft-invoke, one process per command, against
// the stand-in site: sign in, sync, install, switch off and on, move to the storage folder and
// back, verify, uninstall; the disk and "installed.json" are checked after each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "e2e/invoke_tool.h"

namespace skyloft {
namespace {

namespace fs = std::filesystem;
using e2e::InvokeEndToEnd;
using e2e::ToolRun;
using testing::read_text;
using testing::write_text;

TEST_F(InvokeEndToEnd, FromSignInToUninstall)
{
    // The site: the account, one library page with one add-on, its ticket and its archive.
    site->set("GET", "/api/v1/user/me", testing::json_reply(R"({"user":{"user_id":7,"username":"ann"}})"));
    site->set("GET", "/api/v1/user/downloads?page=1&per_page=200",
        testing::json_reply(R"({"downloads":[{"file_id":5,"title":"Airport A","items":[{"item_id":0,"packages":[{"folder":"A"}]}]}],"meta":{"total_pages":1}})"));
    fs::path source = dir / "source";
    write_text(source / "A" / "manifest.json", R"({"title":"Airport A","package_version":"1.3"})");
    write_text(source / "A" / "layout.json", R"({"content":[{"path":"scenery.bgl","size":5}]})");
    write_text(source / "A" / "scenery.bgl", "12345");
    fs::path archive = dir / "a.zip";
    ASSERT_EQ(std::system(("cd '" + source.string() + "' && zip -q -r '" + archive.string() + "' A").c_str()), 0);
    testing::Reply file;
    file.body_file = archive;
    site->set("GET", "/files/a.zip", file);
    site->set("GET", "/api/v1/addon/5/download",
        testing::json_reply(R"({"url":")" + site->origin() + R"(/files/a.zip","version":"1.3","format":"zip"})"));

    std::string c = community.string();
    std::string s = storage.string();
    ToolRun run = invoke({ "sign_in", R"({"token":"secret-token-1"})" });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("username":"ann")"), std::string::npos) << run.out;

    run = invoke({ "sync_addons", json::to_compact(json::Value { { "community", c }, { "library", nullptr } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("fileId":5)"), std::string::npos) << run.out;

    json::Value job = { { "addonId", 5 }, { "itemId", 0 }, { "communityPath", c }, { "replaceFolders", json::Value::array() }, { "enabled", true } };
    run = invoke({ "install_from_site", json::to_compact(json::Value { { "job", job } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "{\"addonId\":5,\"itemId\":0,\"folders\":[\"A\"],\"version\":\"1.3\",\"rateLimit\":null}\n");
    EXPECT_NE(run.err.find(R"("event":"install-progress")"), std::string::npos) << run.err;
    EXPECT_EQ(read_text(community / "A" / "scenery.bgl"), "12345");
    ASSERT_EQ(records()["entries"].size(), 1u);
    EXPECT_EQ(records()["entries"][0]["file_id"], 5);

    run = invoke({ "apply_states", json::to_compact(json::Value { { "community", c }, { "changes", json::Value::array({ json::Value::array({ "A", false }) }) } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "[{\"folder\":\"A\",\"error\":null}]\n");
    EXPECT_FALSE(fs::exists(community / "A"));
    EXPECT_TRUE(fs::exists(dir / ".skyl-manager" / "disabled" / "A" / "scenery.bgl"));

    run = invoke({ "apply_states", json::to_compact(json::Value { { "community", c }, { "changes", json::Value::array({ json::Value::array({ "A", true }) }) } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(community / "A" / "scenery.bgl"));

    run = invoke({ "move_to_library", json::to_compact(json::Value { { "community", c }, { "library", s }, { "folders", json::Value::array({ "A" }) } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "[{\"folder\":\"A\",\"error\":null}]\n");
    EXPECT_TRUE(fs::is_symlink(community / "A"));
    EXPECT_EQ(read_text(storage / "A" / "scenery.bgl"), "12345");
    EXPECT_NE(run.err.find(R"("event":"move-progress")"), std::string::npos) << run.err;

    run = invoke({ "verify_addons", json::to_compact(json::Value { { "community", c }, { "library", s } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(R"("folder":"A","layout":"ok","files":1,"missing":0,"wrongSize":0)"), std::string::npos) << run.out;

    run = invoke({ "move_to_community", json::to_compact(json::Value { { "community", c }, { "library", s }, { "folders", json::Value::array({ "A" }) } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(fs::is_symlink(community / "A"));
    EXPECT_EQ(read_text(community / "A" / "scenery.bgl"), "12345");
    EXPECT_FALSE(fs::exists(storage / "A"));

    run = invoke({ "uninstall_addons", json::to_compact(json::Value { { "community", c }, { "library", s }, { "folders", json::Value::array({ "A" }) } }) });
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "[{\"folder\":\"A\",\"error\":null,\"filesKept\":false}]\n");
    EXPECT_FALSE(fs::exists(community / "A"));
    EXPECT_TRUE(records()["entries"].empty());

    // The token never reached the log.
    std::string log = read_text(dir / "state" / "skyloft.manager" / "logs" / "manager.log");
    EXPECT_EQ(log.find("secret-token-1"), std::string::npos);
    EXPECT_NE(log.find("uninstall A: done"), std::string::npos) << log;

    // Usage errors exit 2; a failed command exits 1 with its error.
    EXPECT_EQ(invoke({}).code, 2);
    run = invoke({ "folders_stamp", R"({"community":"/nowhere"})" });
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find("is not a folder that was found on this PC"), std::string::npos) << run.out;
}

// A RAR 5 archive that crashes UnRAR 6.21 while it opens the archive, behind ten bytes that hide
// its signature from the format check.
constexpr const char* CRASHING_RAR_BASE64
    = "/////////////1JhciEaBwEA8+GC6wsBBQcABgIBgICAAMu5+esvAgMLjwCyjwCkhwLokJ2SgAABEVBrZy9tYW5pZmVzdC5qc29uCgMTrj0fa6adljlB"
      "eyJ0aXRsZSI6IlBrZyJ9rHnswSsCAwuFAASFAKSDAoamEDaAAAEuLmtnL3NUZkyAAAH////////////////////////////////////////////////"
      "/////////////////rP//UmFyIRoHAQDITjEwX19jeHhhYml2MTE3X19jbGFzc190eXBlX2lumpRFZW50IjpbeyKmnZb+k/0JATY=";

// The archive fails its install cleanly whether or not the bytes stand in front of it and
// whether or not the format and header checks run: the tool answers with an error and exit 1,
// staging is empty and the Community folder unchanged.
TEST_F(InvokeEndToEnd, ArchiveThatCrashesTheLibraryFailsOnlyItsInstall)
{
    fs::path prefixed = dir / "prefixed.rar";
    ASSERT_EQ(std::system(("printf '%s' '" + std::string(CRASHING_RAR_BASE64) + "' | base64 -d > '" + prefixed.string() + "'").c_str()), 0);
    fs::path bare = dir / "bare.rar";
    ASSERT_EQ(std::system(("tail -c +11 '" + prefixed.string() + "' > '" + bare.string() + "'").c_str()), 0);
    ASSERT_EQ(read_text(bare).substr(0, 4), "Rar!");
    write_text(community / "Kept" / "manifest.json", "{}");

    struct Case {
        const char* label;
        fs::path archive;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        { "bytes in front", prefixed, {} },
        { "signature first", bare, {} },
        { "bytes in front, checks off", prefixed, { "SKYLOFT_UNPACK_UNCHECKED=rar" } },
        { "signature first, checks off", bare, { "SKYLOFT_UNPACK_UNCHECKED=rar" } },
    };
    std::string c = community.string();
    json::Value job = { { "addonId", 5 }, { "itemId", 0 }, { "communityPath", c }, { "replaceFolders", json::Value::array() }, { "enabled", true } };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        testing::Reply file;
        file.body_file = test.archive;
        site->set("GET", "/files/a.rar", file);
        site->set("GET", "/api/v1/addon/5/download", testing::json_reply(R"({"url":")" + site->origin() + R"(/files/a.rar","format":"rar"})"));
        ToolRun run = invoke({ "install_from_site", json::to_compact(json::Value { { "job", job } }) }, test.env);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("The archive could not be unpacked: "), std::string::npos) << run.out;
        // Without the checks the archive reaches UnRAR, which crashes in the unpacker process
        // (a segmentation fault; a sanitizer build's report ends it with an exit code).
        if (!test.env.empty()) {
            EXPECT_NE(run.out.find("it is damaged (the unpacker "), std::string::npos) << run.out;
        }
        std::vector<std::string> community_now;
        for (const auto& entry : fs::recursive_directory_iterator(community))
            community_now.push_back(fs::relative(entry.path(), community).string());
        std::sort(community_now.begin(), community_now.end());
        EXPECT_EQ(community_now, (std::vector<std::string> { "Kept", "Kept/manifest.json" }));
        fs::path staging = dir / ".skyl-manager" / "staging";
        EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging));
        EXPECT_FALSE(fs::exists(dir / ".skyl-manager" / "downloads" / "5_0.download"));
    }
}

// What is no command, no option and no argument object is a usage error: exit 2, the reason and
// the usage on standard error, nothing on standard output.
TEST_F(InvokeEndToEnd, UsageErrorsExitTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        { {}, "give one command and at most one JSON argument object" },
        { { "--version" }, "unknown option --version" },
        { { "-v", "{}" }, "unknown option -v" },
        { { "help" }, "Command help not found" },
        { { "no_such_command", "{}" }, "Command no_such_command not found" },
        { { "folders_stamp", "[1]" }, "the arguments must be a JSON object" },
        { { "folders_stamp", "{}", "{}" }, "give one command and at most one JSON argument object" },
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& argument : c.arguments)
            label += argument + " ";
        SCOPED_TRACE(label);
        ToolRun run = invoke(c.arguments);
        EXPECT_EQ(run.code, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("skyloft-invoke: ") + c.reason + "\nusage: skyloft-invoke [--approve DIR]... COMMAND [JSON-ARGUMENTS]\n");
    }
}

TEST_F(InvokeEndToEnd, HelpPrintsTheUsage)
{
    ToolRun run = invoke({ "--help" });
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("usage: skyloft-invoke [--approve DIR]... COMMAND [JSON-ARGUMENTS]"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace skyloft
