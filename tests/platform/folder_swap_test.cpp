/*
 * Tests exchange_folders, which swaps an installed folder with a staged one. On success the staged
 * contents sit at the installed path and the old contents at the staged path. When either side is
 * missing the call fails with ENOENT and leaves whichever folder existed untouched. Each case
 * builds its folders inside a fresh TempDir.
 */
#include "platform/folder_swap.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

TEST(FolderSwap, ExchangePutsTheStagedFolderInPlaceAndKeepsTheOldOneAtTheStagedPath)
{
    TempDir dir;
    write_text(dir / "app" / "program", "old");
    write_text(dir / "app" / "lib" / "old.so", "old lib");
    write_text(dir / ".app.update" / "program", "new");

    ASSERT_TRUE(exchange_folders(dir / "app", dir / ".app.update"));
    EXPECT_EQ(read_text(dir / "app" / "program"), "new");
    // The old lib folder is gone from app, which shows the whole folder changed places rather than
    // the new files being copied over the old ones.
    EXPECT_FALSE(fs::exists(dir / "app" / "lib"));
    EXPECT_EQ(read_text(dir / ".app.update" / "program"), "old");
    EXPECT_EQ(read_text(dir / ".app.update" / "lib" / "old.so"), "old lib");
}

TEST(FolderSwap, FailedExchangeLeavesBothFoldersAsTheyWere)
{
    struct Case {
        const char* name;
        bool installed_exists;
        bool staged_exists;
    };
    const Case cases[] = { { "no installed folder", false, true }, { "no staged folder", true, false } };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        TempDir dir;
        if (entry.installed_exists)
            write_text(dir / "app" / "program", "old");
        if (entry.staged_exists)
            write_text(dir / "staged" / "program", "new");
        auto result = exchange_folders(dir / "app", dir / "staged");
        // Either missing side gives ENOENT, and the folder that did exist must still hold its
        // file.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ENOENT);
        if (entry.installed_exists) {
            EXPECT_EQ(read_text(dir / "app" / "program"), "old");
        }
        if (entry.staged_exists) {
            EXPECT_EQ(read_text(dir / "staged" / "program"), "new");
        }
    }
}

}  // namespace
}  // namespace skyloft::platform
