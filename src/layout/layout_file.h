#pragma once

// A package's "layout.json" read for what the library needs of it: the "content" array's
// object elements with their "path" and "size". Read tolerantly (invalid UTF-8 replaced,
// leading byte-order marks dropped, later duplicate keys win) and without building a document,
// since every scan reads the layout of every package.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::layout {

struct LayoutFile {
    std::optional<std::string> path;    // when "path" is a JSON text
    std::optional<std::uint64_t> size;  // when "size" is a non-negative JSON integer
};

struct LayoutContent {
    std::vector<LayoutFile> files;  // the object elements of "content", in order (LayoutDetail::Full)
    std::uint64_t listed_size = 0;  // sum of the sizes that are present

    [[nodiscard]] std::uint64_t total_size() const { return listed_size; }
};

enum class LayoutProblem {
    NotJson,    // not one JSON value (or nested deeper than 128)
    NoContent,  // no "content" key in a root object, or its value is not an array
};

// What of each listed file is kept: Sizes keeps no file, only the sum of their sizes, for callers
// that need no more (a scan reads the layout of every package; some list tens of thousands).
enum class LayoutDetail { Full, Sizes };

[[nodiscard]] std::expected<LayoutContent, LayoutProblem> read_layout(std::string_view bytes, LayoutDetail detail = LayoutDetail::Full);

}  // namespace skyloft::layout
