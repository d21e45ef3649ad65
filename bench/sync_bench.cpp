// The whole sync of a site library (20,000 add-ons in 100 pages of 200 unless said) against a
// Community folder of N package folders, as one process per sync so that its peak memory is its
// own.
//
//   bench/sync.sh [build folder]   (builds this, serves the pages with standin-site, alternates
//                                    our sync with the curl baseline and prints both)
//
//   sync_bench fixture DIR FOLDERS ITEMS [shared]
//                                         writes DIR/routes.json, DIR/pages/*.json, DIR/urls.txt,
//                                         DIR/items (the library's size, ITEMS, a multiple of 200)
//                                         and DIR/sim/Community with FOLDERS packages; with
//                                         "shared" the folders hold one of 7 layouts, so that
//                                         thousands share each layout hash
//   sync_bench sync DIR ORIGIN CA_FILE    one sync against the site at ORIGIN; prints
//                                         "seconds library_items answer_bytes"
//
// Of the N folders, 90 % belong to site files (the odd ones match their package by layout
// hash, the even ones by name only), the next 5 % have a name two items share (asked about)
// and the rest match nothing. The sync writes the front end's answer as the command does.
// A first sync is a sync without "installed.json" (the script deletes it); a repeat sync
// finds the records written by the one before and changes nothing.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "adopt/sync_task.h"
#include "layout/package.h"
#include "platform/credential_store.h"
#include "platform/memory.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t PER_PAGE = 200;
const std::string TOKEN = "bench-token";

struct Shape {
    std::size_t folders = 0;
    std::size_t matched = 0;  // 1..matched belong to site files
    std::size_t asked = 0;    // matched+1..asked shared by two items; the rest match nothing
};

Shape shape_of(std::size_t folders)
{
    return Shape { folders, folders * 90 / 100, folders * 95 / 100 };
}

std::string folder_name(std::size_t id)
{
    return "creator-airport-" + std::to_string(id);
}

constexpr std::size_t SHARED_LAYOUTS = 7;
bool shared_layouts = false;

std::string layout_text(std::size_t id)
{
    if (shared_layouts)
        id = 1000000000 + id % SHARED_LAYOUTS;
    return R"({"content":[{"path":"scenery/)" + std::to_string(id) + R"(.bgl","size":)" + std::to_string(1000 + id)
        + R"(,"date":133000000000000000},{"path":"manifest.json","size":200,"date":133000000000000000}]})";
}

void write_file(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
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

std::string item_json(std::size_t id, const Shape& shape)
{
    std::string n = std::to_string(id);
    std::string items;
    if (id <= shape.matched)
        items = site_item_json(0, package_json(id, id % 2 == 1));
    else if (id <= shape.asked)
        items = site_item_json(0, package_json(id, false)) + "," + site_item_json(1, package_json(id, false));
    else if (shared_layouts)
        items = site_item_json(0, R"({"folder":")" + folder_name(id + 1000000) + R"(","layout_hash":")"
                + skyloft::layout::sha256_hex("matches no folder " + std::to_string(id)) + "\"}");
    else
        items = site_item_json(0, package_json(id + 1000000, true));
    return R"({"file_id":)" + n + R"(,"title":"Airport pack )" + n + R"(","slug":"airport-pack-)" + n
        + R"(","author":{"id":12,"name":"Creator","username":"creator","profile_url":"https://skyloft.example/u/creator","pro_creator":true,)"
          R"("donation":[{"provider":"paypal","url":"https://paypal.example/creator"}]},"category":"Airports","simulator":["msfs2020","msfs2024"],)"
          R"("thumbnail":"https://images.skyloft.example/t/)" + n + R"(.jpg","link":"https://skyloft.example/addon/)" + n
        + R"(","icao":"EDDF","is_payware":false,"version":"1.2.0","latest_version":"1.3.0","auto_install":true,"size":"120 MB","update_available":true,)"
          R"("items":[)" + items + "]}";
}

std::string page_target(std::size_t page)
{
    return "/api/v1/user/downloads?page=" + std::to_string(page) + "&per_page=" + std::to_string(PER_PAGE);
}

int make_fixture(const fs::path& dir, std::size_t folders, std::size_t items)
{
    const std::size_t pages = items / PER_PAGE;
    if (pages == 0 || items % PER_PAGE != 0) {
        std::cerr << "the library's size must be a multiple of " << PER_PAGE << "\n";
        return 2;
    }
    write_file(dir / "items", std::to_string(items));
    const Shape shape = shape_of(folders);
    std::string routes = R"({"routes":[)";
    std::string urls;
    for (std::size_t page = 1; page <= pages; ++page) {
        std::string body = R"({"downloads":[)";
        for (std::size_t i = 0; i < PER_PAGE; ++i)
            body += (i ? "," : "") + item_json((page - 1) * PER_PAGE + i + 1, shape);
        body += R"(],"meta":{"total_pages":)" + std::to_string(pages) + "}}";
        fs::path file = dir / "pages" / ("page-" + std::to_string(page) + ".json");
        write_file(file, body);
        routes += std::string(page > 1 ? "," : "") + R"({"method":"GET","target":")" + page_target(page) + R"(","body_file":")"
            + file.string() + "\"}";
        urls += "url = \"ORIGIN" + page_target(page) + "\"\noutput = \"/dev/null\"\n";
    }
    write_file(dir / "routes.json", routes + "]}");
    write_file(dir / "urls.txt", urls);
    fs::path community = dir / "sim" / "Community";
    for (std::size_t id = 1; id <= folders; ++id) {
        fs::path folder = community / folder_name(id);
        write_file(folder / "manifest.json",
            R"({"title":"Airport )" + std::to_string(id) + R"(","creator":"Creator","package_version":"1.3.0","content_type":"SCENERY"})");
        write_file(folder / "layout.json", layout_text(id));
    }
    return 0;
}

int run_sync(const fs::path& dir, const std::string& origin, const std::string& ca_file)
{
    skyloft::platform::MemoryCredentialStore store(TOKEN);
    skyloft::site::SiteContext context;
    context.config.site_origin = origin;
    context.config.extra_ca_file = ca_file;
    context.credentials = &store;

    auto start = std::chrono::steady_clock::now();
    auto result = skyloft::adopt::sync_addons_task(context, (dir / "sim" / "Community").string(), std::nullopt);
    skyloft::platform::return_free_memory();  // as the command does after the sync
    if (!result || result->library_problem) {
        std::cerr << "the sync failed: " << (result ? *result->library_problem : result.error().message) << "\n";
        return 1;
    }
    // The answer as the command hands it to the front end.
    const std::size_t library_size = result->library_size;
    std::vector<std::uint8_t> answer = result->take_json_text();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t items = 0;
    std::ifstream(dir / "items") >> items;
    if (library_size != items) {
        std::cerr << "the sync read " << library_size << " add-ons\n";
        return 1;
    }
    std::printf("%.3f %zu %zu\n", took, library_size, answer.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    skyloft::platform::keep_freed_memory();  // as the program does at start
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fixture" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "shared"))) {
        shared_layouts = argc == 6;
        return make_fixture(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    }
    if (mode == "sync" && argc == 5)
        return run_sync(argv[2], argv[3], argv[4]);
    std::cerr << "usage: sync_bench fixture DIR FOLDERS ITEMS [shared] | sync_bench sync DIR ORIGIN CA_FILE\n";
    return 2;
}
