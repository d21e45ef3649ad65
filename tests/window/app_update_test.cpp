// The real program updates itself from a loopback update server through the page's bridge:
// the signed release archive replaces its installed folder and the new program starts and
// becomes the single instance; refused updates, and a program that does not run from an
// installed folder, leave every file as it was. Run on a virtual display.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "main/update/program_folder.h"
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

// Runs a shell command and fails the test on a non-zero status. The ASSERT only returns from this
// helper.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Single quotes make the shell take spaces and other special characters in the path literally.
std::string shell_quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Unlike files_of in the install tests, this keeps folders as "<folder>", so an added or removed
// empty folder also makes two snapshots differ.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        tree[fs::relative(it->path(), root).string()] = it->is_regular_file() ? read_text(it->path()) : "<folder>";
    return tree;
}

// The release folder and its signed archive, made by scripts/package from this build's program
// once for all tests (packing strips and compresses the whole program).
struct Package {
    // Runs the packaging script once with the good secret key. The output folder then holds the
    // release folder, the .gz archive, and a .minisig signature beside the archive. The signature
    // is neither .gz nor a folder, so the loop skips it, and tests read it as the archive path
    // plus ".minisig".
    Package()
    {
        const fs::path out = dir / "out";
        const std::string command = shell_quoted(fs::path(REPO_DIR) / "scripts" / "package") + " --program " + shell_quoted(PROGRAM)
            + " --licenses " + shell_quoted(LICENSES) + " --secret-key " + shell_quoted(keys().good.secret_file) + " --output " + shell_quoted(out)
            + " >/dev/null";
        // A constructor cannot use ASSERT, so a failed run is only reported here. archive then
        // stays empty, and SetUp asserts on that.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        if (!fs::is_directory(out))
            return;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.path().extension() == ".gz")
                archive = entry.path();
            else if (entry.is_directory())
                folder = entry.path();
        }
    }

    TempDir dir;
    fs::path folder;
    fs::path archive;
};

// A function-local static, so packing runs at most once per test program and every test shares the
// result; its TempDir lives until the program exits.
const Package& package()
{
    static const Package made;
    return made;
}

class AppUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops every test early when packaging produced no archive.
        ASSERT_FALSE(package().archive.empty());
        auto started = StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        m_site = std::move(*started);
        // The installed program: the release folder unpacked, with a file only the old version has.
        fs::create_directories(installed());
        // --strip-components=1 drops the archive's top folder, so the release files land directly
        // in installed().
        run("tar -xzf " + shell_quoted(package().archive) + " --strip-components=1 -C " + shell_quoted(installed()));
        // Adds a file the new release does not ship and lists it in the marker. After a correct
        // update, the installed folder equals the package folder, which proves the old folder was
        // replaced whole.
        write_text(installed() / "old-only.txt", "old");
        write_text(installed() / "skyloft-manager.program", read_text(installed() / "skyloft-manager.program") + "old-only.txt\n");
        // The user's own things beside it, which no update may touch.
        write_text(m_dir / "place" / "notes.txt", "the user's notes");
        write_text(m_dir / "place" / "Photos" / "plane.jpg", "a photo");
        write_text(m_dir / "other", "other");
        // A different file signed with the good key yields a valid signature for the wrong
        // content. The wrong-signature case serves it.
        sign(keys().good, m_dir / "other", "");
        // The runtime folder that run_program hands over as XDG_RUNTIME_DIR is created and limited
        // to its owner, as the XDG base directory rules expect.
        fs::create_directories(m_dir / "home" / "run");
        fs::permissions(m_dir / "home" / "run", fs::perms::owner_all);
    }

    fs::path installed() const { return m_dir / "place" / "app"; }
    fs::path archive() const { return package().archive; }
    fs::path log_file() const { return m_dir / "home" / "state" / "skyloft.manager" / "logs" / "manager.log"; }
    // Returns empty text when no log exists, for example after a case removed it.
    std::string log_text() const { return fs::exists(log_file()) ? read_text(log_file()) : std::string(); }

    // Everything beside the installed folder.
    std::map<std::string, std::string> beside() const
    {
        auto tree = snapshot(m_dir / "place");
        // Drops "app" and everything under it, leaving only what lies beside the installed folder.
        std::erase_if(tree, [](const auto& entry) { return entry.first == "app" || entry.first.starts_with("app/"); });
        return tree;
    }

    // Publishes a manifest for version 9.0.0 with one entry for the current platform, whose url
    // points at this site's download route. signature is the text of a signature file and download
    // is the reply for that route, so each test chooses what the program receives.
    void serve(const std::string& signature, Reply download)
    {
        json::Value manifest = { { "version", "9.0.0" }, { "notes", nullptr },
            { "platforms", { { current_platform_key(), { { "url", m_site->origin() + "/files/update.tar.gz" }, { "signature", signature } } } } } };
        m_site->set("GET", "/manager/latest.json", testing::json_reply(json::to_compact(manifest)));
        m_site->set("GET", "/files/update.tar.gz", std::move(download));
    }

    // Runs the program until it ends itself; its exit code.
    int run_program(const KeyPair& key, const fs::path& program)
    {
        const fs::path home = m_dir / "home";
        // Every XDG folder points under the test's home, so config, state and the log land in the
        // temp dir. $(cat) reads the public key inside the shell. timeout 120 turns a hang into a
        // non-zero status instead of blocking the suite.
        const std::string command = "env HOME=" + shell_quoted(home) + " XDG_CONFIG_HOME=" + shell_quoted(home / "config") + " XDG_STATE_HOME="
            + shell_quoted(home / "state") + " XDG_DATA_HOME=" + shell_quoted(home / "data") + " XDG_CACHE_HOME=" + shell_quoted(home / "cache")
            + " XDG_RUNTIME_DIR=" + shell_quoted(home / "run") + " SKYLOFT_UI_DIR=" + shell_quoted(FIXTURE) + " SKYLOFT_UPDATE_ENDPOINT="
            + shell_quoted(m_site->origin() + "/manager/latest.json") + " SKYLOFT_UPDATE_PUBKEY=\"$(cat " + shell_quoted(key.public_file)
            + ")\" SKYLOFT_CA_FILE=" + shell_quoted(m_site->ca_file()) + " timeout 120 " + shell_quoted(program);
        const int status = std::system(command.c_str());
        // std::system returns a wait status. A program ended by a signal maps to -1, which never
        // equals an expected 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int run_program(const KeyPair& key) { return run_program(key, installed() / "skyloft-manager"); }

    // Waits for a log line of the relaunched program, bounded in count.
    bool wait_for_log(const std::string& text) const
    {
        // At most 1200 polls 50 ms apart, about 60 seconds. The relaunched program keeps running
        // after run_program has returned, so its log has to be polled.
        for (int i = 0; i < 1200 && log_text().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return log_text().find(text) != std::string::npos;
    }

    // Serves the file's bytes. With cut_after set, the reply stops after that many bytes, as the
    // truncated-download case needs.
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

TEST_F(AppUpdate, ASignedPackageReplacesTheInstalledFolderAndTheNewProgramTakesOver)
{
    const auto before = beside();
    // The signature is the one packaging wrote next to the archive, so it matches the good key and
    // the served bytes.
    serve(read_text(fs::path(archive().string() + ".minisig")), file_reply(archive()));
    // The old program exits with 0 after handing over; the new one is then awaited through its log
    // line.
    EXPECT_EQ(run_program(keys().good), 0);
    EXPECT_TRUE(wait_for_log("ui: update: relaunched")) << log_text();
    // The old version is gone whole, the new one is exactly the package, nothing beside changed.
    EXPECT_EQ(snapshot(installed()), snapshot(package().folder));
    EXPECT_EQ(beside(), before);
    const std::string log = log_text();
    EXPECT_NE(log.find("ui: update: offered 9.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("ui: update: installed after Started Progress Finished"), std::string::npos) << log;
    // The endpoint variable that run_program sets must be reported as a development override.
    EXPECT_NE(log.find("WARN  development override: SKYLOFT_UPDATE_ENDPOINT"), std::string::npos) << log;
}

// Each case changes one thing about the served update, runs the installed program, and checks the
// refusal text and that nothing under place changed.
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
    // A single snapshot serves all cases, so each refusal must leave place exactly as SetUp made
    // it, and a change from an earlier case cannot hide.
    const auto before = snapshot(m_dir / "place");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the log means each case searches only its own lines.
        fs::remove(log_file());
        serve(c.signature, file_reply(archive(), c.cut_after));
        EXPECT_EQ(run_program(*c.key), 0);
        // The truncated case's refusal carries a further reason after the colon; only the prefix
        // is matched.
        EXPECT_NE(log_text().find("ui: update: refused " + c.refusal), std::string::npos) << log_text();
        EXPECT_EQ(snapshot(m_dir / "place"), before);
    }
}

// The refusal must come before any download, so the site's request log is checked for the archive
// route.
TEST_F(AppUpdate, AProgramOutsideAnInstalledFolderRefusesBeforeDownloading)
{
    // The bare program among the user's files, with folders of theirs at the names an update
    // would use beside it.
    const fs::path downloads = m_dir / "place" / "Downloads";
    fs::create_directories(downloads);
    fs::copy_file(PROGRAM, downloads / "skyloft-manager");
    write_text(downloads / "report.pdf", "a report");
    write_text(downloads / "trip" / "route.txt", "EGLL-LFPG");
    write_text(m_dir / "place" / ".Downloads.update" / "keep.txt", "mine");
    write_text(m_dir / "place" / "Downloads.old" / "keep.txt", "mine too");
    const auto before = snapshot(m_dir / "place");
    serve(read_text(fs::path(archive().string() + ".minisig")), file_reply(archive()));
    // Clears the requests recorded so far, so only the program's own requests are examined below.
    m_site->clear_requests();

    EXPECT_EQ(run_program(keys().good, downloads / "skyloft-manager"), 0);
    const std::string log = log_text();
    EXPECT_NE(log.find("ui: update: refused This copy of Skyloft Manager was not installed from a release archive; update it the way you "
                       "installed it."),
        std::string::npos)
        << log;
    // The detailed log line gives the reason: the program's folder holds no marker file.
    EXPECT_NE(log.find("update refused: " + downloads.string() + " has no skyloft-manager.program file"), std::string::npos) << log;
    EXPECT_EQ(snapshot(m_dir / "place"), before);
    // No request may target the archive; other requests, such as for the manifest, are not
    // checked.
    for (const auto& request : m_site->requests())
        EXPECT_NE(request.target, "/files/update.tar.gz");
}

// A release unpacked straight into a folder that also holds the user's files must refuse before
// downloading. This holds whether the marker lists the release's files or is an older marker
// without that list.
TEST_F(AppUpdate, AReleaseUnpackedAmongTheUsersFilesRefusesBeforeDownloading)
{
    const fs::path downloads = m_dir / "place" / "Downloads";
    struct Case {
        const char* name;
        std::string marker;  // replaces the release's own marker when not empty
    };
    const Case cases[] = {
        { "this release's marker", "" },
        // Releases made before markers listed their files were unpacked without a folder of their own.
        { "an older marker without the list of files", program_marker_text("0.1.6") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds Downloads from the archive and clears the log.
        fs::remove_all(downloads);
        fs::remove(log_file());
        fs::create_directories(downloads);
        run("tar -xzf " + shell_quoted(archive()) + " --strip-components=1 -C " + shell_quoted(downloads));
        if (!c.marker.empty())
            write_text(downloads / "skyloft-manager.program", c.marker);
        write_text(downloads / "tax-return.pdf", "the user's return");
        write_text(downloads / "photos" / "beach.jpg", "a photo");
        const auto before = snapshot(m_dir / "place");
        serve(read_text(fs::path(archive().string() + ".minisig")), file_reply(archive()));
        m_site->clear_requests();

        EXPECT_EQ(run_program(keys().good, downloads / "skyloft-manager"), 0);
        const std::string log = log_text();
        EXPECT_NE(log.find("ui: update: refused This copy of Skyloft Manager was not installed from a release archive; update it the way "
                           "you installed it."),
            std::string::npos)
            << log;
        // The reason names photos, an entry the release did not bring; both marker forms must lead
        // to the same text.
        EXPECT_NE(log.find("update refused: " + downloads.string() + " holds photos, which did not come with the release"), std::string::npos)
            << log;
        // Nothing under place may change, neither the release files nor the user's.
        EXPECT_EQ(snapshot(m_dir / "place"), before);
        for (const auto& request : m_site->requests())
            EXPECT_NE(request.target, "/files/update.tar.gz");
    }
}

}  // namespace
}  // namespace skyloft::update
