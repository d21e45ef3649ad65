#pragma once

// The body of the command "sync_addons": reads the user's site library and ties the folders on
// disk to it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adopt/adopt.h"
#include "common/json.h"
#include "layout/package.h"
#include "site/command_error.h"
#include "site/config.h"
#include "site/records.h"

namespace skyloft::adopt {

struct SyncResult {
    std::vector<layout::AddonRow> installed;  // the folders after adoption
    // The library's part of the answer: the compact form of each add-on of the site library
    // (site order, payware rule applied), comma-separated, written as the pages were read so
    // that a large library is held once, as its answer, and not also as records.
    std::vector<std::uint8_t> answer;
    std::size_t library_size = 0;               // add-ons written; 0 when the library was not read
    std::vector<AmbiguousFolder> ambiguous;     // folders to ask the user about
    std::optional<std::string> library_problem;  // why the site library could not be read

    // {"installed","library","ambiguous","libraryProblem"}
    [[nodiscard]] json::Value to_json() const;
    // The compact text of to_json(), finishing `answer` and emptying this result as it goes;
    // the result is left empty.
    [[nodiscard]] std::vector<std::uint8_t> take_json_text();
};

// In this order, each failure ending the sync:
//   1. the folder rule on `community` and `library` (the storage folder, exactly as the front
//      end sent them): a refusal gives kind "other" with the rule's text, before the token is
//      read and without a log line;
//   2. require_token: its error unchanged;
//   3. the site library, page by page (see site::read_site_library): the site refusing the
//      token gives kind "unauthorized" with nothing adopted and nothing logged; any other site
//      error leaves the library empty and becomes the library problem, and the sync goes on;
//   4. adopt_folders: logs "read folders: done" or "read folders: {error}"; a failure gives
//      kind "other" with the file-system error's text;
//   5. logs the summary "sync: N packages on disk, N add-ons in the library, N to ask about"
//      (with "; library not loaded: {problem}" when there is a problem).
// Blocking; runs on a worker thread; the token is wiped from memory when the call ends. On the
// local file system the packages of the Community and storage folders are read on another
// thread while the pages arrive (what is read is kept for the adoption's scan, see
// layout/package.h); that thread has ended when the call returns.
[[nodiscard]] std::expected<SyncResult, site::CommandError> sync_addons_task(const site::SiteContext& context,
    std::string_view community, std::optional<std::string_view> library,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::adopt
