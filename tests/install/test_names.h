#pragma once

// The helpers the install suites (and the install command's) use, under the short names they
// use them by: one list, so that the suites cannot each grow their own. A suite says
//     using namespace skyloft::install::test_names;
// inside its own namespace; the scene a job runs in is job_scene.h.

#include <filesystem>

#include "install/archive_fixtures.h"
#include "standin/standin_site.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::install::test_names {

namespace fs = std::filesystem;
using skyloft::install::testing::make_tree;
using skyloft::install::testing::pack;
using skyloft::install::testing::RawEntry;
using skyloft::install::testing::write_raw_zip;
using skyloft::testing::FakeClock;
using skyloft::testing::make_package;
using skyloft::testing::read_text;
using skyloft::testing::RecordedRequest;
using skyloft::testing::Reply;
using skyloft::testing::snapshot_tree;
using skyloft::testing::StandInSite;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

}  // namespace skyloft::install::test_names
