#pragma once

// The scene an install job runs in under test, shared by the download, unpack, unpacker and
// install-flow suites so that they cannot drift apart.

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "install/install_task.h"
#include "install/job.h"
#include "install/unpack.h"
#include "site/site_fixture.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::install::testing {

// The reporting side of a job: a hand-driven clock, a cancel flag, and every progress record the
// job gave, with `on_record` (when set) run on each as it arrives.
struct JobReports {
    JobReports() = default;
    JobReports(const JobReports&) = delete;  // `progress` points back at this object
    JobReports& operator=(const JobReports&) = delete;

    skyloft::testing::FakeClock clock;
    std::atomic<bool> cancel { false };
    std::vector<InstallProgress> records;
    std::function<void(const InstallProgress&)> on_record;
    ProgressFn progress = [this](const InstallProgress& record) {
        records.push_back(record);
        if (on_record)
            on_record(record);
    };
};

// One job's paths under a temporary root: its download, staging and backup places in root/work
// named after `work_name` ("7_0"), and a library of root/Community alone.
struct JobScene : JobReports {
    explicit JobScene(const std::string& work_name)
        : download(root / "work/downloads" / (work_name + ".download"))
        , staging(root / "work/staging" / work_name)
        , backups { root / "work/backup" / work_name, root / "work/backup" / work_name }
    {
    }

    JobContext context(const Clock& use_clock) const
    {
        JobContext context { job, download, cancel, progress, staging, folders, backups, use_clock };
        context.download_limits = limits;
        return context;
    }

    skyloft::testing::TempDir root;
    std::filesystem::path download;
    std::filesystem::path staging;
    std::array<std::filesystem::path, 2> backups;
    layout::Folders folders { root / "Community", std::nullopt };
    InstallJob job;
    DownloadLimits limits;
};

// A job about to unpack, with its download and staging folders made and an add-on already
// installed in Community that no unpacking may change.
struct UnpackScene : JobScene {
    UnpackScene(const std::string& work_name, const std::string& job_id)
        : JobScene(work_name)
    {
        job.id = job_id;
        std::filesystem::create_directories(download.parent_path());
        std::filesystem::create_directories(staging.parent_path());
        skyloft::testing::write_text(root / "Community/old-addon/manifest.json", "{\"old\":true}");
    }

    std::expected<std::vector<DetectedPackage>, JobError> unpack() { return unpack_and_detect(context(clock)); }
};

// An install from the stand-in site over an installed add-on: add-on 5's download ticket points
// at /files/a.zip, which serves `archive`, and the job replaces the old "A" in the simulator's
// Community folder below `root`.
class AddonSiteTest : public site::SiteTest {
public:
    // The ticket with `version` and `format` spelled as the site would.
    void serve_archive(const std::string& version, const std::string& format)
    {
        reply_json("GET", api("/addon/5/download"),
            R"({"url":")" + site->origin() + R"(/files/a.zip","version":")" + version + R"(","format":")" + format + R"("})");
        skyloft::testing::Reply file;
        file.body_file = archive;
        site->set("GET", "/files/a.zip", file);
    }

    // The old "A" on disk, and the job that replaces it.
    void replace_old_a()
    {
        skyloft::testing::make_package(community / "A", "old A", "old.txt=old");
        job.addon_id = 5;
        job.community_path = community.string();
        job.replace_folders = { "A" };
    }

    skyloft::testing::TempDir root;
    std::filesystem::path community = root / "sim/Community";
    std::filesystem::path work = root / "sim/.skyl-manager";
    std::filesystem::path archive = root / "a.zip";
    SiteJob job;
};

}  // namespace skyloft::install::testing
