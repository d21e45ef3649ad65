// The real program updates itself from a loopback update server through the page's bridge:
// a signed archive replaces its folder and the new program starts and becomes the single
// instance; refused updates leave the installed program as it was. Run on a virtual display.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "main/update/self_updater.h"
#include "standin/standin_site.h"
#include "support/temp_dir.h"
#include "update_keys.h"

namespace skyloft::update {
namespace {

using testing::read_text;
using testing::Reply;
using testing::StandInSite;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class AppUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        m_site = std::move(*started);
        // The installed program: a copy of the real one in a folder of its own.
        fs::create_directories(installed());
        fs::copy_file(PROGRAM, installed() / "skyloft-manager");
        write_text(installed() / "VERSION", "old");
        // The update: the same program, marked as new.
        fs::create_directories(m_dir / "new");
        fs::copy_file(PROGRAM, m_dir / "new" / "skyloft-manager");
        write_text(m_dir / "new" / "VERSION", "new");
        run("tar -cf " + shell_quoted(archive()) + " -C " + shell_quoted(m_dir / "new") + " .");
        sign(keys().good, archive(), "");
        write_text(m_dir / "other", "other");
        sign(keys().good, m_dir / "other", "");
        fs::create_directories(m_dir / "home" / "run");
        fs::permissions(m_dir / "home" / "run", fs::perms::owner_all);
    }

    fs::path installed() const { return m_dir / "app"; }
    fs::path archive() const { return m_dir / "update.tar"; }
    fs::path log_file() const { return m_dir / "home" / "state" / "skyloft.manager" / "logs" / "manager.log"; }
    std::string log_text() const { return fs::exists(log_file()) ? read_text(log_file()) : std::string(); }

    void serve(const std::string& signature, Reply download)
    {
        json::Value manifest = { { "version", "9.0.0" }, { "notes", nullptr },
            { "platforms", { { current_platform_key(), { { "url", m_site->origin() + "/files/update.tar" }, { "signature", signature } } } } } };
        m_site->set("GET", "/manager/latest.json", testing::json_reply(json::to_compact(manifest)));
        m_site->set("GET", "/files/update.tar", std::move(download));
    }

    // Runs the installed program until it ends itself; its exit code.
    int run_program(const KeyPair& key)
    {
        const fs::path home = m_dir / "home";
        const std::string command = "env HOME=" + shell_quoted(home) + " XDG_CONFIG_HOME=" + shell_quoted(home / "config") + " XDG_STATE_HOME="
            + shell_quoted(home / "state") + " XDG_DATA_HOME=" + shell_quoted(home / "data") + " XDG_CACHE_HOME=" + shell_quoted(home / "cache")
            + " XDG_RUNTIME_DIR=" + shell_quoted(home / "run") + " SKYLOFT_UI_DIR=" + shell_quoted(FIXTURE) + " SKYLOFT_UPDATE_ENDPOINT="
            + shell_quoted(m_site->origin() + "/manager/latest.json") + " SKYLOFT_UPDATE_PUBKEY=\"$(cat " + shell_quoted(key.public_file)
            + ")\" SKYLOFT_CA_FILE=" + shell_quoted(m_site->ca_file()) + " timeout 120 " + shell_quoted(installed() / "skyloft-manager");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for a log line of the relaunched program, bounded in count.
    bool wait_for_log(const std::string& text) const
    {
        for (int i = 0; i < 1200 && log_text().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return log_text().find(text) != std::string::npos;
    }

    static Reply file_reply(const fs::path& file, std::optional<std::size_t> cut_after = std::nullopt)
    {
        Reply reply;
        reply.body_file = file;
        reply.cut_after = cut_after;
        return reply;
    }

    TempDir m_dir;
    std::unique_ptr<StandInSite> m_site;
};

TEST_F(AppUpdate, ASignedUpdateIsInstalledAndTheNewProgramTakesOver)
{
    serve(read_text(fs::path(archive().string() + ".minisig")), file_reply(archive()));
    EXPECT_EQ(run_program(keys().good), 0);
    EXPECT_EQ(read_text(installed() / "VERSION"), "new");
    EXPECT_TRUE(wait_for_log("ui: update: relaunched")) << log_text();
    const std::string log = log_text();
    EXPECT_NE(log.find("ui: update: offered 9.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("ui: update: installed after Started Progress Finished"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN  development override: SKYLOFT_UPDATE_ENDPOINT"), std::string::npos) << log;
}

TEST_F(AppUpdate, RefusedUpdatesLeaveTheInstalledProgramAsItWas)
{
    const std::string good_signature = read_text(fs::path(archive().string() + ".minisig"));
    struct Case {
        const char* name;
        std::string signature;
        const KeyPair* key;
        std::optional<std::size_t> cut_after;
        std::string refusal;
    };
    const Case cases[] = {
        { "a wrong signature", read_text(m_dir / "other.minisig"), &keys().good, std::nullopt, "The update's signature does not match the download." },
        { "a wrong key", good_signature, &keys().wrong, std::nullopt, "The update was not signed with the expected key." },
        { "a truncated download", good_signature, &keys().good, 4096, "The update could not be downloaded: " },
    };
    const std::string program = read_text(installed() / "skyloft-manager");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log_file());
        serve(c.signature, file_reply(archive(), c.cut_after));
        EXPECT_EQ(run_program(*c.key), 0);
        EXPECT_NE(log_text().find("ui: update: refused " + c.refusal), std::string::npos) << log_text();
        EXPECT_EQ(read_text(installed() / "VERSION"), "old");
        EXPECT_TRUE(read_text(installed() / "skyloft-manager") == program);
        EXPECT_EQ(std::distance(fs::directory_iterator(installed()), fs::directory_iterator()), 2);
        EXPECT_FALSE(fs::exists(m_dir / ".app.update"));
    }
}

}  // namespace
}  // namespace skyloft::update
