#pragma once

// Simulator package fixtures for library tests.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace skyloft::testing {

// folder/manifest.json with the given title (a JSON object) and folder/layout.json listing
// each file of `files` ("path=content" pairs separated by ';'), the files written too.
inline void make_package(const std::filesystem::path& folder, std::string_view title, std::string_view files = "")
{
    write_text(folder / "manifest.json", "{\"title\": \"" + std::string(title) + "\", \"creator\": \"Maker\"}");
    std::string content;
    std::string_view rest = files;
    while (!rest.empty()) {
        std::size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        std::size_t eq = pair.find('=');
        std::string path(pair.substr(0, eq));
        std::string body(pair.substr(eq + 1));
        write_text(folder / path, body);
        if (!content.empty())
            content += ",";
        content += "{\"path\": \"" + path + "\", \"size\": " + std::to_string(body.size()) + "}";
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    write_text(folder / "layout.json", "{\"content\": [" + content + "]}");
}

}  // namespace skyloft::testing
