/*
 * Tests the SipHash hasher against a fixed vector and checks compute_folders_stamp, which hashes a
 * listing of the Community folder, the disabled folder and, when one is given, the storage folder
 * into 16 lowercase hex digits. The first stamp test checks that the stamp is stable, changes with
 * each kind of edit, and ignores the storage folder when none is configured. The second rebuilds
 * the exact values the stamp feeds its hasher for a one-folder tree, so any change to that
 * stream's order or field widths fails it.
 */
#include "manage/stamp.h"

#include <gtest/gtest.h>
#include <functional>

#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::manage {
namespace {

using skyloft::testing::make_package;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

TEST(SipHash, PublishedVectors)
{
    // The reference vector of the SipHash paper (SipHash-2-4, key 00..0f, message 00..0e),
    // fed in uneven chunks to exercise the buffering.
    std::string key_bytes, message;
    for (int i = 0; i < 16; ++i)
        key_bytes.push_back(static_cast<char>(i));
    for (int i = 0; i < 15; ++i)
        message.push_back(static_cast<char>(i));
    // These are the sixteen key bytes 00..0f read as two little-endian 64-bit words.
    std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    SipHasher<2, 4> whole(k0, k1);
    whole.write(message);
    EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);
    SipHasher<2, 4> chunks(k0, k1);
    // Chunks of 3, 9 and 3 bytes straddle the 8-byte word boundary, so partial words must carry
    // over between writes.
    chunks.write(std::string_view(message).substr(0, 3));
    chunks.write(std::string_view(message).substr(3, 9));
    chunks.write(std::string_view(message).substr(12));
    EXPECT_EQ(chunks.finish(), 0xa129ca6149be45e5ULL);
    SipHasher<2, 4> empty(k0, k1);
    // With no input at all, finish still has a fixed result to compare against.
    EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
}

// Moving only the modification time leaves size and content unchanged, so a stamp change then
// comes from the time alone.
void shift_mtime(const fs::path& file, int seconds)
{
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

TEST(FoldersStamp, ChangesWithTheFolders)
{
    TempDir dir;
    const fs::path community = dir / "sim" / "Community";
    make_package(community / "A", "A");
    make_package(dir / "Store" / "S", "S");
    layout::Folders folders { community, dir / "Store" };
    const std::string first = compute_folders_stamp(folders);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(compute_folders_stamp(folders), first);
    // Computing the stamp leaves the disabled folder created under sim/.skyl-manager.
    EXPECT_TRUE(fs::is_directory(dir / "sim" / ".skyl-manager" / "disabled"));

    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        { "layout.json rewritten", [&] { shift_mtime(community / "A" / "layout.json", -100); } },
        { "layout.json grows", [&] { write_text(community / "A" / "layout.json", "{\"content\": [] }"); } },
        { "stray file", [&] { write_text(community / "stray.txt", "x"); } },
        { "renamed", [&] { fs::rename(community / "A", community / "B"); } },
        { "folder replaced by a link to the same content",
            [&] {
                fs::rename(community / "B", dir / "moved");
                fs::create_directory_symlink(dir / "moved", community / "B");
            } },
        { "switched off", [&] { fs::rename(community / "stray.txt", dir / "sim" / ".skyl-manager" / "disabled" / "stray.txt"); } },
        { "storage folder changes", [&] { fs::remove(dir / "Store" / "S" / "manifest.json"); } },
    };
    // Each change builds on the ones before it, which is why "switched off" moves the stray file
    // made earlier and the link replaces the folder renamed to B. Each stamp must differ from the
    // previous one.
    std::string previous = first;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        std::string now = compute_folders_stamp(folders);
        EXPECT_NE(now, previous);
        previous = now;
    }
    // Without a storage folder only the Community and disabled folders count.
    layout::Folders without { community, std::nullopt };
    std::string before = compute_folders_stamp(without);
    write_text(dir / "Store" / "new", "x");
    // Without a storage folder, writes there leave the stamp unchanged.
    EXPECT_EQ(compute_folders_stamp(without), before);
    // An unlistable Community folder contributes nothing, and the stamp still comes back.
    EXPECT_EQ(compute_folders_stamp(layout::Folders { dir / "none" / "Community", std::nullopt }).size(), 16u);
}

TEST(FoldersStamp, ExactByteStream)
{
    // One entry "A", a real folder with no package files, in an otherwise empty Community
    // folder, and an empty disabled folder.
    TempDir dir;
    fs::create_directories(dir / "sim" / "Community" / "A");
    SipHasher13 hasher(0, 0);
    // The Community entry count comes first, then the one entry's values, then the disabled
    // folder's entry count; no storage folder is given, so nothing follows.
    hasher.write_u64(1);  // entries in the Community folder
    hasher.write_u64(1);
    hasher.write("A");
    hasher.write_u8(1);
    hasher.write_u64(0);
    hasher.write_u64(0);
    hasher.write_u64(0);  // entries in the disabled folder
    char expected[17];
    // The stamp is the hash as 16 zero-padded lowercase hex digits, which matches the size and
    // character checks in the test above.
    std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(hasher.finish()));
    EXPECT_EQ(compute_folders_stamp(layout::Folders { dir / "sim" / "Community", std::nullopt }), expected);
}

}  // namespace
}  // namespace skyloft::manage
