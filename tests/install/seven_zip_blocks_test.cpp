#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <zlib.h>

#include <map>
#include <memory>

#include "archive_fixtures.h"
#include "install/internal/seven_zip_blocks.h"
#include "support/temp_dir.h"

namespace skyloft::install {
namespace {

namespace fs = std::filesystem;
using internal::NO_BLOCK;
using internal::read_seven_zip_blocks;
using testing::make_tree;
using testing::pack;
using testing::seven_zip_number;
using testing::seven_zip_with_header;
using skyloft::testing::read_text;
using skyloft::testing::write_text;

// The entry names in libarchive's order, which the block map must follow.
std::vector<std::string> listed_names(const fs::path& archive_path)
{
    std::vector<std::string> names;
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_7zip(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 4096) != ARCHIVE_OK)
        return names;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK)
        names.emplace_back(archive_entry_pathname(entry));
    return names;
}

class SevenZipBlocksTest : public ::testing::Test {
protected:
    SevenZipBlocksTest()
    {
        // Five files of bytes, one empty file and two folders.
        make_tree(source, {
                              { "Pkg/manifest.json", "{}" },
                              { "Pkg/a.bin", std::string(3000, 'a') },
                              { "Pkg/b.bin", std::string(4000, 'b') },
                              { "Pkg/c.bin", std::string(5000, 'c') },
                              { "Pkg/sub/d.bin", std::string(6000, 'd') },
                              { "Pkg/empty.txt", "" },
                          });
    }

    skyloft::testing::TempDir root;
    fs::path source = root / "source";
    fs::path archive = root / "a.7z";
};

TEST_F(SevenZipBlocksTest, EachEntryIsMappedToTheBlockHoldingItsBytes)
{
    struct Case {
        const char* command;
        std::size_t blocks;
        std::size_t largest_block;  // files in the fullest block
        bool lzma2;                 // every block one LZMA2 coder
    };
    const Case cases[] = {
        { "7z a -ms=2f", 3, 2, true },
        { "7z a -ms=2f -mhc=off", 3, 2, true },  // header stored as it is, not compressed
        { "7z a -ms=1f -m0=LZMA", 5, 1, false },
        { "7z a -ms=off", 5, 1, true },
        { "7z a -ms=on", 1, 5, true },
        { "7z a -ms=on -mf=off -m0=Delta:4 -m1=LZMA2", 1, 5, false },
        { "7z a -ms=on -mhe=on -psecret", 0, 0, false },  // an encrypted header: no map
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(archive);
        pack(source, c.command, archive, "*");
        auto header = read_seven_zip_blocks(archive);
        ASSERT_TRUE(header.has_value()) << header.error().text;
        const auto& blocks = *header;
        if (c.blocks == 0) {
            EXPECT_FALSE(blocks.has_value());
            continue;
        }
        ASSERT_TRUE(blocks.has_value());
        EXPECT_EQ(blocks->block_sizes.size(), c.blocks);
        auto names = listed_names(archive);
        ASSERT_EQ(blocks->entry_block.size(), names.size());
        // Where the bytes lie, and their sizes and CRCs, as the LZMA2 pieces take them.
        ASSERT_EQ(blocks->entry_bytes.size(), names.size());
        ASSERT_EQ(blocks->lzma2_blocks.size(), c.blocks);
        for (const auto& layout : blocks->lzma2_blocks)
            EXPECT_EQ(layout.has_value(), c.lzma2);
        std::map<std::uint32_t, std::size_t> files_in_block;
        std::map<std::uint32_t, std::uint64_t> bytes_in_block;
        std::uint32_t previous = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::uint32_t block = blocks->entry_block[i];
            bool has_bytes = fs::is_regular_file(source / names[i]) && fs::file_size(source / names[i]) > 0;
            EXPECT_EQ(block != NO_BLOCK, has_bytes);
            const std::string content = has_bytes ? read_text(source / names[i]) : "";
            EXPECT_EQ(blocks->entry_bytes[i].size, content.size());
            if (has_bytes) {
                EXPECT_EQ(blocks->entry_bytes[i].crc, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()))));
            }
            if (block == NO_BLOCK)
                continue;
            ASSERT_LT(block, c.blocks);
            EXPECT_GE(block, previous);  // blocks follow each other in the entries' order
            previous = block;
            ++files_in_block[block];
            bytes_in_block[block] += fs::file_size(source / names[i]);
        }
        std::size_t largest = 0;
        for (auto [block, files] : files_in_block)
            largest = std::max(largest, files);
        EXPECT_EQ(largest, c.largest_block);
        for (auto [block, bytes] : bytes_in_block)
            EXPECT_EQ(blocks->block_sizes[block], bytes);
    }
}

// The header comes from the download: with any byte changed, it gives a map, none or a damage;
// cut short, it is damaged. It is never read past its end (the sanitizer build watches).
TEST_F(SevenZipBlocksTest, DamagedHeadersAreReadSafely)
{
    for (const char* command : { "7z a -ms=2f -mhc=off", "7z a -ms=2f" }) {
        SCOPED_TRACE(command);
        fs::remove(archive);
        pack(source, command, archive, "*");
        const std::string original = read_text(archive);
        auto sound = read_seven_zip_blocks(archive);
        ASSERT_TRUE(sound && *sound);
        const fs::path damaged = root / "damaged.7z";
        // The header sits at the end, after the blocks.
        const std::size_t header_start = original.size() > 400 ? original.size() - 400 : 32;
        for (std::size_t at = header_start; at < original.size(); ++at) {
            std::string bytes = original;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
            write_text(damaged, bytes);
            (void)read_seven_zip_blocks(damaged);
            write_text(damaged, original.substr(0, at));
            auto cut = read_seven_zip_blocks(damaged);
            ASSERT_FALSE(cut.has_value());
            EXPECT_EQ(cut.error().text, "its header lies past the end of the file");
        }
        for (std::size_t at = 0; at < 32; ++at) {
            std::string bytes = original;
            bytes[at] = static_cast<char>(0xFF);
            write_text(damaged, bytes);
            (void)read_seven_zip_blocks(damaged);
        }
    }
}

// Every count in a header is followed by at least a byte for each thing it counts. A header
// claiming more than its bytes could describe is damaged; libarchive would make room for all of
// them before reading the first (gigabytes for the 50 million blocks of a few bytes below).
TEST_F(SevenZipBlocksTest, HeadersClaimingMoreThanTheyHoldAreDamaged)
{
    const std::string many = seven_zip_number(50'000'000);
    struct Case {
        const char* label;
        std::string header;
        bool damaged;
    };
    const Case cases[] = {
        { "blocks", "\x01\x04\x07\x0B" + many + std::string("\x00\x01\x00", 3), true },
        { "packed streams", "\x01\x04\x06\x00" + many + "\x09\x01\x00", true },
        { "entries", "\x01\x05" + many + std::string("\x00\x00", 2), true },
        { "coders of a block", std::string("\x01\x04\x07\x0B\x01\x00", 6) + seven_zip_number(1000), true },
        { "packed streams of an encoded header", "\x17\x06\x00" + many + "\x09\x01\x00", true },
        { "as many entries as bytes follow", std::string("\x01\x05\x02\x00\x00", 5), false },
        { "one more entry than bytes follow", std::string("\x01\x05\x03\x00\x00", 5), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write_text(archive, seven_zip_with_header(c.header));
        auto header = read_seven_zip_blocks(archive);
        EXPECT_EQ(!header.has_value(), c.damaged);
        if (!header) {
            EXPECT_EQ(header.error().text, "its header lists more items than it holds");
        }
    }
}

}  // namespace
}  // namespace skyloft::install
