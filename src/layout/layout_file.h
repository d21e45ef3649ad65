#pragma once

// A package's "layout.json" read for what the library needs of it: the "content" array's
// object elements with their "path" and "size". Read tolerantly (invalid UTF-8 replaced,
// leading byte-order marks dropped, later duplicate keys win) and without building a document,
// since every scan reads the layout of every package.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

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

// A layout file read once, one bounded piece at a time whatever its size: the SHA-256 of its raw
// bytes and what read_layout would make of them, from the same bytes.
struct LayoutFileRead {
    std::optional<std::string> hash;  // 64 lower-case hex digits; when asked for
    // When asked for: what read_layout makes of the bytes (with `each_file`, no files are kept).
    std::optional<std::expected<LayoutContent, LayoutProblem>> content;
    platform::Metadata metadata;  // of the file that was read, as it was opened
};

struct LayoutFileWants {
    bool hash = true;
    std::optional<LayoutDetail> content = LayoutDetail::Sizes;
    // When given (with LayoutDetail::Full), each listed file is handed here as it is read, in
    // order, and none is kept: the whole read then holds one piece of the file and one entry.
    std::function<void(LayoutFile&&)> each_file;
    // Called when a later "content" key replaces the list handed out so far (the later wins).
    std::function<void()> restart;
};

// None when the file cannot be opened or read to its end (missing, not a regular file, a read
// error). No size is too large: nothing but the current piece is held.
[[nodiscard]] std::optional<LayoutFileRead> read_layout_file(const std::filesystem::path& file, platform::FileSystem& fs,
    const LayoutFileWants& wants);

}  // namespace skyloft::layout
