// Developer tool: unpacks one archive into a staging folder the way an install job does
// (size budget, safe names, packages detected) and prints the seconds it took.
// Usage: unpack_bench ARCHIVE STAGING

#include <atomic>
#include <chrono>
#include <cstdio>

#include "common/clock.h"
#include "install/unpack.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE STAGING\n", argv[0]);
        return 2;
    }
    using namespace skyloft::install;
    const std::filesystem::path download = argv[1];
    const std::filesystem::path staging = argv[2];
    InstallJob job;
    job.id = "1:0";
    std::atomic<bool> cancel { false };
    ProgressFn progress = [](const InstallProgress&) {};
    std::array<std::filesystem::path, 2> backups;
    skyloft::layout::Folders folders { staging.parent_path(), std::nullopt };
    JobContext context { job, download, cancel, progress, staging, folders, backups, skyloft::system_clock() };

    auto start = std::chrono::steady_clock::now();
    auto packages = unpack_and_detect(context);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!packages) {
        std::fprintf(stderr, "%s\n", packages.error().message().c_str());
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}
