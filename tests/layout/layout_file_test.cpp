#include "layout/layout_file.h"

#include <gtest/gtest.h>

#include "layout/package.h"
#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

// `head`, `middle` and blanks up to `at`, then `tail` with its first special byte at `at`: the
// quote and key before it are moved in front of the blanks. With `marks`, `head` becomes that
// many byte-order marks (its size divided by three), the last of them across the first border.
std::string across_border(const std::string& head, const std::string& middle, std::size_t at, const std::string& tail, bool marks)
{
    std::string text;
    for (std::size_t i = 0; marks && i < head.size() / 3; ++i)
        text += "\xEF\xBB\xBF";
    if (!marks)
        text += head;
    text += middle;
    const std::size_t special = tail.find_first_of("\xE2\xF0");
    text += std::string(at - text.size() - special, ' ');
    return text + tail;
}

TEST(ReadLayout, ContentFilesAndSizes)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<LayoutProblem> problem;
        std::size_t files;
        std::uint64_t total;
    } cases[] = {
        { "empty content", R"({"content": []})", std::nullopt, 0, 0 },
        { "sizes 10, -5, 2.5, 7", R"({"content": [{"size": 10}, {"size": -5}, {"size": 2.5}, {"size": 7}]})", std::nullopt, 4, 17 },
        { "non-objects add nothing", R"({"content": [1, "x", [{"size": 5}], null, {"size": 3}]})", std::nullopt, 1, 3 },
        { "nested sizes do not count", R"({"content": [{"x": {"size": 9}, "size": 1}], "size": 4})", std::nullopt, 1, 1 },
        { "later content wins", R"({"content": [{"size": 1}], "content": [{"size": 2}, {"size": 3}]})", std::nullopt, 2, 5 },
        { "later size wins", R"({"content": [{"size": 1, "size": "x"}, {"size": "x", "size": 4}]})", std::nullopt, 2, 4 },
        { "content object", R"({"content": {}})", LayoutProblem::NoContent, 0, 0 },
        { "later content not an array", R"({"content": [], "content": 5})", LayoutProblem::NoContent, 0, 0 },
        { "no content", R"({"other": []})", LayoutProblem::NoContent, 0, 0 },
        { "root array", R"([{"content": []}])", LayoutProblem::NoContent, 0, 0 },
        { "content in a nested object", R"({"x": {"content": []}})", LayoutProblem::NoContent, 0, 0 },
        { "byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"content\": []}", std::nullopt, 0, 0 },
        { "invalid UTF-8 repaired", "{\"content\": [{\"path\": \"a\xff\", \"size\": 1}]}", std::nullopt, 1, 1 },
        { "not JSON", "{\"content\": [", LayoutProblem::NotJson, 0, 0 },
        { "trailing text", "{\"content\": []} x", LayoutProblem::NotJson, 0, 0 },
        { "128 levels", "{\"content\": [" + std::string(126, '[') + std::string(126, ']') + "]}", std::nullopt, 0, 0 },
        { "129 levels", "{\"content\": [" + std::string(127, '[') + std::string(127, ']') + "]}", LayoutProblem::NotJson, 0, 0 },
        // nlohmann's reader takes a NUL outside a string for the end of the text.
        { "NUL and more after the text", std::string("{\"content\": []}\0junk", 20), LayoutProblem::NotJson, 0, 0 },
        { "NUL inside a path", std::string("{\"content\": [{\"path\": \"a\0\", \"size\": 1}]}", 36), LayoutProblem::NotJson, 0, 0 },
        // Longer than one piece of a read in pieces (256 KiB), with a byte-order mark, a
        // character and an invalid sequence across the pieces' borders.
        { "pieces", across_border(std::string(3 * 87382, ' '), "{\"content\": [{\"path\": \"a\", \"size\": 1}, ", 2 * 262144 - 2,
                        "{\"path\": \"\xE2\x82\xAC\", \"size\": 2}]}", true),
            std::nullopt, 2, 3 },
        { "invalid UTF-8 across pieces", across_border("", "{\"content\": [", 262144 - 2, "{\"path\": \"\xF0\x9F\xff\", \"size\": 4}]}", false),
            std::nullopt, 1, 4 },
    };
    skyloft::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from a file in pieces: the same answer from the same bytes, and their hash.
        skyloft::testing::write_text(dir / "layout.json", c.text);
        std::vector<LayoutFile> handed;
        LayoutFileWants wants { .hash = true, .content = LayoutDetail::Full, .each_file = nullptr, .restart = nullptr };
        auto file = read_layout_file(dir / "layout.json", platform::local_file_system(), wants);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->hash, sha256_hex(c.text));
        ASSERT_TRUE(file->content);
        EXPECT_EQ(file->content->has_value(), !c.problem);
        if (*file->content) {
            EXPECT_EQ((*file->content)->files.size(), c.files);
            EXPECT_EQ((*file->content)->total_size(), c.total);
        }
        auto layout = read_layout(c.text);
        if (c.problem) {
            ASSERT_FALSE(layout);
            EXPECT_EQ(layout.error(), *c.problem);
            continue;
        }
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->files.size(), c.files);
        EXPECT_EQ(layout->total_size(), c.total);
        // Sizes only: the same sum, no file kept.
        auto sizes = read_layout(c.text, LayoutDetail::Sizes);
        ASSERT_TRUE(sizes);
        EXPECT_EQ(sizes->total_size(), c.total);
        EXPECT_TRUE(sizes->files.empty());
    }
    auto paths = read_layout(R"({"content": [{"path": "a", "size": 1}, {"path": 5}, {"path": "b", "path": "c"}, {"size": 2}]})");
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->files.size(), 4u);
    EXPECT_EQ(paths->files[0].path, "a");
    EXPECT_EQ(paths->files[1].path, std::nullopt);
    EXPECT_EQ(paths->files[2].path, "c");
    EXPECT_EQ(paths->files[3].path, std::nullopt);
    EXPECT_EQ(read_layout("{\"content\": [{\"path\": \"a\xff\"}]}")->files[0].path, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace skyloft::layout
