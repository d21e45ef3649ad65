// Developer tool: one install job (download, unpack, detect, place, clean-up) from an address
// of the stand-in site into a Community folder, as the install command runs it.
// Usage: install_bench URL CA_FILE COMMUNITY

#include <atomic>
#include <cstdio>

#include "install/run_job.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL CA_FILE COMMUNITY\n", argv[0]);
        return 2;
    }
    using namespace skyloft::install;
    InstallJob job;
    job.id = "1:0";
    job.url = argv[1];
    job.extra_ca_file = argv[2];
    job.community_path = argv[3];
    std::string url = job.url;
    job.site_origin = url.substr(0, url.find('/', url.find("://") + 3));
    std::atomic<bool> cancel { false };
    ProgressFn progress = [](const InstallProgress&) {};
    auto outcome = run_install_job(job, cancel, progress);
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message().c_str());
        return 1;
    }
    return 0;
}
