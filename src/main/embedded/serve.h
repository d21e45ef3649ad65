#pragma once

// Answers the window's requests for its own origin from the embedded front-end files,
// independent of the web view that asks. Read-only; any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/embedded/embedded_files.h"

namespace skyloft::embedded {

struct Response {
    int status = 200;  // 200, or 404 when not even the page exists
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
    std::string body;
};

// The table key a request path names: the query and fragment dropped, one trailing "/"
// removed, percent escapes decoded (invalid UTF-8 replaced), one leading "/" removed ("" is
// "index.html"), then the parts between "/" or "\" joined by "/" after a leading "/", with
// "." and empty parts dropped (".." parts stay, so they match nothing).
[[nodiscard]] std::string request_key(std::string_view request_path);

// Serves one request: the key, else the key with ".html", else with "/index.html", else
// "/index.html" (the front end has one page and routes of its own); a file whose stream does
// not decode counts as absent. Every answer carries "Access-Control-Allow-Origin: {origin}";
// an HTML page also carries "Content-Security-Policy" with the page's hashes added. 404 with
// an empty body when even the page is missing.
[[nodiscard]] Response serve(const EmbeddedFiles& files, std::string_view request_path, std::string_view origin);

}  // namespace skyloft::embedded
