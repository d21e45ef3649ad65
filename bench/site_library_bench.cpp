// Reading a site library of 20,000 add-ons (100 pages of 200) from the stand-in site on
// loopback, compared with fetching the same pages with the curl command line.
//
//   bench/site_library.sh   (builds and runs this)
//
// Prints the best of several runs for each and the ratios. Each of our page requests uses a
// fresh connection (as the site client must), so the fair comparison is one curl process per
// page; one curl process for all pages (reusing its connection) is printed as well.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "curl_pages.h"
#include "site/account_tasks.h"
#include "standin/standin_site.h"

namespace {

using skyloft::bench::Clock;
using skyloft::bench::seconds_since;

std::string item_json(std::size_t id)
{
    std::string n = std::to_string(id);
    return R"({"file_id":)" + n + R"(,"title":"Airport pack )" + n + R"(","slug":"airport-pack-)" + n
        + R"(","author":{"id":12,"name":"Creator","username":"creator","profile_url":"https://skyloft.example/u/creator","pro_creator":true,)"
          R"("donation":[{"provider":"paypal","url":"https://paypal.example/creator"}]},"category":"Airports","simulator":["msfs2020","msfs2024"],)"
          R"("thumbnail":"https://images.skyloft.example/t/)" + n + R"(.jpg","link":"https://skyloft.example/addon/)" + n
        + R"(","icao":"EDDF","is_payware":false,"version":"1.2.0","latest_version":"1.3.0","auto_install":true,"size":"120 MB","update_available":true,)"
          R"("items":[{"item_id":0,"title":"Main","latest_version":"1.3.0","size":"120 MB","size_bytes":125829120,"format":"zip","scan_status":"ok",)"
          R"("installable":true,"packages":[{"folder":"creator-airport-)" + n + R"(","layout_hash":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}],)"
          R"("downloaded_version":"1.2.0","update_available":true}]})";
}

}  // namespace

int main()
{
    constexpr std::size_t PAGES = 100;
    constexpr std::size_t PER_PAGE = 200;
    constexpr int RUNS = 5;
    auto started = skyloft::testing::StandInSite::start();
    if (!started) {
        std::cerr << "stand-in: " << started.error() << "\n";
        return 1;
    }
    auto& site = **started;
    std::size_t bytes = 0;
    for (std::size_t page = 1; page <= PAGES; ++page) {
        std::string body = R"({"downloads":[)";
        for (std::size_t i = 0; i < PER_PAGE; ++i)
            body += (i ? "," : "") + item_json((page - 1) * PER_PAGE + i + 1);
        body += R"(],"meta":{"total_pages":)" + std::to_string(PAGES) + "}}";
        bytes += body.size();
        site.set("GET", "/api/v1/user/downloads?page=" + std::to_string(page) + "&per_page=200", skyloft::testing::json_reply(std::move(body)));
    }

    skyloft::site::SiteConfig config;
    config.site_origin = site.origin();
    config.extra_ca_file = site.ca_file();
    const std::string token = "bench-token";

    double ours = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        auto start = Clock::now();
        auto library = skyloft::site::read_site_library(config, token);
        double took = seconds_since(start);
        if (!library || library->items.size() != PAGES * PER_PAGE || library->problem) {
            std::cerr << "the library read failed\n";
            return 1;
        }
        ours = std::min(ours, took);
    }

    auto curl = skyloft::bench::time_curl_pages(site, token, PAGES, RUNS, std::filesystem::temp_directory_path());
    if (!curl)
        return 1;
    double curl_per_page = curl->per_page;
    double curl_one = curl->one_process;

    std::printf("site library: %zu pages of %zu add-ons, %.1f MB of JSON, best of %d runs\n", PAGES, PER_PAGE, bytes / 1e6, RUNS);
    std::printf("  read_site_library (fetch, read, payware rule): %.3f s\n", ours);
    std::printf("  curl, one process per page:                    %.3f s   ratio %.2f\n", curl_per_page, ours / curl_per_page);
    std::printf("  curl, one process for all pages:               %.3f s   ratio %.2f\n", curl_one, ours / curl_one);
    return 0;
}
