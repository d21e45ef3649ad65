// Times the library's folder scan, folders stamp and layout verification over a Community
// folder. Used by bench/library_scan.sh.
//
// usage: library_bench scan|stamp|verify <community folder> [runs]
// Prints "first_ms best_ms count": the first run in this process (nothing kept in memory yet)
// and the best of all runs, in milliseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layout/scan.h"
#include "manage/stamp.h"
#include "manage/verify.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s scan|stamp|verify <community folder> [runs]\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    const skyloft::layout::Folders folders { argv[2], std::nullopt };
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    double first = 0;
    double best = 1e300;
    std::size_t count = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        if (what == "scan") {
            auto rows = skyloft::layout::scan_folders(folders);
            count = rows ? rows->size() : 0;
        } else if (what == "stamp") {
            count = skyloft::manage::compute_folders_stamp(folders).size();
        } else if (what == "verify") {
            auto rows = skyloft::manage::verify_layouts(folders, nullptr);
            count = rows ? rows->size() : 0;
        } else {
            std::fprintf(stderr, "unknown operation %s\n", what.c_str());
            return 2;
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i == 0)
            first = ms;
        best = std::min(best, ms);
    }
    std::printf("%.3f %.3f %zu\n", first, best, count);
    return 0;
}
