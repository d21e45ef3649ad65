/*
 * Checks that internal::zip_declared_entry_count reads the entry count an archive declares. Each
 * case has the zip tool build the same archive path from a shared three-file tree: plain, with an
 * archive comment, with ZIP64 records, and as a file that is no ZIP at all. The result must equal
 * the expected optional count, and it must be empty for the non-ZIP.
 */
#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "install/internal/unpacking.h"
#include "support/temp_dir.h"

namespace skyloft::install {
namespace {

namespace fs = std::filesystem;
using testing::make_tree;
using testing::quoted;
using testing::run;

TEST(ZipEntryCount, ReadFromTheEndRecordWithCommentsAndZip64)
{
    skyloft::testing::TempDir root;
    make_tree(root / "src", { { "Pkg/manifest.json", "{}" }, { "Pkg/a.txt", "a" }, { "Pkg/b.txt", "b" } });
    struct Case {
        const char* name;
        std::string command;  // run inside src, writes the archive named by {}
        std::optional<std::uint64_t> count;
    };
    const std::string archive = (root / "a.zip").string();
    // Each real archive expects 4 because zip -r stores the Pkg directory entry as well as its
    // three files. The comment case embeds the end-record signature bytes, so a reader that stops
    // at the first signature match from the end would read the wrong record.
    const Case cases[] = {
        { "plain", "zip -q -r " + quoted(archive) + " Pkg", 4 },
        { "with an archive comment", "zip -q -r " + quoted(archive) + " Pkg && echo 'PK\x05\x06 a comment that holds the end record signature' | zip -q -z " + quoted(archive), 4 },
        { "ZIP64 records", "zip -q -r -fz " + quoted(archive) + " Pkg", 4 },
        { "no ZIP at all", "printf 'not a zip' > " + quoted(archive), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // zip adds to an existing archive rather than replacing it, so an archive left over from
        // the previous case would change the count.
        fs::remove(archive);
        run("cd " + quoted((root / "src").string()) + " && " + c.command);
        EXPECT_EQ(internal::zip_declared_entry_count(archive), c.count);
    }
}

}  // namespace
}  // namespace skyloft::install
