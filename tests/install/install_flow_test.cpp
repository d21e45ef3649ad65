#include "install/install_task.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "archive_fixtures.h"
#include "install/job_scene.h"
#include "install/run_job.h"
#include "layout/package.h"
#include "layout/registry.h"
#include "layout/scan.h"
#include "site/site_fixture.h"
#include "support/concurrency.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/process_log.h"
#include "install/test_names.h"

namespace skyloft::install {
namespace {

using namespace skyloft::install::test_names;

std::string whole_log()
{
    return skyloft::testing::process_log_text();
}

// A stand-in site that hands out tickets for a ZIP of package "A" (and serves it), a Community
// folder holding the old "A", and a job replacing it.
class InstallFlow : public testing::AddonSiteTest, protected testing::JobReports {
public:
    void SetUp() override
    {
        AddonSiteTest::SetUp();
        log_start = whole_log().size();
        // Table cases start over in the same folder.
        for (const auto& entry : fs::directory_iterator(root.path()))
            fs::remove_all(entry.path());
        records.clear();
        cancel.store(false);
        job = SiteJob {};
        make_tree(source, { { "A/manifest.json", "{\"title\":\"new A\"}" }, { "A/layout.json", "{\"content\":[]}" }, { "A/new.txt", "new" } });
        pack(source, "zip -q -r", archive, "A");
        serve_archive(" 1.3 ", "ZIP");
        replace_old_a();
        job.expected_version = "1.2";
        job.site_hashes = { { "A", "abc" }, { "Gone", "def" } };
    }

    void serve_ticket(const std::string& path, const std::string& body, int status = 200)
    {
        reply_json("GET", api(path), body, status);
    }

    std::expected<site::InstallResult, site::CommandError> install()
    {
        return install_from_site_task(context, job, cancel, progress, clock);
    }

    std::size_t file_requests() const
    {
        std::size_t n = 0;
        for (const auto& request : site->requests())
            n += request.path == "/files/a.zip";
        return n;
    }

    std::string log_since_start() const { return whole_log().substr(log_start); }

    // Nothing of the job is left in the work folder.
    void expect_no_leftovers()
    {
        EXPECT_FALSE(fs::exists(work / "downloads/5_0.download"));
        EXPECT_FALSE(fs::exists(work / "staging/5_0"));
        EXPECT_FALSE(fs::exists(work / "backup/5_0"));
    }

    fs::path source = root / "source";
    std::size_t log_start = 0;
};

TEST_F(InstallFlow, OneInstallFromTicketToRecord)
{
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(json::to_compact(site::install_result_json(*result)),
        R"({"addonId":5,"itemId":0,"folders":["A"],"version":"1.2","rateLimit":null})");

    // The ticket was asked for with the token, the file without it.
    auto sent = site->requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v1/addon/5/download");
    EXPECT_EQ(sent[1].target, "/files/a.zip");
    EXPECT_FALSE(sent[1].header("authorization"));

    // Progress: the download, then unpacking, then one "installing", in this order.
    const auto size = fs::file_size(archive);
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[0], (InstallProgress { "5:0", "downloading", 0, size, 1 }));
    EXPECT_EQ(records[1], (InstallProgress { "5:0", "downloading", size, size, 1 }));
    EXPECT_EQ(records[2].phase, "extracting");
    EXPECT_EQ(records.back(), (InstallProgress { "5:0", "installing", 0, std::nullopt, 1 }));
    for (std::size_t i = 2; i + 1 < records.size(); ++i)
        EXPECT_EQ(records[i].phase, "extracting");

    // Placed, the old copy gone with the backups, and recorded.
    EXPECT_EQ(read_text(community / "A/new.txt"), "new");
    EXPECT_FALSE(fs::exists(community / "A/old.txt"));
    expect_no_leftovers();
    auto registry = layout::load_registry(layout::Folders { community, std::nullopt });
    ASSERT_EQ(registry.entries.size(), 1u);
    const auto& entry = registry.entries[0];
    EXPECT_EQ(entry.file_id, 5u);
    EXPECT_EQ(entry.version, "1.2");
    EXPECT_EQ(entry.folders, std::vector<std::string> { "A" });
    EXPECT_EQ(entry.hashes, (layout::TextMap { { "A", *layout::layout_hash(community / "A") } }));
    EXPECT_EQ(entry.site_hashes, (layout::TextMap { { "A", "abc" }, { "Gone", "def" } }));

    std::string log = log_since_start();
    EXPECT_NE(log.find("INFO  install 5:0: started, replaces [\"A\"]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN  install 5:0: the list names v1.2, the download answered v1.3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  install 5:0: done, v1.2 in [\"A\"]\n"), std::string::npos) << log;
}

TEST_F(InstallFlow, CancellingDuringTheDownloadLeavesTheCommunityFolderAsItWas)
{
    const auto before = snapshot_tree(community);
    on_record = [this](const InstallProgress& record) {
        if (record.phase == std::string("downloading"))
            cancel.store(true);
    };
    // A body large enough to arrive in several pieces.
    make_tree(source, { { "A/big.bin", std::string(2 * 1024 * 1024, 'b') } });
    fs::remove(archive);
    pack(source, "zip -q -r -0", archive, "A");
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(json::to_compact(result.error().to_json()), R"({"kind":"cancelled","message":"cancelled","resetAt":null,"retryAfter":null})");
    EXPECT_EQ(snapshot_tree(community), before);
    expect_no_leftovers();
    EXPECT_NE(log_since_start().find("ERROR install 5:0: cancelled\n"), std::string::npos);
}

// The site keeps the ticket request waiting: a cancel ends the install as cancelled at once, not
// as a failure of the site once its deadline has passed. The deadline is an hour here, so only
// the cancel can end it; the generous wait only keeps an install that ignores the flag from
// hanging the test.
TEST_F(InstallFlow, CancellingWhileTheSiteHoldsTheTicketEndsAsCancelled)
{
    const auto before = snapshot_tree(community);
    Reply stalled = skyloft::testing::json_reply(R"({"url":")" + site->origin() + R"(/files/a.zip"})");
    stalled.stall_before_head = std::chrono::minutes(10);
    site->set("GET", api("/addon/5/download"), stalled);
    context.config.request_deadline = std::chrono::hours(1);
    auto running = std::async(std::launch::async, [this] { return install(); });
    skyloft::testing::StallsReleased released { *site, cancel };
    ASSERT_TRUE(skyloft::testing::wait_until("the ticket request to reach the site", [this] { return !site->requests().empty(); }));
    cancel.store(true);
    const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    site->release_stalls();
    auto result = running.get();
    EXPECT_TRUE(ended) << "the install waited for the site";
    ASSERT_FALSE(result);
    EXPECT_EQ(json::to_compact(result.error().to_json()), R"({"kind":"cancelled","message":"cancelled","resetAt":null,"retryAfter":null})");
    EXPECT_EQ(file_requests(), 0u);
    EXPECT_EQ(snapshot_tree(community), before);
}

// A limit on the size of every file this process writes, while it lives: writes past it fail
// with EFBIG, as they would with ENOSPC on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before {};
    void (*m_signal)(int) = SIG_DFL;
};

TEST_F(InstallFlow, FailuresAnswerTheirKindAndLeaveTheOldCopy)
{
    struct Case {
        const char* name;
        std::function<void(InstallFlow&)> arrange;
        std::string kind;
        std::string message;
        std::size_t file_requests;
        rlim_t file_size_limit = RLIM_INFINITY;  // while installing (the log line then may not fit)
    };
    const std::string origin = site->origin();
    const std::string too_large = "File too large (os error " + std::to_string(EFBIG) + ")";
    const Case cases[] = {
        { "format other than zip, 7z and rar",
            [origin](InstallFlow& t) { t.serve_ticket("/addon/5/download", R"({"url":")" + origin + R"(/files/a.zip","format":"tar.GZ"})"); },
            "format", "This add-on is a .tar.gz file. The app can unpack .zip, .7z and .rar files; download this one on Skyloft instead.", 0 },
        { "store purchase asked for too often",
            [](InstallFlow& t) {
                t.job.store = true;
                t.serve_ticket("/store/download?id=5", R"({"error":"slow down"})", 429);
            },
            "store_limit",
            "Skyloft is not giving out this purchase right now: it was downloaded or requested too often. Try again later; if it stays like "
            "this, contact Skyloft support.",
            0 },
        { "site item asked for too often", [](InstallFlow& t) { t.serve_ticket("/addon/5/download", R"({"error":"slow down"})", 429); },
            "rate_limited", "The daily download limit of your free account is used up.", 0 },
        { "a link away from the site",
            [](InstallFlow& t) { t.serve_ticket("/addon/5/download", R"({"url":"https://files.elsewhere.test/a.zip"})"); }, "other",
            "Download failed: the download link points to files.elsewhere.test, which is not Skyloft.", 0 },
        { "a replaced name with a slash", [](InstallFlow& t) { t.job.replace_folders = { "A/../B" }; }, "other",
            "Could not write to the Community folder: invalid folder name \"A/../B\".", 0 },
        { "an archive without packages",
            [](InstallFlow& t) {
                fs::remove(t.archive);
                make_tree(t.root / "empty", { { "readme.txt", "hi" } });
                pack(t.root / "empty", "zip -q -r", t.archive, "readme.txt");
            },
            "other", "The archive could not be unpacked: it contains no MSFS package (no manifest.json found).", 1 },
        { "an archive holding a file and then a folder of the same name",
            [](InstallFlow& t) {
                fs::remove(t.archive);
                const std::string script = "import zipfile, sys\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                           "    z.writestr('A/manifest.json', '{}')\n"
                                           "    z.writestr('A/x', 'a file')\n"
                                           "    z.writestr('A/x/y', 'below the file')\n";
                ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + t.archive.string() + "'").c_str()), 0);
            },
            "other", "The archive could not be unpacked: it holds \"A/x\" both as a file and as a folder.", 1 },
        // A full disk: writes past the limit fail as they would with ENOSPC.
        { "a download that does not fit on the disk", [](InstallFlow&) {}, "other",
            "Could not save the download in " + (work / "downloads/5_0.download").string() + ": " + too_large + ".", 1, 64 },
        { "unpacked files that do not fit on the disk",
            [](InstallFlow& t) {
                fs::remove(t.archive);
                make_tree(t.source, { { "A/big.bin", std::string(1 << 20, '\0') } });
                pack(t.source, "zip -q -r", t.archive, "A");
            },
            "other", "Could not unpack the archive into the staging folder " + (work / "staging/5_0").string() + ": " + too_large + ".", 1,
            256 * 1024 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh Community folder and a fresh site.
        TearDown();
        SetUp();
        c.arrange(*this);
        const auto before = snapshot_tree(community);
        std::expected<site::InstallResult, site::CommandError> result;
        {
            FileSizeLimit limit(c.file_size_limit);
            result = install();
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(file_requests(), c.file_requests);
        EXPECT_EQ(snapshot_tree(community), before);
        expect_no_leftovers();
        if (c.file_size_limit == RLIM_INFINITY) {
            EXPECT_NE(log_since_start().find("ERROR install " + std::string(job.store ? "store:5" : "5:0") + ": " + c.message + "\n"), std::string::npos);
        }
    }
}

TEST_F(InstallFlow, TicketAddressesVersionsAndStorePurchases)
{
    site::SiteConfig config;
    SiteJob j;
    j.addon_id = 4567;
    EXPECT_EQ(ticket_address(config, j), "https://skyloft.example/api/v1/addon/4567/download");
    j.item_id = 89;
    EXPECT_EQ(ticket_address(config, j), "https://skyloft.example/api/v1/addon/4567/download?item=89");
    j.store = true;
    EXPECT_EQ(ticket_address(config, j), "https://skyloft.example/api/v1/store/download?id=4567");

    struct Case {
        std::optional<std::string> expected;
        std::optional<std::string> answered;
        bool store;
        std::string recorded;
        bool mismatch;
    };
    const Case cases[] = {
        { "1.2", " 1.3 ", false, "1.2", true },
        { "1.2", " 1.3 ", true, "1.3", true },
        { std::nullopt, "1.3", false, "1.3", false },
        { std::nullopt, "1.3", true, "1.3", false },
        { "  ", std::nullopt, false, "", false },
        { "1.2", "", true, "1.2", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        SiteJob v;
        v.expected_version = c.expected;
        v.store = c.store;
        site::DownloadTicket ticket;
        ticket.version = c.answered;
        bool mismatch = false;
        EXPECT_EQ(recorded_version(v, ticket, mismatch), c.recorded);
        EXPECT_EQ(mismatch, c.mismatch);
    }

    // A store purchase comes from the paid-download host too and is recorded with item 0.
    job.store = true;
    job.item_id = 9;
    context.config.paid_download_host = "127.0.0.1";
    serve_ticket("/store/download?id=5", R"({"url":"https://127.0.0.1:)" + std::to_string(site->port()) + R"(/files/a.zip","version":"1.3"})");
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->item_id, 0u);
    EXPECT_EQ(result->version, "1.3");
    auto registry = layout::load_registry(layout::Folders { community, std::nullopt });
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].item_id, 0u);
}

TEST_F(InstallFlow, WithoutATokenNothingIsAskedAndNothingLogged)
{
    ASSERT_TRUE(store.remove());
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, "unauthorized");
    EXPECT_TRUE(site->requests().empty());
    EXPECT_EQ(log_since_start(), "");
}

TEST_F(InstallFlow, ARecordThatCannotBeSavedUndoesThePlacementAndKeepsTheOtherRecords)
{
    layout::Folders folders { community, std::nullopt };
    ASSERT_TRUE(layout::update_registry(folders, [](layout::Registry& registry) {
        layout::record_install(registry, 77, 0, "9", { "Other" }, {});
        return true;
    }));
    const std::string records_before = read_text(work / "installed.json");
    // The records cannot be written: their lock file cannot be opened.
    fs::remove(work / "installed.json.lock");
    fs::create_directories(work / "installed.json.lock/blocker");
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, "other");
    EXPECT_TRUE(result.error().message.starts_with(
        "Could not write to the Community folder: installed.json could not be written, so nothing was installed: "))
        << result.error().message;
    // The old copy is back from the backup, the new one is gone with the job's other files.
    EXPECT_EQ(read_text(community / "A/old.txt"), "old");
    EXPECT_FALSE(fs::exists(community / "A/new.txt"));
    EXPECT_EQ(read_text(work / "installed.json"), records_before);
    expect_no_leftovers();
}

TEST_F(InstallFlow, ALargeRecordFileWithOneHugeRecordIsUpdated)
{
    // About 4.4 MB: a first record of 60,000 folders among 15,000 small ones.
    layout::Registry registry;
    layout::Entry huge { 1, 0, "1", {}, {}, {}, 1 };
    for (int i = 0; i < 60000; ++i)
        huge.folders.push_back("Scenery-" + std::to_string(i));
    registry.entries.push_back(std::move(huge));
    for (std::uint64_t i = 0; i < 15000; ++i)
        registry.entries.push_back(layout::Entry { 100 + i, 0, "1.0", { "Small-" + std::to_string(i) }, {}, {}, 1 });
    ASSERT_TRUE(layout::save_registry(registry, layout::Folders { community, std::nullopt }));
    ASSERT_GT(fs::file_size(work / "installed.json"), 4'000'000u);

    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_text(community / "A/new.txt"), "new");
    layout::Registry after = layout::load_registry(layout::Folders { community, std::nullopt });
    ASSERT_EQ(after.entries.size(), 15002u);
    EXPECT_EQ(after.entries.front().folders.size(), 60000u);
    EXPECT_EQ(after.entries.back().folders, (std::vector<std::string> { "A" }));
}

TEST_F(InstallFlow, TheJobWorksBesideItsTargetAndRemovesATemporaryWorkFolder)
{
    struct Case {
        const char* name;
        std::function<void(InstallFlow&)> arrange;
        std::string download;  // relative to root
        std::optional<std::string> temporary;
    };
    const Case cases[] = {
        { "no storage folder", [](InstallFlow&) {}, "sim/.skyl-manager/downloads/5_0.download", std::nullopt },
        { "storage folder", [](InstallFlow& t) { t.job.library_path = (t.root / "Library").string() + "  "; },
            "Library/.skyl-manager/downloads/5_0.download", std::nullopt },
        { "external copy",
            [](InstallFlow& t) {
                fs::remove_all(t.community / "A");
                make_package(t.root / "Drive/Addons/A", "old A");
                fs::create_directory_symlink(t.root / "Drive/Addons/A", t.community / "A");
            },
            "Drive/Addons/.skyl-manager/downloads/5_0.download", "Drive/Addons/.skyl-manager" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        std::optional<fs::path> seen;
        on_record = [&](const InstallProgress& record) {
            if (!seen && record.phase == std::string("downloading"))
                seen = fs::exists(root / c.download) ? root / c.download : fs::path("missing");
        };
        auto result = install();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(seen, root / c.download);
        EXPECT_FALSE(fs::exists(root / c.download));
        if (c.temporary) {
            EXPECT_FALSE(fs::exists(root / *c.temporary));
        }
        EXPECT_EQ(read_text(*layout::addon_dir(layout::Folders { community, std::nullopt }, "A") / "new.txt"), "new");
    }
}

// The add-ons the scan lists, by folder, with the site file each is recorded for (0: none).
std::map<std::string, std::uint64_t> listed_files(const layout::Folders& folders)
{
    std::map<std::string, std::uint64_t> listed;
    auto rows = layout::scan_folders(folders);
    EXPECT_TRUE(rows) << rows.error().text;
    if (rows) {
        for (const auto& row : *rows)
            listed[row.folder] = row.file_id.value_or(0);
    }
    return listed;
}

// Everything below the places add-ons live in (Community, switched off, storage, elsewhere),
// except the entries of `placed` and the storage folder's work folder.
std::map<std::string, std::string> addons_on_disk(const fs::path& root, const std::string& placed)
{
    std::map<std::string, std::string> found;
    for (const char* place : { "sim/Community", "sim/.skyl-manager/disabled", "Library", "Drive" }) {
        for (auto& [name, entry] : skyloft::testing::snapshot_entries(root / place)) {
            const fs::path path(name);
            if (std::ranges::find(path, fs::path(placed)) != path.end() || name.starts_with(".skyl-manager"))
                continue;
            found.emplace(std::string(place) + "/" + name, std::move(entry));
        }
    }
    return found;
}

// On this file system "alpha" and "ALPHA" are two add-ons: installing a package "ALPHA" never
// takes the folder "alpha" of another add-on, wherever that lives, and never its record, whether
// or not the job names "ALPHA" among the folders it replaces; with "Alpha" there as well the
// install is not refused for the name being ambiguous.
TEST_F(InstallFlow, APackageNeverTakesTheFolderOfAnotherAddonDifferingOnlyInCase)
{
    struct Case {
        const char* name;
        std::function<void(InstallFlow&)> arrange;  // the other add-on(s) and their records
        const char* placed;                         // where "ALPHA" ends up, relative to root
    };
    const auto other = [](const fs::path& folder) { make_package(folder, "other alpha", "mine.txt=other"); };
    const auto records = [](InstallFlow& t, std::vector<layout::Entry> entries, layout::TextMap links = {}) {
        ASSERT_TRUE(layout::save_registry(layout::Registry { std::move(entries), std::move(links) }, layout::Folders { t.community, std::nullopt }));
    };
    const layout::Entry alpha_record { 101, 3, "1.0", { "alpha" }, { { "alpha", "aa" } }, { { "alpha", "bb" } }, 1000 };
    const Case cases[] = {
        { "in the Community folder",
            [&](InstallFlow& t) {
                other(t.community / "alpha");
                records(t, { alpha_record });
            },
            "sim/Community/ALPHA" },
        { "switched off",
            [&](InstallFlow& t) {
                other(t.work / "disabled/alpha");
                records(t, { alpha_record });
            },
            "sim/Community/ALPHA" },
        { "in the storage folder behind its link",
            [&](InstallFlow& t) {
                t.job.library_path = (t.root / "Library").string();
                other(t.root / "Library/alpha");
                fs::create_directory_symlink(t.root / "Library/alpha", t.community / "alpha");
                records(t, { alpha_record });
            },
            "Library/ALPHA" },
        { "in a folder elsewhere behind its link",
            [&](InstallFlow& t) {
                other(t.root / "Drive/Addons/alpha");
                fs::create_directory_symlink(t.root / "Drive/Addons/alpha", t.community / "alpha");
                records(t, { alpha_record });
            },
            "sim/Community/ALPHA" },
        { "in a folder elsewhere, switched off",
            [&](InstallFlow& t) {
                other(t.root / "Drive/Addons/alpha");
                records(t, { alpha_record }, { { "alpha", (t.root / "Drive/Addons/alpha").string() } });
            },
            "sim/Community/ALPHA" },
        { "beside \"Alpha\", another add-on again",
            [&](InstallFlow& t) {
                other(t.community / "alpha");
                make_package(t.community / "Alpha", "capital alpha", "mine.txt=capital");
                records(t, { alpha_record, layout::Entry { 102, 0, "2.0", { "Alpha" }, {}, {}, 2000 } });
            },
            "sim/Community/ALPHA" },
    };
    const std::vector<std::string> replaced_lists[] = { {}, { "ALPHA" } };
    for (const auto& c : cases) {
        for (const auto& replaced : replaced_lists) {
            SCOPED_TRACE(std::string(c.name) + (replaced.empty() ? ", replacing nothing" : ", replacing \"ALPHA\""));
            TearDown();
            SetUp();
            fs::remove_all(community / "A");
            fs::remove(archive);
            make_tree(source, { { "ALPHA/manifest.json", "{\"title\":\"new ALPHA\"}" }, { "ALPHA/layout.json", "{\"content\":[]}" },
                                  { "ALPHA/new.txt", "new" } });
            pack(source, "zip -q -r", archive, "ALPHA");
            job.site_hashes = {};
            c.arrange(*this);
            job.replace_folders = replaced;
            std::optional<std::string_view> library;
            if (job.library_path)
                library = *job.library_path;
            auto folders = layout::resolve_folders(community.string(), library);
            ASSERT_TRUE(folders) << folders.error().text;
            const auto others_before = addons_on_disk(root.path(), "ALPHA");
            const auto records_before = layout::load_registry(*folders);
            auto listed = listed_files(*folders);

            auto result = install();
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->folders, std::vector<std::string> { "ALPHA" });

            // "ALPHA" is placed beside the others, which are as they were.
            EXPECT_EQ(read_text(root / c.placed / "new.txt"), "new");
            EXPECT_EQ(read_text(community / "ALPHA/new.txt"), "new");
            EXPECT_EQ(addons_on_disk(root.path(), "ALPHA"), others_before);
            expect_no_leftovers();

            // Their records stay as they were, and the new one is added for "ALPHA" alone.
            const auto after = layout::load_registry(*folders);
            ASSERT_EQ(after.entries.size(), records_before.entries.size() + 1);
            EXPECT_EQ(std::vector(after.entries.begin(), after.entries.end() - 1), records_before.entries);
            EXPECT_EQ(after.links, records_before.links);
            EXPECT_EQ(after.entries.back().file_id, 5u);
            EXPECT_EQ(after.entries.back().folders, std::vector<std::string> { "ALPHA" });
            EXPECT_EQ(after.entries.back().hashes, (layout::TextMap { { "ALPHA", layout::layout_hash(root / c.placed).value_or("none") } }));

            // The scan lists every add-on with its own record.
            listed.emplace("ALPHA", 5);
            EXPECT_EQ(listed_files(*folders), listed);
        }
    }
}

// A package placed switched off beside a replaced external add-on has no folder of its name in
// the Community, switched-off or storage folder; the folder "alpha" of another add-on there is
// not it, and its layout is not recorded for "ALPHA".
TEST_F(InstallFlow, TheRecordOfAPackageNeverTakesTheLayoutOfAFolderDifferingOnlyInCase)
{
    fs::remove_all(community / "A");
    fs::remove(archive);
    make_tree(source, { { "ALPHA/manifest.json", "{}" }, { "ALPHA/layout.json", "{\"content\":[]}" } });
    pack(source, "zip -q -r", archive, "ALPHA");
    make_package(community / "alpha", "other alpha", "mine.txt=other");
    make_package(root / "Drive/Addons/Old", "old");
    const layout::Folders folders { community, std::nullopt };
    ASSERT_TRUE(layout::save_registry(layout::Registry { { layout::Entry { 5, 0, "1.0", { "Old" }, {}, {}, 1 } },
                                          { { "Old", (root / "Drive/Addons/Old").string() } } },
        folders));
    job.replace_folders = { "Old" };
    job.enabled = false;

    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(fs::exists(root / "Drive/Addons/ALPHA/manifest.json"));
    EXPECT_FALSE(fs::exists(root / "Drive/Addons/Old"));
    const auto registry = layout::load_registry(folders);
    EXPECT_EQ(registry.links, (layout::TextMap { { "ALPHA", (root / "Drive/Addons/ALPHA").string() } }));
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.entries[0].folders, std::vector<std::string> { "ALPHA" });
    const auto other_layout = layout::layout_hash(community / "alpha");
    ASSERT_TRUE(other_layout);
    for (const auto& [folder, hash] : registry.entries[0].hashes)
        EXPECT_NE(hash, *other_layout) << folder;
}

TEST_F(InstallFlow, AReplacedCopyThatAFailedUndoLeftInABackupIsKept)
{
    // Fail every pair of consecutive changing calls of the job: wherever the undo of a move into
    // the backup fails, the old copy must survive the clean-up and the error must say where.
    std::size_t kept_cases = 0;
    for (std::size_t fail = 1; fail < 40; ++fail) {
        SCOPED_TRACE("failing calls " + std::to_string(fail) + " and " + std::to_string(fail + 1));
        TearDown();
        SetUp();
        InstallJob install_job;
        install_job.id = "5:0";
        install_job.url = site->origin() + "/files/a.zip";
        install_job.community_path = community.string();
        install_job.replace_folders = { "A" };
        install_job.site_origin = site->origin();
        install_job.extra_ca_file = site->ca_file();
        ::skyloft::testing::FaultyFileSystem files;
        files.fail_calls = { fail, fail + 1 };
        auto outcome = run_install_job(install_job, cancel, progress, clock, files);
        bool old_copy_in_place = fs::exists(community / "A/old.txt");
        if (outcome) {
            EXPECT_EQ(read_text(community / "A/new.txt"), "new");
            continue;
        }
        if (old_copy_in_place)
            continue;
        // The old copy is not back: it must be in a kept backup that the error names.
        ++kept_cases;
        EXPECT_TRUE(outcome.error().backups_hold_old_copies);
        auto at = outcome.error().text.find("; the replaced add-on is kept in ");
        ASSERT_NE(at, std::string::npos) << outcome.error().text;
        fs::path kept = outcome.error().text.substr(at + std::string("; the replaced add-on is kept in ").size());
        EXPECT_EQ(read_text(kept / "active/A/old.txt"), "old");
        EXPECT_FALSE(fs::exists(work / "backup/5_0"));
    }
    EXPECT_GT(kept_cases, 0u);
}

// A file system that runs a hook once, right after the job moved an old copy into its backup.
class HookedFileSystem : public ::skyloft::testing::FaultyFileSystem {
public:
    std::function<void()> after_backup_move;

    std::expected<void, platform::OsError> move(const fs::path& from, const fs::path& to) override
    {
        auto moved = FaultyFileSystem::move(from, to);
        if (moved && after_backup_move && to.string().find("/backup/") != std::string::npos)
            std::exchange(after_backup_move, nullptr)();
        return moved;
    }
};

// A job replacing "A" in `community` with the file at `file` on the site at `origin`, whose CA
// is in `ca_file`.
InstallJob job_for(const std::string& origin, const fs::path& ca_file, const fs::path& community, const std::string& file)
{
    InstallJob job;
    job.id = "5:0";
    job.url = origin + file;
    job.community_path = community.string();
    job.replace_folders = { "A" };
    job.site_origin = origin;
    job.extra_ca_file = ca_file;
    return job;
}

InstallJob job_for(const skyloft::testing::StandInSite& site, const fs::path& community, const std::string& file)
{
    return job_for(site.origin(), site.ca_file(), community, file);
}

// The job of job_for in a paused child; the arguments are those of job_for.
[[maybe_unused]] const bool JOB_REGISTERED = skyloft::testing::register_child_operation(
    "install job", [](const std::vector<std::string>& arguments, platform::FileSystem& files) {
        const InstallJob job = job_for(arguments.at(0), arguments.at(1), arguments.at(2), arguments.at(3));
        std::atomic<bool> no { false };
        FakeClock its_clock;
        ProgressFn quiet = [](const InstallProgress&) {};
        return run_install_job(job, no, quiet, its_clock, files) ? 0 : 1;
    });

TEST_F(InstallFlow, ASecondJobOfTheSameAddonWaitsInsteadOfClearingTheFirstOnesBackup)
{
    InstallJob first = job_for(*site, community, "/files/a.zip");
    InstallJob second = job_for(*site, community, "/files/missing.zip");
    std::jthread other;
    std::atomic<bool> second_done { false };
    HookedFileSystem files;
    files.after_backup_move = [&] {
        // The same add-on installed again from another worker while the first job is mid-plan;
        // its download fails and its clean-up must not touch the first job's folders.
        other = std::jthread([&] {
            ::skyloft::testing::FaultyFileSystem own;
            std::atomic<bool> no { false };
            FakeClock its_clock;
            ProgressFn quiet = [](const InstallProgress&) {};
            EXPECT_FALSE(run_install_job(second, no, quiet, its_clock, own));
            second_done = true;
        });
        // It waits for the first job (seen in the system's lock table), or, if it did not, runs
        // to its end meanwhile.
        EXPECT_TRUE(::skyloft::testing::wait_until("the second job to end or to wait for the job's lock",
            [&] { return second_done.load() || ::skyloft::testing::lock_has_waiter(work / "locks" / "job-5_0.lock"); }));
        EXPECT_FALSE(second_done.load()) << "the second job ran while the first was half-way";
    };
    std::optional<std::string> first_error;
    {
        // The outcome holds the add-on's locks: they go before the second job is waited for,
        // which may want them once it runs.
        auto outcome = run_install_job(first, cancel, progress, clock, files);
        first_error = outcome ? std::nullopt : std::optional(outcome.error().message());
    }
    other.join();
    ASSERT_EQ(first_error, std::nullopt);
    EXPECT_EQ(read_text(community / "A/new.txt"), "new");
}

// The same with the first job in another process: before, the job lock held only inside one
// process, and the second job cleared the first one's download and staging mid-job.
TEST_F(InstallFlow, ASecondJobOfTheSameAddonInAnotherProcessWaits)
{
    InstallJob job = job_for(*site, community, "/files/a.zip");
    ::skyloft::testing::PausedChild first(
        "install job", { site->origin(), site->ca_file().string(), community.string(), "/files/a.zip" }, "move ", 1);
    ASSERT_TRUE(first.wait_paused());
    std::atomic<bool> second_done { false };
    std::expected<InstallOutcome, JobError> second = std::unexpected(JobError::write_failed("not run"));
    std::jthread other([&] {
        second = run_install_job(job, cancel, progress, clock);
        second_done = true;
    });
    EXPECT_TRUE(::skyloft::testing::wait_until("the second job to end or to wait for the job's lock",
        [&] { return second_done.load() || ::skyloft::testing::lock_has_waiter(work / "locks" / "job-5_0.lock"); }));
    EXPECT_FALSE(second_done.load()) << "the second job ran while the first was half-way";
    first.resume();
    EXPECT_EQ(first.wait(), 0);
    other.join();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(read_text(community / "A/new.txt"), "new");
    expect_no_leftovers();
}

TEST_F(InstallFlow, ABackupLeftByAJobThatWasCutShortIsKeptByTheNext)
{
    // What a job killed between moving the old copy out and putting the new one in leaves.
    fs::create_directories(work / "backup/5_0/active");
    fs::rename(community / "A", work / "backup/5_0/active/A");
    InstallJob retry = job_for(*site, community, "/files/missing.zip");
    ::skyloft::testing::FaultyFileSystem files;
    auto outcome = run_install_job(retry, cancel, progress, clock, files);
    ASSERT_FALSE(outcome);
    std::optional<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(work / "backup"))
        if (entry.path().filename().string().starts_with("5_0.kept-"))
            kept = entry.path();
    ASSERT_TRUE(kept) << "the old copy was deleted";
    EXPECT_EQ(read_text(*kept / "active/A/old.txt"), "old");
    EXPECT_NE(log_since_start().find("WARN  a backup left by an earlier install is kept in " + kept->string()), std::string::npos)
        << log_since_start();
}

}  // namespace
}  // namespace skyloft::install
