// The whole sync of a site library of 20,000 add-ons (100 pages of 200) from the stand-in site
// on loopback against a Community folder of 2,000 packages, compared with fetching the same
// pages with the curl command line.
//
//   bench/sync.sh   (builds and runs this)
//
// Of the 2,000 folders, 1,800 belong to site files: the odd ones match their package by layout
// hash, the even ones by name only; the last 100 have a name two items share (asked about) and
// 100 match nothing. Two sync kinds are timed, best of several runs each:
//   first sync   no install records yet: adopts 1,800 folders, writes "installed.json", scans twice;
//   repeat sync  the records are there: nothing changes, one scan, no write.
// The curl side fetches the pages only (one process per page, as our requests each use a fresh
// connection, and one process for all pages).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "adopt/sync_task.h"
#include "curl_pages.h"
#include "layout/package.h"
#include "platform/credential_store.h"
#include "standin/standin_site.h"

namespace {

using skyloft::bench::Clock;
using skyloft::bench::seconds_since;
namespace fs = std::filesystem;

constexpr std::size_t PAGES = 100;
constexpr std::size_t PER_PAGE = 200;
constexpr std::size_t FOLDERS = 2000;
constexpr std::size_t MATCHED = 1800;  // 1..1800 belong to site files
constexpr std::size_t ASKED = 1900;    // 1801..1900 shared by two items; the rest match nothing
constexpr int RUNS = 5;

std::string folder_name(std::size_t id)
{
    return "creator-airport-" + std::to_string(id);
}

std::string layout_text(std::size_t id)
{
    return R"({"content":[{"path":"scenery/)" + std::to_string(id) + R"(.bgl","size":)" + std::to_string(1000 + id)
        + R"(,"date":133000000000000000},{"path":"manifest.json","size":200,"date":133000000000000000}]})";
}

void write_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void make_community(const fs::path& community)
{
    for (std::size_t id = 1; id <= FOLDERS; ++id) {
        fs::path folder = community / folder_name(id);
        write_file(folder / "manifest.json",
            R"({"title":"Airport )" + std::to_string(id) + R"(","creator":"Creator","package_version":"1.3.0","content_type":"SCENERY"})");
        write_file(folder / "layout.json", layout_text(id));
    }
}

std::string package_json(std::size_t id, bool with_hash)
{
    std::string out = R"({"folder":")" + folder_name(id) + "\"";
    if (with_hash)
        out += R"(,"layout_hash":")" + skyloft::layout::sha256_hex(layout_text(id)) + "\"";
    return out + "}";
}

std::string site_item_json(std::size_t item_id, const std::string& packages)
{
    return R"({"item_id":)" + std::to_string(item_id) + R"(,"title":"Main","latest_version":"1.3.0","size":"120 MB","size_bytes":125829120,)"
        R"("format":"zip","scan_status":"ok","installable":true,"packages":[)" + packages + R"(],"downloaded_version":"1.2.0","update_available":true})";
}

std::string item_json(std::size_t id)
{
    std::string n = std::to_string(id);
    std::string items;
    if (id <= MATCHED)
        items = site_item_json(0, package_json(id, id % 2 == 1));
    else if (id <= ASKED)
        items = site_item_json(0, package_json(id, false)) + "," + site_item_json(1, package_json(id, false));
    else
        items = site_item_json(0, package_json(id + 100000, true));
    return R"({"file_id":)" + n + R"(,"title":"Airport pack )" + n + R"(","slug":"airport-pack-)" + n
        + R"(","author":{"id":12,"name":"Creator","username":"creator","profile_url":"https://skyloft.example/u/creator","pro_creator":true,)"
          R"("donation":[{"provider":"paypal","url":"https://paypal.example/creator"}]},"category":"Airports","simulator":["msfs2020","msfs2024"],)"
          R"("thumbnail":"https://images.skyloft.example/t/)" + n + R"(.jpg","link":"https://skyloft.example/addon/)" + n
        + R"(","icao":"EDDF","is_payware":false,"version":"1.2.0","latest_version":"1.3.0","auto_install":true,"size":"120 MB","update_available":true,)"
          R"("items":[)" + items + "]}";
}

// One sync; exits the program when it does not give the expected result.
double time_sync(const skyloft::site::SiteContext& context, const fs::path& community)
{
    auto start = Clock::now();
    auto result = skyloft::adopt::sync_addons_task(context, community.string(), std::nullopt);
    double took = seconds_since(start);
    if (!result || result->library.size() != PAGES * PER_PAGE || result->library_problem || result->installed.size() != FOLDERS
        || result->ambiguous.size() != ASKED - MATCHED) {
        std::cerr << "the sync failed" << (result ? "" : ": " + result.error().message) << "\n";
        std::exit(1);
    }
    std::size_t managed = std::ranges::count_if(result->installed, [](const auto& row) { return row.file_id.has_value(); });
    if (managed != MATCHED) {
        std::cerr << "the sync adopted " << managed << " folders\n";
        std::exit(1);
    }
    return took;
}

}  // namespace

int main()
{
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

    fs::path root = fs::temp_directory_path() / ("skyloft-sync-bench-" + std::to_string(::getpid()));
    fs::path community = root / "sim" / "Community";
    make_community(community);
    fs::path records = root / "sim" / ".skyl-manager" / "installed.json";

    const std::string token = "bench-token";
    skyloft::platform::MemoryCredentialStore store(token);
    skyloft::site::SiteContext context;
    context.config.site_origin = site.origin();
    context.config.extra_ca_file = site.ca_file();
    context.credentials = &store;

    double first = 1e9;
    double repeat = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        fs::remove(records);
        first = std::min(first, time_sync(context, community));
        repeat = std::min(repeat, time_sync(context, community));
    }

    auto curl = skyloft::bench::time_curl_pages(site, token, PAGES, RUNS, root);
    if (!curl)
        return 1;
    double curl_per_page = curl->per_page;
    double curl_one = curl->one_process;
    fs::remove_all(root);

    std::printf("sync: %zu pages of %zu add-ons (%.1f MB of JSON), %zu package folders, best of %d runs\n", PAGES, PER_PAGE, bytes / 1e6,
        FOLDERS, RUNS);
    std::printf("  curl, one process per page:        %.3f s\n", curl_per_page);
    std::printf("  curl, one process for all pages:   %.3f s\n", curl_one);
    std::printf("  first sync (adopts %zu folders):  %.3f s   ratio %.2f per page, %.2f one process\n", MATCHED, first, first / curl_per_page,
        first / curl_one);
    std::printf("  repeat sync (nothing changes):     %.3f s   ratio %.2f per page, %.2f one process\n", repeat, repeat / curl_per_page,
        repeat / curl_one);
    return 0;
}
