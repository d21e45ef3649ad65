/*
 * Tests install_update and the update source settings. install_update checks a download's
 * signature against a key, refuses folders that are not a marked, fully listed program folder,
 * unpacks through a caller-given Unpacker into a staging folder, and swaps that in for the
 * installed one. The UpdateInstall fixture builds an installed 0.1.7 folder whose marker lists its
 * files, plus a correctly signed download. Its unpacker stub counts calls and writes a 0.1.8
 * folder. Each refusal compares snapshot_entries before and after, showing nothing changed. The
 * last test covers resolve_update_source's environment overrides and load_update_key.
 */
#include "main/update/installer.h"
#include "main/update/program_folder.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "log/log.h"
#include "main/config/config.h"
#include "support/fake_file_system.h"
#include "support/process_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update_keys.h"

namespace skyloft::update {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::snapshot_entries;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

class UpdateInstall : public ::testing::Test {
protected:
    // The marker lists exactly the two files written beside it, so the folder passes the
    // installer's checks.
    void SetUp() override
    {
        write_text(installed() / "skyloft-manager", "old program");
        write_text(installed() / "lib" / "old.so", "old library");
        write_text(installed() / "skyloft-manager.program", program_marker_text("0.1.7", { "lib/old.so", "skyloft-manager" }));
        write_text(download(), "new program");
        sign(keys().good, download(), "");
        // value() throws if the public key cannot be parsed, which fails every test in the fixture
        // at setup.
        m_key = parse_public_key(read_text(keys().good.public_file)).value();
    }

    fs::path installed() const { return m_dir / "app" / "skyloft-manager"; }
    fs::path download() const { return m_dir / "downloads" / "update.tar"; }
    // Read afresh on each request, so a test that re-signs or rewrites the download is seen.
    std::string signature() const { return read_text(fs::path(download().string() + ".minisig")); }
    InstallRequest request() const
    {
        // The running executable lies inside the installed folder, which the installer requires;
        // see the "elsewhere" case.
        return InstallRequest { download(), signature(), m_key, installed(), "skyloft-manager", installed() / "skyloft-manager" };
    }

    // Unpacks a new program folder with its own marker.
    Unpacker unpacker()
    {
        // The installer hands over a staging folder that already carries a marker, so a
        // half-finished staging folder is later recognised as the program's own.
        return [this](const fs::path& file, const fs::path& into) -> Result<> {
            ++m_unpacked;
            EXPECT_TRUE(is_program_folder(into));
            // Copies the download's bytes in as the program, so the final snapshot shows the
            // verified file came through.
            write_text(into / "skyloft-manager", read_text(file));
            write_text(into / "lib" / "new.so", "new library");
            write_text(into / "skyloft-manager.program", program_marker_text("0.1.8", { "lib/new.so", "skyloft-manager" }));
            return {};
        };
    }

    TempDir m_dir;
    PublicKey m_key;
    // Refusal tests expect 0, proving that the refusal came before any unpacking.
    int m_unpacked = 0;
};

TEST_F(UpdateInstall, VerifiedUpdateReplacesTheWholeFolderAndOurOwnLeftovers)
{
    // What an earlier run left: a half-unpacked update and the old folder of the two-rename
    // exchange, both carrying the marker.
    write_text(m_dir / "app" / ".skyloft-manager.update" / "skyloft-manager.program", program_marker_text("(unfinished)"));
    // The marker alone makes these leftovers the program's own, so they may be removed despite
    // their other contents.
    write_text(m_dir / "app" / ".skyloft-manager.update" / "half", "from a failed attempt");
    write_text(m_dir / "app" / "skyloft-manager.old" / "skyloft-manager.program", program_marker_text("0.1.6"));
    // Lies outside the app folder and must survive untouched.
    write_text(m_dir / "neighbour.txt", "not ours");
    ASSERT_TRUE(install_update(request(), unpacker()));
    EXPECT_EQ(m_unpacked, 1);
    // Exactly the new folder remains: no old library, no staging folder, no old folder.
    EXPECT_EQ(snapshot_entries(m_dir / "app"), (std::map<std::string, std::string> {
                                           { "skyloft-manager", "<folder>" },
                                           { "skyloft-manager/skyloft-manager", "new program" },
                                           { "skyloft-manager/skyloft-manager.program", program_marker_text("0.1.8", { "lib/new.so", "skyloft-manager" }) },
                                           { "skyloft-manager/lib", "<folder>" },
                                           { "skyloft-manager/lib/new.so", "new library" },
                                       }));
    EXPECT_EQ(read_text(m_dir / "neighbour.txt"), "not ours");
    // The version is read from the new marker's second line.
    EXPECT_EQ(program_folder_version(installed()), "0.1.8");
}

TEST_F(UpdateInstall, AFolderThatIsNotAnInstalledProgramIsNeverReplaced)
{
    // Each case breaks one condition of an installed program folder; all must give the same
    // refusal.
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& installed);
        fs::path running;  // relative to the installed folder's parent
    };
    const Case cases[] = {
        { "no marker", [](const fs::path& d) { fs::remove(d / "skyloft-manager.program"); }, "skyloft-manager/skyloft-manager" },
        { "a marker of something else", [](const fs::path& d) { write_text(d / "skyloft-manager.program", "Another program\nversion 1\n"); },
            "skyloft-manager/skyloft-manager" },
        { "the marker is a folder", [](const fs::path& d) {
              // The marker path becomes a folder, so it has no content to read.
              fs::remove(d / "skyloft-manager.program");
              fs::create_directories(d / "skyloft-manager.program");
          },
            "skyloft-manager/skyloft-manager" },
        { "the running program is elsewhere", [](const fs::path&) {}, "elsewhere/skyloft-manager" },
        // The program unpacked into a folder of the user's own: replacing it would delete them.
        { "the user's own files beside the program", [](const fs::path&) {}, "skyloft-manager/skyloft-manager" },
        { "a file the marker does not list", [](const fs::path& d) {
             // Lists a "notes" entry, while the folder's actual content under it still differs
             // from what the marker names.
             write_text(d / "skyloft-manager.program", program_marker_text("0.1.7", { "skyloft-manager", "notes" }));
         },
            "skyloft-manager/skyloft-manager" },
        { "a marker whose second line is not the version", [](const fs::path& d) {
             // Removes the user's folder so the malformed second line is the only reason for
             // refusal.
             fs::remove_all(d / "notes");
             write_text(d / "skyloft-manager.program", "Skyloft Manager program folder\nrelease 0.1.7\nskyloft-manager\n");
         },
            "skyloft-manager/skyloft-manager" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A separate TempDir per case, so one case's changes cannot affect the next; the fixture's
        // folder is not used.
        TempDir dir;
        const fs::path folder = dir / "skyloft-manager";
        write_text(folder / "skyloft-manager", "old program");
        write_text(folder / "skyloft-manager.program", program_marker_text("0.1.7"));
        write_text(folder / "notes" / "mine.txt", "the user's own file");
        // Gives the "elsewhere" case a real running executable outside the installed folder.
        write_text(dir / "elsewhere" / "skyloft-manager", "another copy");
        entry.prepare(folder);
        const auto before = snapshot_entries(dir.path());
        // Keeps the fixture's signed download and key, but points the installer at this case's
        // folder.
        InstallRequest refused = request();
        refused.installed_folder = folder;
        refused.running_executable = dir.path() / entry.running;
        auto result = install_update(refused, unpacker());
        ASSERT_FALSE(result);
        // Every reason gives the same message, NOT_INSTALLED_TEXT.
        EXPECT_EQ(result.error().text, NOT_INSTALLED_TEXT);
        EXPECT_EQ(m_unpacked, 0);
        // The whole case folder is compared, including the user's notes and the other copy.
        EXPECT_EQ(snapshot_entries(dir.path()), before);
    }
}

// A leftover name without the program's marker belongs to the user, so install_update must stop
// rather than delete it.
TEST_F(UpdateInstall, LeftoversThatAreNotOursStopTheUpdateAndStay)
{
    const char* const leftovers[] = { ".skyloft-manager.update", "skyloft-manager.old" };
    for (const char* leftover : leftovers) {
        SCOPED_TRACE(leftover);
        // A folder without a marker counts as foreign.
        write_text(m_dir / "app" / leftover / "photo.jpg", "the user's photo");
        const auto before = snapshot_entries(m_dir / "app");
        auto result = install_update(request(), unpacker());
        ASSERT_FALSE(result);
        // The message names the full path so the user knows what to move.
        EXPECT_EQ(result.error().text,
            "The update could not be installed: " + (m_dir / "app" / leftover).string()
                + " is in the way and was not made by Skyloft Manager. Move it away and try again.");
        EXPECT_EQ(m_unpacked, 0);
        EXPECT_EQ(snapshot_entries(m_dir / "app"), before);
        // Removed so that the next iteration has only its own leftover in the way.
        fs::remove_all(m_dir / "app" / leftover);
    }
    // A single file in the way counts the same.
    write_text(m_dir / "app" / ".skyloft-manager.update", "a file");
    ASSERT_FALSE(install_update(request(), unpacker()));
    EXPECT_EQ(read_text(m_dir / "app" / ".skyloft-manager.update"), "a file");
}

TEST_F(UpdateInstall, RefusedDownloadsLeaveTheInstalledProgramAsItWas)
{
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& download);
        const char* error;
    };
    // Each case damages the signed download after signing. A wrong key gets its own message; the
    // other three all fail the content check.
    const Case cases[] = {
        { "signature of another file", [](const fs::path& d) { write_text(d, "another program"); }, "The update's signature does not match the download." },
        { "signed with another key", [](const fs::path& d) { sign(keys().wrong, d, ""); }, "The update was not signed with the expected key." },
        { "truncated download", [](const fs::path& d) { fs::resize_file(d, 5); }, "The update's signature does not match the download." },
        { "empty download", [](const fs::path& d) { fs::resize_file(d, 0); }, "The update's signature does not match the download." },
    };
    // Taken once, because no case may change the app folder.
    const auto before = snapshot_entries(m_dir / "app");
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Restores a freshly signed download, since the previous case damaged it.
        write_text(download(), "new program");
        sign(keys().good, download(), "");
        entry.prepare(download());
        auto result = install_update(request(), unpacker());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, entry.error);
        EXPECT_EQ(m_unpacked, 0);
        EXPECT_EQ(snapshot_entries(m_dir / "app"), before);
    }
}

TEST_F(UpdateInstall, FailedUnpackingOrAnUpdateWithoutTheProgramChangesNothing)
{
    // Taken before any case, so a half-written staging folder left by one case would show in every
    // later comparison.
    const auto before = snapshot_entries(m_dir / "app");
    struct Case {
        const char* name;
        Unpacker unpack;
        const char* error;
    };
    const Case cases[] = {
        { "unpacking fails half-way",
            [](const fs::path&, const fs::path& into) -> Result<> {
                // Writes a partial file before failing, so staging must be cleaned up for the
                // snapshot to match.
                write_text(into / "half", "x");
                // The installer prefixes the unpacker's reason with "The update could not be
                // unpacked: ".
                return std::unexpected(Error::invalid("the archive is damaged"));
            },
            "The update could not be unpacked: the archive is damaged" },
        { "no program inside",
            [](const fs::path&, const fs::path& into) -> Result<> {
                write_text(into / "readme.txt", "x");
                // Has a marker but no program file.
                write_text(into / "skyloft-manager.program", program_marker_text("0.1.8"));
                return {};
            },
            "The update does not hold the program." },
        { "program is a folder",
            [](const fs::path&, const fs::path& into) -> Result<> {
                // The program's name is taken by a folder, which does not count as the program.
                fs::create_directories(into / "skyloft-manager");
                write_text(into / "skyloft-manager.program", program_marker_text("0.1.8"));
                return {};
            },
            "The update does not hold the program." },
        { "no marker of its own",
            [](const fs::path&, const fs::path& into) -> Result<> {
                // Has the program but no marker, which is also refused.
                write_text(into / "skyloft-manager", "new program");
                return {};
            },
            "The update does not hold the program." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto result = install_update(request(), entry.unpack);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, entry.error);
        EXPECT_EQ(snapshot_entries(m_dir / "app"), before);
    }
}

TEST(UpdateSource, DevelopmentOverridesReplaceTheBuiltInValuesAndAreLogged)
{
    // Overrides are logged to manager.log in this folder.
    const std::filesystem::path& log_dir = testing::process_log_folder();
    struct Case {
        const char* endpoint;
        const char* key;
        std::string expected_endpoint;
        AddressRule rule;
        std::string expected_key;
        const char* logged;
    };
    const std::string built_in_key(config::built_in_update_public_key());
    // No overrides keeps the built-in values and logs nothing. An https override replaces only the
    // endpoint. A loopback http endpoint also switches the rule to AllowLoopbackHttp, and a key
    // override is logged. A remote http endpoint is ignored and only its rejection is logged.
    const Case cases[] = {
        { nullptr, nullptr, std::string(config::UPDATE_ENDPOINT), AddressRule::HttpsOnly, built_in_key, nullptr },
        { "https://staging.skyloft.example/manager/latest.json", nullptr, "https://staging.skyloft.example/manager/latest.json", AddressRule::HttpsOnly, built_in_key,
            "WARN  development override: SKYLOFT_UPDATE_ENDPOINT is https://staging.skyloft.example/manager/latest.json" },
        { "http://127.0.0.1:8123/latest.json", "RWQkey", "http://127.0.0.1:8123/latest.json", AddressRule::AllowLoopbackHttp, "RWQkey",
            "WARN  development override: SKYLOFT_UPDATE_PUBKEY replaces the built-in update key" },
        { "http://example.org/latest.json", nullptr, std::string(config::UPDATE_ENDPOINT), AddressRule::HttpsOnly, built_in_key,
            "WARN  development override ignored: SKYLOFT_UPDATE_ENDPOINT is neither https nor on this machine: http://example.org/latest.json" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.endpoint ? entry.endpoint : "none");
        // ScopedEnv restores the environment at the end of each iteration.
        ScopedEnv env;
        entry.endpoint ? env.set("SKYLOFT_UPDATE_ENDPOINT", entry.endpoint) : env.clear("SKYLOFT_UPDATE_ENDPOINT");
        entry.key ? env.set("SKYLOFT_UPDATE_PUBKEY", entry.key) : env.clear("SKYLOFT_UPDATE_PUBKEY");
        // Deleting the log means each case sees only its own line, and its absence proves nothing
        // was logged.
        fs::remove(log_dir / "manager.log");
        UpdateSource source = resolve_update_source();
        EXPECT_EQ(source.endpoint, entry.expected_endpoint);
        EXPECT_EQ(source.rule, entry.rule);
        EXPECT_EQ(source.public_key_text, entry.expected_key);
        if (entry.logged)
            EXPECT_NE(read_text(log_dir / "manager.log").find(entry.logged), std::string::npos);
        else
            EXPECT_FALSE(fs::exists(log_dir / "manager.log"));
    }
    // An empty key text is refused with its own message instead of a parse error.
    auto missing = load_update_key(UpdateSource { "https://a/b", AddressRule::HttpsOnly, "" });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "This build has no key to check updates with.");
    EXPECT_TRUE(load_update_key(UpdateSource { "https://a/b", AddressRule::HttpsOnly, read_text(keys().good.public_file) }));
}

}  // namespace
}  // namespace skyloft::update
