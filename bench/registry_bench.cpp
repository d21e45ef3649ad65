// Time and memory of reading "installed.json" with the records of a large collection. Each mode
// runs as its own process so that the peak memory of a reading is its own:
//
//   registry_bench make FILE COUNT     writes the records of COUNT package folders to FILE
//   registry_bench load FILE [runs]    reads FILE `runs` times (default 5) and prints
//                                      "first_ms best_ms entries text_MB peak_MB": the first and
//                                      the best reading, the peak resident memory with only the
//                                      text read and the peak after the readings
//
// The records look like those a first sync writes: one folder per entry, its layout hash and
// the hash the site announced for about half of them.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "layout/registry.h"

namespace {

using skyloft::layout::Entry;
using skyloft::layout::Registry;

std::string fake_hash(std::size_t id)
{
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(id * 0x9e3779b97f4a7c15ULL));
    return std::string(buffer) + buffer + buffer + buffer;
}

int make_records(const std::string& path, std::size_t count)
{
    Registry registry;
    for (std::size_t id = 1; id <= count; ++id) {
        std::string folder = "creator-airport-" + std::to_string(id);
        Entry entry { id, id % 3, "1.2.0", { folder }, {}, {}, 1765700000 + id };
        if (id % 2 == 1)
            entry.hashes[folder] = fake_hash(id);
        if (id % 4 == 1)
            entry.site_hashes[folder] = fake_hash(id);
        registry.entries.push_back(std::move(entry));
    }
    registry.links["creator-airport-1"] = "/mnt/storage/creator-airport-1";
    std::ofstream(path, std::ios::binary) << skyloft::layout::serialize_registry(registry);
    return 0;
}

double peak_mb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int load_records(const std::string& path, int runs)
{
    std::ostringstream read;
    read << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string text = std::move(read).str();
    const double text_mb = peak_mb();
    double first = 0;
    double best = 1e300;
    std::size_t count = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto registry = skyloft::layout::parse_registry(text);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!registry) {
            std::cerr << "the records were refused\n";
            return 1;
        }
        count = registry->entries.size();
        if (i == 0)
            first = ms;
        best = std::min(best, ms);
    }
    std::printf("%.1f %.1f %zu %.1f %.1f\n", first, best, count, text_mb, peak_mb());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4)
        return make_records(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "load" && (argc == 3 || argc == 4))
        return load_records(argv[2], argc == 4 ? std::atoi(argv[3]) : 5);
    std::cerr << "usage: registry_bench make FILE COUNT | registry_bench load FILE [runs]\n";
    return 2;
}
