#pragma once

// The curl baseline of the site benchmarks: fetching the library pages the stand-in site serves
// with the curl command line, once with one process per page (a fresh connection each, as the
// site client makes) and once with one process for all pages (reusing its connection).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "standin/standin_site.h"

namespace skyloft::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct CurlPageTimes {
    double per_page = 1e9;     // best of the runs, seconds
    double one_process = 1e9;  // best of the runs, seconds
};

// Writes its URL list and script into `folder`. None when a curl run fails.
inline std::optional<CurlPageTimes> time_curl_pages(const testing::StandInSite& site, const std::string& token, std::size_t pages,
    int runs, const std::filesystem::path& folder)
{
    std::string urls_file = (folder / "urls.txt").string();
    {
        std::ofstream urls(urls_file);
        for (std::size_t page = 1; page <= pages; ++page)
            urls << "url = \"" << site.origin() << "/api/v1/user/downloads?page=" << page << "&per_page=200\"\noutput = \"/dev/null\"\n";
    }
    std::string common = "curl -sS --fail --compressed --cacert '" + site.ca_file().string() + "' --capath /etc/ssl/certs -H 'Authorization: Bearer "
        + token + "' -H 'Accept: application/json' ";
    std::string script_file = (folder / "pages.sh").string();
    {
        std::ofstream script(script_file);
        script << "for p in $(seq 1 " << pages << "); do " << common << "-o /dev/null '" << site.origin()
               << "/api/v1/user/downloads?page='$p'&per_page=200' || exit 1; done\n";
    }
    std::string one_process = common + "-K '" + urls_file + "'";

    CurlPageTimes times;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        if (std::system(("sh '" + script_file + "'").c_str()) != 0) {
            std::cerr << "curl failed\n";
            return std::nullopt;
        }
        times.per_page = std::min(times.per_page, seconds_since(start));
        start = Clock::now();
        if (std::system(one_process.c_str()) != 0) {
            std::cerr << "curl failed\n";
            return std::nullopt;
        }
        times.one_process = std::min(times.one_process, seconds_since(start));
    }
    std::filesystem::remove(urls_file);
    std::filesystem::remove(script_file);
    return times;
}

}  // namespace skyloft::bench
