/*
 * Drives SelfUpdater end to end against a local HTTPS site that StandInSite starts for each test.
 * The calls go in order: check fetches the manifest, download streams the signed archive and
 * reports events, install replaces the program folder, and relaunch starts the new executable. The
 * SelfUpdate fixture builds an installed folder marked as 0.1.7 and packs a newer 0.1.8 tree into
 * a tar.gz signed with the good key. Refusal tests compare folder snapshots taken before and
 * after, so any change to the installed files fails them. Separate cases cover folders without a
 * valid marker, manifests that offer nothing or fail, and archive entries whose names escape the
 * target folder.
 */
#include "main/update/self_updater.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "main/update/program_folder.h"
#include "standin/standin_site.h"
#include "support/process_log.h"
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

// Maps each path under root, relative to root, to its file text, or to "<folder>" for anything
// that is not a regular file. Two trees compare equal only when names, layout and contents all
// match, and std::map keeps the entries sorted for failure output.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).string()] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
    return tree;
}

// A nonzero exit status records a fatal failure carrying the command text.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The reply streams the file's bytes; the truncated-download case passes 100 as cut_after to make
// the site stop partway.
Reply file_reply(const fs::path& file, std::optional<std::size_t> cut_after = std::nullopt)
{
    Reply reply;
    reply.body_file = file;
    reply.cut_after = cut_after;
    return reply;
}

// The reply has an inline body, so a test can serve altered bytes or an error status without
// writing a file.
Reply body_reply(std::string body, int status = 200)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Polls for a file the relaunched program writes; bounded in count, not a timing assertion.
bool wait_for_file(const fs::path& file)
{
    // 400 polls of 25 ms give up after about 10 seconds.
    for (int i = 0; i < 400 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(file);
}

// An installed program, a newer one packed and signed, and the stand-in site serving the
// manifest and the archive over HTTPS on 127.0.0.1.
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the site fails to start, its error text is reported and SetUp stops.
        auto started = StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        m_site = std::move(*started);
        // The installed folder holds the old script, lib/old.so and a marker for 0.1.7 that lists
        // exactly those two files.
        write_text(installed() / "skyloft-manager", "#!/bin/sh\necho old\n");
        write_text(installed() / "lib" / "old.so", "old library");
        write_text(installed() / "skyloft-manager.program", program_marker_text("0.1.7", { "lib/old.so", "skyloft-manager" }));
        // The new tree carries its own marker listing lib/new.so, so after install the folder
        // should equal this tree exactly, marker included.
        write_text(m_dir / "new" / "skyloft-manager.program", program_marker_text("0.1.8", { "lib/new.so", "skyloft-manager" }));
        // The new script writes its arguments to a temporary file and then renames it, so
        // wait_for_file never sees a half-written result.
        write_text(m_dir / "new" / "skyloft-manager",
            "#!/bin/sh\nprintf 'relaunched %s' \"$*\" > '" + (m_dir / "relaunched.tmp").string() + "'\nmv '"
                + (m_dir / "relaunched.tmp").string() + "' '" + relaunched().string() + "'\n");
        // tar keeps file modes, so the installed copy can be executed by relaunch.
        ASSERT_EQ(::chmod((m_dir / "new" / "skyloft-manager").c_str(), 0755), 0);
        write_text(m_dir / "new" / "lib" / "new.so", "new library");
        // Packs the contents of new relative to it, so entries unpack straight into the program
        // folder.
        run("tar -czf '" + archive().string() + "' -C '" + (m_dir / "new").string() + "' .");
        sign(keys().good, archive(), "");
        // The manifest carries the signature text that sign wrote next to the archive.
        serve_manifest("0.1.8", read_text(fs::path(archive().string() + ".minisig")));
        m_site->set("GET", "/files/update.tar.gz", file_reply(archive()));
    }

    fs::path installed() const { return m_dir / "app" / "skyloft-manager"; }
    fs::path archive() const { return m_dir / "update.tar.gz"; }
    fs::path relaunched() const { return m_dir / "relaunched"; }

    // Each call replaces the manifest route. Its single platform entry, under
    // current_platform_key, points at the archive on this site, which lets tests swap only the
    // signature.
    void serve_manifest(const std::string& version, const std::string& signature)
    {
        json::Value manifest = { { "version", version }, { "notes", "Faster start." }, { "date", "2026-12-01T00:00:00Z" },
            { "platforms", { { current_platform_key(), { { "url", m_site->origin() + "/files/update.tar.gz" }, { "signature", signature } } } } } };
        m_site->set("GET", "/manager/latest.json", testing::json_reply(json::to_compact(manifest)));
    }

    SelfUpdater updater(const KeyPair& key)
    {
        UpdaterSettings settings;
        // Only HTTPS is accepted, and the trusted key is the text of the given pair's public file.
        settings.source = UpdateSource { m_site->origin() + "/manager/latest.json", AddressRule::HttpsOnly, read_text(key.public_file) };
        settings.current_version = "0.1.7";
        settings.platform_key = current_platform_key();
        settings.installed_folder = installed();
        settings.program_file = "skyloft-manager";
        settings.running_executable = installed() / "skyloft-manager";
        settings.download_folder = m_dir / "downloads";
        // The site's CA file is added so the updater accepts its certificate.
        settings.extra_ca_file = m_site->ca_file();
        // These arguments let the relaunched script's output be checked.
        settings.relaunch_arguments = { "--after-update" };
        return SelfUpdater(std::move(settings));
    }

    // Members are destroyed in reverse order, so the site stops before the temporary directory is
    // removed.
    TempDir m_dir;
    std::unique_ptr<StandInSite> m_site;
};

TEST_F(SelfUpdate, ASignedUpdateIsDownloadedInstalledAndRelaunched)
{
    SelfUpdater self = updater(keys().good);
    auto offer = self.check();
    ASSERT_TRUE(offer) << offer.error().text;
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "0.1.8");
    EXPECT_EQ((*offer)->notes, "Faster start.");

    // received sums chunk_length over every event, so it matches the file size only if the chunks
    // add up to it and other events add nothing.
    std::vector<DownloadEvent::Kind> kinds;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    auto downloaded = self.download([&](const DownloadEvent& event) {
        kinds.push_back(event.kind);
        if (event.kind == DownloadEvent::Kind::Started)
            announced = event.content_length;
        received += event.chunk_length;
    });
    ASSERT_TRUE(downloaded) << downloaded.error().text;
    // At least Started, one chunk and Finished.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), DownloadEvent::Kind::Started);
    EXPECT_EQ(kinds.back(), DownloadEvent::Kind::Finished);
    EXPECT_EQ(announced, fs::file_size(archive()));
    EXPECT_EQ(received, fs::file_size(archive()));

    auto installed_now = self.install();
    ASSERT_TRUE(installed_now) << installed_now.error().text;
    // Install must make the folder identical to the new tree: old.so is gone and the marker is
    // replaced.
    EXPECT_EQ(snapshot(installed()), snapshot(m_dir / "new"));
    EXPECT_FALSE(fs::exists(m_dir / "downloads" / "update.download"));

    // The new process writes its file on its own schedule, hence the poll.
    ASSERT_TRUE(self.relaunch());
    ASSERT_TRUE(wait_for_file(relaunched()));
    EXPECT_EQ(read_text(relaunched()), "relaunched --after-update");
}

TEST_F(SelfUpdate, RefusedUpdatesLeaveTheInstalledProgramAsItWas)
{
    // A good-key signature of another file, and a wrong-key signature of a different file. The
    // wrong-key case expects the key error, not a mismatch, so the key is judged before the
    // content.
    write_text(m_dir / "other.tar.gz", "other content");
    sign(keys().good, m_dir / "other.tar.gz", "");
    sign(keys().wrong, m_dir / "new" / "lib" / "new.so", "");
    const std::string good_signature = read_text(fs::path(archive().string() + ".minisig"));
    struct Case {
        const char* name;
        std::string signature;
        Reply download;
        std::string download_error;  // empty when the download itself succeeds
        std::string install_error;
    };
    // The changed download appends one byte. In the truncated and 404 cases the download itself
    // fails; only the prefix of its message is fixed, and install then has nothing to install.
    const Case cases[] = {
        { "a signature of another file", read_text(m_dir / "other.tar.gz.minisig"), file_reply(archive()), "",
            "The update's signature does not match the download." },
        { "signed with another key", read_text(m_dir / "new" / "lib" / "new.so.minisig"), file_reply(archive()), "",
            "The update was not signed with the expected key." },
        { "a changed download", good_signature, body_reply(read_text(archive()) + "x"), "",
            "The update's signature does not match the download." },
        { "a truncated download", good_signature, file_reply(archive(), 100),
            "The update could not be downloaded: ", "There is no downloaded update to install." },
        { "the server refuses the download", good_signature, body_reply("gone", 404),
            "The update could not be downloaded: the server answered 404", "There is no downloaded update to install." },
    };
    // Every case must leave the app folder unchanged, leave no download file and start nothing.
    const auto before = snapshot(m_dir / "app");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both routes and the updater are replaced per case, so no state carries between cases.
        serve_manifest("0.1.8", c.signature);
        m_site->set("GET", "/files/update.tar.gz", c.download);
        SelfUpdater self = updater(keys().good);
        ASSERT_TRUE(self.check());
        auto downloaded = self.download([](const DownloadEvent&) {});
        if (c.download_error.empty()) {
            ASSERT_TRUE(downloaded) << downloaded.error().text;
        } else {
            ASSERT_FALSE(downloaded);
            EXPECT_EQ(downloaded.error().text.substr(0, c.download_error.size()), c.download_error);
        }
        auto installed_now = self.install();
        ASSERT_FALSE(installed_now);
        EXPECT_EQ(installed_now.error().text, c.install_error);
        EXPECT_EQ(snapshot(m_dir / "app"), before);
        EXPECT_FALSE(fs::exists(m_dir / "downloads" / "update.download"));
        EXPECT_FALSE(fs::exists(relaunched()));
    }
}

TEST_F(SelfUpdate, AFolderWithoutTheMarkerIsRefusedBeforeAnythingIsFetched)
{
    (void)testing::process_log_folder();
    // The program dropped into a folder of the user's own files.
    fs::remove(installed() / "skyloft-manager.program");
    // User content, both inside the program folder and in a .skyloft-manager.update folder beside
    // it, must survive the refusal.
    write_text(installed() / "Documents" / "letter.txt", "dear");
    write_text(m_dir / "app" / ".skyloft-manager.update" / "photo.jpg", "the user's photo");
    const auto before = snapshot(m_dir / "app");
    // The request log is cleared so that only requests made by this check are counted.
    m_site->clear_requests();

    SelfUpdater self = updater(keys().good);
    auto offer = self.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().text, NOT_INSTALLED_TEXT);
    // The folder is refused before any request reaches the site.
    EXPECT_TRUE(m_site->requests().empty());
    auto downloaded = self.download([](const DownloadEvent&) {});
    ASSERT_FALSE(downloaded);
    // A failed check leaves no offer, so download has nothing to fetch.
    EXPECT_EQ(downloaded.error().text, "There is no update to download.");
    EXPECT_EQ(snapshot(m_dir / "app"), before);
    // The process log names the folder and the missing marker.
    EXPECT_NE(testing::process_log_text().find("update refused: " + installed().string() + " has no skyloft-manager.program file"),
        std::string::npos);
}

TEST_F(SelfUpdate, AMarkedFolderHoldingAnythingTheReleaseDidNotBringIsRefusedBeforeAnythingIsFetched)
{
    (void)testing::process_log_folder();
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> prepare;
        std::string reason;  // in the log, after the folder
    };
    const Case cases[] = {
        // A release archive of older versions, unpacked into a folder of the user's own files.
        { "an older marker beside the user's files", [](const fs::path& d) {
             // This marker, written for 0.1.6 without a file list, sits beside user files; the
             // expected reason names photos as content the release did not bring.
             write_text(d / "skyloft-manager.program", program_marker_text("0.1.6"));
             fs::remove_all(d / "lib");
             write_text(d / "tax-return.pdf", "mine");
             write_text(d / "photos" / "beach.jpg", "mine too");
         },
            " holds photos, which did not come with the release" },
        { "a listing marker and a file it does not list", [](const fs::path& d) { write_text(d / "lib" / "mine.txt", "mine"); },
            " holds lib/mine.txt, which did not come with the release" },
        { "a marker whose second line is not the version", [](const fs::path& d) {
             // The first line is kept but the second is not a bare version, so the reason ends
             // with the marker's path inside the folder.
             write_text(d / "skyloft-manager.program", "Skyloft Manager program folder\nrelease 0.1.7\nlib/old.so\nskyloft-manager\n");
         },
            "/skyloft-manager.program does not name a version on its second line" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the folder as SetUp left it before applying its own change.
        fs::remove_all(installed());
        write_text(installed() / "skyloft-manager", "#!/bin/sh\necho old\n");
        write_text(installed() / "lib" / "old.so", "old library");
        write_text(installed() / "skyloft-manager.program", program_marker_text("0.1.7", { "lib/old.so", "skyloft-manager" }));
        c.prepare(installed());
        const auto before = snapshot(m_dir / "app");
        m_site->clear_requests();
        // The log search starts here, so a line logged by an earlier case cannot satisfy this one.
        const std::size_t log_start = testing::process_log_text().size();

        SelfUpdater self = updater(keys().good);
        auto offer = self.check();
        ASSERT_FALSE(offer);
        EXPECT_EQ(offer.error().text, NOT_INSTALLED_TEXT);
        EXPECT_TRUE(m_site->requests().empty());
        // After a refused check, download and install both fail too.
        EXPECT_FALSE(self.download([](const DownloadEvent&) {}));
        EXPECT_FALSE(self.install());
        EXPECT_EQ(snapshot(m_dir / "app"), before);
        EXPECT_NE(testing::process_log_text().find("update refused: " + installed().string() + c.reason, log_start), std::string::npos)
            << testing::process_log_text().substr(log_start);
    }
}

TEST_F(SelfUpdate, TheCheckReportsNothingNewAndItsFailures)
{
    struct Case {
        const char* name;
        Reply manifest;
        std::optional<std::string> error;  // none: the check succeeds without an offer
    };
    // The same version, an older one and a pre-release of the current one all mean nothing new:
    // check succeeds with an empty offer. A 500 reply, a manifest offering only another platform,
    // and a body one byte over MANIFEST_MAX_BYTES each fail with their own message.
    const Case cases[] = {
        { "the same version", testing::json_reply(R"({"version":"0.1.7","platforms":{}})"), std::nullopt },
        { "an older version", testing::json_reply(R"({"version":"0.1.6","platforms":{}})"), std::nullopt },
        { "a pre-release of this version", testing::json_reply(R"({"version":"0.1.7-rc.1","platforms":{}})"), std::nullopt },
        { "a server error", testing::json_reply("{}", 500), "The update information could not be fetched: the server answered 500" },
        { "no download for this system", testing::json_reply(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})"),
            "The update information has no download for this system." },
        { "a manifest too large", body_reply(std::string(MANIFEST_MAX_BYTES + 1, ' ')),
            "The update information could not be fetched: it is larger than 1048576 bytes" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_site->set("GET", "/manager/latest.json", c.manifest);
        SelfUpdater self = updater(keys().good);
        auto offer = self.check();
        if (c.error) {
            ASSERT_FALSE(offer);
            EXPECT_EQ(offer.error().text, *c.error);
        } else {
            ASSERT_TRUE(offer) << offer.error().text;
            // A successful check without an offer leaves download with nothing to fetch.
            EXPECT_FALSE(*offer);
            auto downloaded = self.download([](const DownloadEvent&) {});
            ASSERT_FALSE(downloaded);
            EXPECT_EQ(downloaded.error().text, "There is no update to download.");
        }
    }
}

TEST(UpdateArchive, EntriesLeavingTheFolderAreRefused)
{
    TempDir dir;
    write_text(dir / "work" / "file", "content");
    struct Case {
        const char* name;
        std::string rename;  // a bsdtar -s rule applied to the entry's name
    };
    // The renames turn the entry into ../file, a/../../file (which climbs one level above the
    // folder) and the absolute /tmp/file.
    const Case cases[] = { { "a parent part", ",^,../," }, { "a parent part inside", ",^,a/../../," }, { "an absolute name", ",^,/tmp/," } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path archive = dir / "evil.tar.gz";
        fs::remove(archive);
        // -P makes bsdtar keep the absolute and parent parts it would otherwise strip.
        run("cd '" + (dir / "work").string() + "' && bsdtar -czPf '" + archive.string() + "' -s '" + c.rename + "' file");
        fs::create_directories(dir / "into");
        auto unpacked = unpack_update_archive(archive, dir / "into");
        ASSERT_FALSE(unpacked);
        EXPECT_NE(unpacked.error().text.find("leaves the folder"), std::string::npos) << unpacked.error().text;
        // Nothing may be written beside the target or into /tmp. The /tmp check also requires this
        // content, so an unrelated /tmp/file does not fail it.
        EXPECT_FALSE(fs::exists(dir / "file"));
        EXPECT_FALSE(fs::exists("/tmp/file") && read_text("/tmp/file") == "content");
        fs::remove_all(dir / "into");
    }
}

}  // namespace
}  // namespace skyloft::update
