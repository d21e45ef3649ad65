/*
 * Checks the pure rules of unpacking: the archive kind picked from the first bytes, the size
 * budget derived from the download size, and the two rules that turn stored entry names into
 * relative paths or refuse them.
 */
#include <gtest/gtest.h>

#include <array>

#include "install/unpack.h"

namespace skyloft::install {
namespace {

TEST(ArchiveKind, DecidedByTheFirstBytes)
{
    struct Case {
        std::vector<unsigned char> bytes;
        std::optional<ArchiveKind> kind;
    };
    // Only complete signatures count: the three- and five-byte prefixes, other starts and no bytes
    // at all give no kind.
    const Case cases[] = {
        { { 0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0 }, ArchiveKind::Zip },
        { { 0x50, 0x4B, 0x05, 0x06 }, ArchiveKind::Zip },
        { { 0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4 }, ArchiveKind::SevenZip },
        { { 0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00 }, ArchiveKind::Rar },
        { { 0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00 }, ArchiveKind::Rar },
        { { 0x50, 0x4B, 0x03 }, std::nullopt },
        { { 0x50, 0x4B, 0x07, 0x08, 0, 0 }, std::nullopt },
        { { 0x37, 0x7A, 0xBC, 0xAF, 0x27 }, std::nullopt },
        { { 0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0 }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(archive_kind(c.bytes), c.kind);
    }
}

TEST(SizeBudget, HundredTimesTheDownloadButAtLeastOneGibibyte)
{
    // One hundred times 10,000,000 is 1,000,000,000, below the 1,073,741,824-byte floor;
    // 20,000,000 gives 2,000,000,000; a size whose hundredfold overflows is held at UINT64_MAX.
    EXPECT_EQ(size_budget(0), 1'073'741'824u);
    EXPECT_EQ(size_budget(10'000'000), 1'073'741'824u);
    EXPECT_EQ(size_budget(20'000'000), 2'000'000'000u);
    EXPECT_EQ(size_budget(UINT64_MAX / 100 + 1), UINT64_MAX);
    EXPECT_EQ(size_budget(UINT64_MAX), UINT64_MAX);
}

struct NameCase {
    const char* name;
    const char* path;  // nullptr: refused
};

void check_names(const std::vector<NameCase>& cases, std::optional<std::filesystem::path> (*rule)(std::string_view))
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = rule(c.name);
        if (c.path == nullptr) {
            // The text after << is built only when the check fails, that is when the path has a
            // value, so the dereference only happens then.
            EXPECT_FALSE(path.has_value()) << *path;
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(path->generic_string(), c.path);
        }
    }
}

TEST(SafeRelativePath, SevenZipAndRarNames)
{
    // Backslashes count as separators, and "." segments, empty segments and a trailing slash drop
    // out. Any ".." is refused, as are roots, drives, colons and names that come to nothing. "..."
    // is an ordinary name.
    check_names({
                    { "a/b.txt", "a/b.txt" },
                    { "a\\b\\c.txt", "a/b/c.txt" },
                    { "./a//b", "a/b" },
                    { "a/./b/", "a/b" },
                    { "a/../b", nullptr },
                    { "../evil", nullptr },
                    { "..\\evil", nullptr },
                    { "/etc/passwd", nullptr },
                    { "\\server\\share", nullptr },
                    { "C:\\Windows\\x", nullptr },
                    { "C:x", nullptr },
                    { "file.txt:stream", nullptr },
                    { "a/..", nullptr },
                    { "...", "..." },
                    { "", nullptr },
                    { ".", nullptr },
                    { "./", nullptr },
                },
        safe_relative_path);
}

TEST(EnclosedZipPath, ZipNames)
{
    // Unlike the other rule, ".." is resolved here and refused only when it climbs above the root,
    // and "./" is accepted as the empty path.
    check_names({
                    { "Pkg/manifest.json", "Pkg/manifest.json" },
                    { "Pkg\\sub\\x.bin", "Pkg/sub/x.bin" },
                    { "Pkg/", "Pkg" },
                    { "a/../b", "b" },
                    { "./", "" },
                    { "a/../../b", nullptr },
                    { "../evil", nullptr },
                    { "/abs/path", nullptr },
                    { "\\abs", nullptr },
                    { "C:/Windows/x", nullptr },
                    { "a/b:c", nullptr },
                },
        enclosed_zip_path);
    // The explicit length keeps the NUL inside the view; a NUL anywhere in a name refuses it.
    EXPECT_FALSE(enclosed_zip_path(std::string_view("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace skyloft::install
