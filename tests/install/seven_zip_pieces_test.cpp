#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <functional>
#include <map>

#include "install/archive_fixtures.h"
#include "install/internal/seven_zip_blocks.h"
#include "install/internal/seven_zip_pieces.h"
#include "install/job_scene.h"
#include "install/test_names.h"
#include "install/unpack.h"
#include "support/fake_file_system.h"

namespace skyloft::install::seven_zip_pieces_test {
namespace {

using namespace skyloft::install::test_names;
using namespace skyloft::install::testing;
using internal::find_lzma2_pieces;
using internal::Lzma2Piece;
using internal::read_seven_zip_blocks;
using internal::SevenZipBlocks;
using skyloft::testing::snapshot_entries;

// Bytes that LZMA cannot shrink: 7z stores them in uncompressed chunks.
std::string noise(std::size_t size, unsigned seed)
{
    return binary_content(size, seed);
}

// Bytes that LZMA shrinks to about a quarter: letters out of four, at random, so that each piece
// takes several LZMA chunks.
std::string text(std::size_t size, unsigned seed)
{
    std::string content = noise(size, seed);
    for (auto& c : content)
        c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 3));
    return content;
}

// About 5.5 MiB in files that straddle the 1 MiB pieces of `7z a -mx=1`, compressible and not,
// with an empty file and an empty folder among them.
std::vector<TreeFile> pieces_tree()
{
    return {
        { "Pkg/manifest.json", "{}" },
        { "Pkg/a-noise.bin", noise(900'000, 1) },
        { "Pkg/b-text.txt", text(1'300'000, 2) },
        { "Pkg/c-empty.txt", "" },
        { "Pkg/d/deeper/e-noise.bin", noise(1'700'000, 3) },
        { "Pkg/f-small.txt", "f" },
        { "Pkg/g-text.txt", text(1'900'000, 4) },
    };
}

// The bytes of all files below `root`.
std::uintmax_t bytes_below(const fs::path& root)
{
    std::uintmax_t bytes = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        bytes += it->is_regular_file() ? it->file_size() : 0;
    return bytes;
}

std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

void put_little_endian(std::string& bytes, std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// One LZMA2 chunk of an archive's bytes, as the tests walk them to damage one on purpose.
struct TestChunk {
    std::size_t at = 0;
    std::uint8_t control = 0;
    std::size_t header = 0;
    std::size_t packed = 0;
    std::uint64_t unpacked = 0;
};

std::vector<TestChunk> chunks_of(const std::string& bytes, const Lzma2Piece& piece)
{
    std::vector<TestChunk> chunks;
    for (std::size_t at = piece.packed_offset; at < piece.packed_offset + piece.packed_size;) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])); };
        TestChunk chunk { at, static_cast<std::uint8_t>(byte(0)), 3, 0, 0 };
        if (chunk.control <= 2) {
            chunk.unpacked = (byte(1) << 8 | byte(2)) + 1;
            chunk.packed = chunk.unpacked;
        } else {
            chunk.header = chunk.control >= 0xC0 ? 6 : 5;
            chunk.unpacked = ((chunk.control & 0x1Fu) << 16) + (byte(1) << 8 | byte(2)) + 1;
            chunk.packed = (byte(3) << 8 | byte(4)) + 1;
        }
        chunks.push_back(chunk);
        at += chunk.header + chunk.packed;
    }
    return chunks;
}

// Sets the unpacked size in a chunk header (LZMA chunks: the low 21 bits over control and two bytes).
void set_unpacked(std::string& bytes, const TestChunk& chunk, std::uint64_t unpacked)
{
    std::uint64_t stored = unpacked - 1;
    if (chunk.control >= 0x80)
        bytes[chunk.at] = static_cast<char>((chunk.control & 0xE0) | (stored >> 16));
    bytes[chunk.at + 1] = static_cast<char>(stored >> 8);
    bytes[chunk.at + 2] = static_cast<char>(stored);
}

// The plain header of an archive packed with -mhc=off, changed by `change`, with the start
// header's CRCs made right again, so only the readers' own checks can refuse it.
void change_plain_header(std::string& bytes, const std::function<void(std::string& header)>& change)
{
    std::size_t offset = 32 + little_endian(bytes, 12, 8);
    std::size_t size = little_endian(bytes, 20, 8);
    std::string header = bytes.substr(offset, size);
    change(header);
    ASSERT_EQ(header.size(), size);
    bytes.replace(offset, size, header);
    put_little_endian(bytes, 28, ::crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size())), 4);
    put_little_endian(bytes, 8, ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 20), 4);
}

// Where the header lists the sizes of a block's streams but the last: after SUBSTREAMS_INFO
// (0x08), NUM_UNPACK_STREAM (0x0D) with a one-byte count, and SIZE (0x09).
std::size_t listed_sizes(const std::string& header)
{
    std::size_t at = header.find(std::string("\x08\x0D", 2));
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(header[at + 3], '\x09');
    return at + 4;
}

class SevenZipPiecesTest : public ::testing::Test, protected UnpackScene {
protected:
    SevenZipPiecesTest()
        : UnpackScene("9_0", "9:0")
    {
    }

    SevenZipBlocks blocks_of(const fs::path& archive)
    {
        auto header = read_seven_zip_blocks(archive);
        EXPECT_TRUE(header.has_value() && header->has_value());
        return header && *header ? **header : SevenZipBlocks {};
    }

    std::vector<Lzma2Piece> pieces_of(const fs::path& archive)
    {
        auto pieces = find_lzma2_pieces(archive, blocks_of(archive));
        EXPECT_TRUE(pieces.has_value());
        return pieces.value_or(std::vector<Lzma2Piece> {});
    }

    fs::path source = root / "source";
};

// The pieces lie one after the other in each block's packed bytes and in the output, and add up
// to each block; an encoder on one thread writes one piece a block; blocks of other coders have
// none.
TEST_F(SevenZipPiecesTest, TheWalkFindsThePiecesTheEncoderCut)
{
    make_tree(source, pieces_tree());
    struct Case {
        const char* command;
        std::optional<std::size_t> least_pieces;  // none: no pieces (other coders)
        bool one_per_block;
    };
    const Case cases[] = {
        { "7z a -mx=1", 5, false },
        { "7z a -mx=1 -ms=2m", 5, false },
        { "7z a -mx=1 -mmt=1", 1, true },
        { "7z a -m0=LZMA -mx=1", std::nullopt, false },
        { "7z a -mx=1 -mf=off -m0=BCJ -m1=LZMA2", std::nullopt, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(download);
        pack(source, c.command, download, "*");
        auto blocks = blocks_of(download);
        auto pieces = find_lzma2_pieces(download, blocks);
        ASSERT_EQ(pieces.has_value(), c.least_pieces.has_value());
        if (!pieces)
            continue;
        EXPECT_GE(pieces->size(), *c.least_pieces);
        if (c.one_per_block) {
            EXPECT_EQ(pieces->size(), blocks.block_sizes.size());
        }
        std::uint64_t output = 0;
        std::vector<std::uint64_t> block_output(blocks.block_sizes.size());
        for (std::size_t i = 0; i < pieces->size(); ++i) {
            const auto& piece = (*pieces)[i];
            EXPECT_EQ(piece.output_offset, output);
            output += piece.size;
            block_output[piece.block] += piece.size;
            if (i > 0 && (*pieces)[i - 1].block == piece.block) {
                EXPECT_EQ((*pieces)[i - 1].packed_offset + (*pieces)[i - 1].packed_size, piece.packed_offset);
            } else {
                EXPECT_EQ(piece.packed_offset, blocks.lzma2_blocks[piece.block]->packed_offset);
            }
        }
        EXPECT_EQ(block_output, blocks.block_sizes);
    }
}

// Chunk headers that a sound block never holds make the walk give up, and the archive goes to
// the one-reader path.
TEST_F(SevenZipPiecesTest, TheWalkGivesUpOnChunksItDoesNotExpect)
{
    make_tree(source, pieces_tree());
    pack(source, "7z a -mx=1 -mhc=off", download, "*");
    const std::string sound = read_text(download);
    const SevenZipBlocks blocks = blocks_of(download);
    const auto pieces = pieces_of(download);
    ASSERT_GE(pieces.size(), 3u);
    const auto second = chunks_of(sound, pieces[1]);
    struct Case {
        const char* label;
        std::function<void(std::string& bytes, SevenZipBlocks& blocks)> change;
    };
    const Case cases[] = {
        { "a control byte LZMA2 does not have", [&](auto& bytes, auto&) { bytes[second[0].at] = '\x05'; } },
        { "a block that starts without a dictionary reset",
            [&](auto& bytes, auto&) {
                // 0x01 becomes 0x02; 0xE0 and above lose the dictionary reset bit.
                auto control = static_cast<unsigned char>(bytes[pieces[0].packed_offset]);
                bytes[pieces[0].packed_offset] = static_cast<char>(control == 0x01 ? 0x02 : control & 0xDF);
            } },
        { "a chunk that claims more than the block holds",
            [&](auto& bytes, auto&) {
                const auto last = chunks_of(bytes, pieces.back()).back();
                bytes[last.at + (last.control >= 0x80 ? 3 : 1)] = '\xFF';
                bytes[last.at + (last.control >= 0x80 ? 4 : 2)] = '\xFF';
            } },
        { "no end mark at the block's end", [&](auto& bytes, auto& b) { bytes[b.lzma2_blocks[0]->packed_offset + b.lzma2_blocks[0]->packed_size - 1] = '\x01'; } },
        { "chunks that add up to more than the block", [&](auto& bytes, auto&) { set_unpacked(bytes, second[0], second[0].unpacked + 1); } },
        { "a block size the chunks do not add up to", [&](auto&, auto& b) { b.block_sizes[0] -= 1; } },
        { "a packed size past the file's end", [&](auto&, auto& b) { b.lzma2_blocks[0]->packed_size += 1'000'000'000; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = sound;
        SevenZipBlocks changed = blocks;
        c.change(bytes, changed);
        write_text(download, bytes);
        EXPECT_FALSE(find_lzma2_pieces(download, changed).has_value());
    }
}

// The pieces come out byte for byte as the files went in: entries that straddle pieces, empty
// files and folders, one block or several.
TEST_F(SevenZipPiecesTest, PiecesUnpackToTheSameTree)
{
    make_tree(source, pieces_tree());
    fs::create_directories(source / "Pkg/h-empty-folder");
    const auto expected = snapshot_entries(source);
    for (const char* command : { "7z a -mx=1", "7z a -mx=1 -ms=2m -mhc=off", "7z a -mx=3 -md=256k" }) {
        SCOPED_TRACE(command);
        fs::remove(download);
        pack(source, command, download, "*");
        const auto blocks = blocks_of(download);
        ASSERT_GT(pieces_of(download).size(), blocks.block_sizes.size());
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { staging / "Pkg", "Pkg" } }));
        EXPECT_EQ(snapshot_entries(staging), expected);
        // One "extracting" record for each entry at most, the last one counting them all.
        EXPECT_FALSE(records.empty());
        records.clear();
    }
}

std::string damaged_message(const std::string& why)
{
    return "The archive could not be unpacked: it is damaged (" + why + ").";
}

// The start of any refusal: the one reader's own texts (libarchive's) for what the chunk walk
// leaves to it, and of the pieces' refusals of data that does not decode (a flipped byte may
// also end as a CRC refusal).
const std::string REFUSED = "The archive could not be unpacked: ";
const std::string DAMAGED = REFUSED + "it is damaged (";

// Damaged pieces and lying headers are refused as the one reader refuses them: an unpacking
// failure, nothing placed, nothing changed outside staging.
TEST_F(SevenZipPiecesTest, DamagedPiecesAreRefused)
{
    // One entry of noise, stored in uncompressed chunks, then compressible text.
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/a-noise.bin", noise(2'500'000, 5) }, { "Pkg/b-text.txt", text(3'000'000, 6) } });
    pack(source, "7z a -mx=1 -mhc=off", download, "*");
    const std::string sound = read_text(download);
    const auto pieces = pieces_of(download);
    ASSERT_GE(pieces.size(), 4u);
    // An uncompressed chunk of the noise, and the LZMA chunks of the last piece (the text).
    const auto first = chunks_of(sound, pieces[1]);
    auto stored = std::find_if(first.begin(), first.end(), [](const TestChunk& chunk) { return chunk.control <= 2; });
    ASSERT_NE(stored, first.end());
    const auto last = chunks_of(sound, pieces.back());
    ASSERT_GE(last.size(), 2u);
    ASSERT_GE(last[0].control, 0x80);
    ASSERT_GE(last[1].control, 0x80);
    struct Case {
        const char* label;
        std::function<void(std::string& bytes)> change;
        std::string start;  // of the message
    };
    const Case cases[] = {
        { "a flipped byte of stored data", [&](auto& bytes) { bytes[stored->at + stored->header + 100] ^= 0x5A; },
            damaged_message("the CRC of \"Pkg/a-noise.bin\" does not match its bytes") },
        { "a flipped byte of LZMA data", [&](auto& bytes) { bytes[last[1].at + last[1].header + last[1].packed / 2] ^= 0x5A; }, DAMAGED },
        { "chunk headers lying about their sizes, the piece's sum kept",
            [&](auto& bytes) {
                set_unpacked(bytes, last[0], last[0].unpacked + 1);
                set_unpacked(bytes, last[1], last[1].unpacked - 1);
            },
            DAMAGED },
        { "a piece cut short: its last chunk's data zeroed",
            [&](auto& bytes) {
                const auto& chunk = last.back();
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(chunk.at + chunk.header), chunk.packed, '\0');
            },
            DAMAGED },
        { "chunks that do not add up to the block", [&](auto& bytes) { set_unpacked(bytes, last[0], last[0].unpacked - 1); }, REFUSED },
        // 7z lists the noise first (it sorts by extension); its size is a number of 0xE0 and
        // three bytes, the lowest first.
        { "an entry size one byte too large, the next entry's bytes shifted",
            [&](std::string& bytes) {
                change_plain_header(bytes, [](std::string& header) {
                    std::size_t at = listed_sizes(header);
                    ASSERT_EQ(static_cast<unsigned char>(header[at]), 0xE0);
                    header[at + 1] = static_cast<char>(header[at + 1] + 1);
                });
            },
            damaged_message("the CRC of \"Pkg/a-noise.bin\" does not match its bytes") },
        { "entry sizes that add up to more than the block",
            [&](std::string& bytes) {
                change_plain_header(bytes, [](std::string& header) {
                    std::size_t at = listed_sizes(header);
                    ASSERT_EQ(static_cast<unsigned char>(header[at]), 0xE0);
                    header[at] = '\xEF';  // 15 x 16 MiB more
                });
            },
            REFUSED },
    };
    const auto before = snapshot_entries(root / "Community");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = sound;
        c.change(bytes);
        write_text(download, bytes);
        auto packages = unpack();
        ASSERT_FALSE(packages.has_value());
        EXPECT_EQ(packages.error().kind, JobErrorKind::UnpackFailed);
        EXPECT_EQ(packages.error().message().rfind(c.start, 0), 0u) << packages.error().message();
        EXPECT_EQ(snapshot_entries(root / "Community"), before);
    }
}

// Any chunk header byte changed to anything: the archive unpacks, or is refused as damaged, and
// nothing beyond the declared bytes is written (the sanitizer build watches the reads).
TEST_F(SevenZipPiecesTest, ChangedChunkHeadersAreReadSafely)
{
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/a-noise.bin", noise(1'200'000, 7) }, { "Pkg/b-text.txt", text(1'300'000, 8) } });
    pack(source, "7z a -mx=1 -mhc=off", download, "*");
    const std::string sound = read_text(download);
    const auto pieces = pieces_of(download);
    ASSERT_GE(pieces.size(), 3u);
    const std::uint64_t declared = 2 + 1'200'000 + 1'300'000;
    std::size_t changes = 0;
    for (const auto& piece : pieces) {
        for (const auto& chunk : chunks_of(sound, piece)) {
            for (std::size_t at = chunk.at; at < chunk.at + chunk.header; ++at) {
                for (unsigned char value : { 0x00, 0x01, 0x7F, 0xE0, 0xFF }) {
                    if (static_cast<unsigned char>(sound[at]) == value)
                        continue;
                    SCOPED_TRACE(std::to_string(at) + " = " + std::to_string(value));
                    std::string bytes = sound;
                    bytes[at] = static_cast<char>(value);
                    ++changes;
                    write_text(download, bytes);
                    fs::remove_all(staging);
                    fs::create_directories(staging);
                    auto result = unpack_archive(context(clock), ArchiveKind::SevenZip, size_budget(0));
                    if (!result) {
                        EXPECT_EQ(result.error().kind, JobErrorKind::UnpackFailed) << result.error().message();
                    }
                    const std::uintmax_t written = bytes_below(staging);
                    EXPECT_LE(written, declared);
                }
            }
            break;  // the first chunk of each piece: the one that starts it
        }
    }
    EXPECT_GE(changes, 3u * 3 * 4);  // three pieces, headers of 3 bytes at least, 4 other values
}

// The budget holds for the pieces as for one reader: a header that declares more is refused
// before anything is decoded; the budget that fits it unpacks.
TEST_F(SevenZipPiecesTest, PiecesShareTheBudget)
{
    make_tree(source, pieces_tree());
    pack(source, "7z a -mx=1", download, "*");
    ASSERT_GT(pieces_of(download).size(), 1u);
    std::uint64_t total = 0;
    for (const auto& file : pieces_tree())
        total += file.content.size();
    fs::create_directories(staging);
    auto over = unpack_archive(context(clock), ArchiveKind::SevenZip, total - 1);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
        "The archive could not be unpacked: it unpacks to far more than an add-on of this download size can be, so unpacking was stopped.");
    EXPECT_TRUE(fs::is_empty(staging));

    fs::remove_all(staging);
    fs::create_directories(staging);
    ASSERT_TRUE(unpack_archive(context(clock), ArchiveKind::SevenZip, total).has_value());

    // A header that declares a byte less than the block holds, and a budget of just what it
    // declares: the chunk walk leaves it to the one reader, which refuses it, and never more
    // than the budget and one byte is written.
    fs::remove(download);
    pack(source, "7z a -mx=1 -mhc=off", download, "*");
    std::string bytes = read_text(download);
    change_plain_header(bytes, [](std::string& header) {
        // The block's one coder (flags 0x21: an id of one byte and properties; id 0x21, LZMA2;
        // one property byte), then its unpacked size: 0x0C and a number of 0xE0 and three bytes.
        std::size_t at = header.find(std::string("\x21\x21\x01", 3));
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(header[at + 4], '\x0C');
        ASSERT_EQ(static_cast<unsigned char>(header[at + 5]), 0xE0);
        std::size_t low = at + 6;
        ASSERT_NE(header[low], '\0');
        header[low] = static_cast<char>(header[low] - 1);
    });
    write_text(download, bytes);
    fs::remove_all(staging);
    fs::create_directories(staging);
    auto lying = unpack_archive(context(clock), ArchiveKind::SevenZip, total - 1);
    ASSERT_FALSE(lying.has_value());
    EXPECT_EQ(lying.error().kind, JobErrorKind::UnpackFailed);
    const std::uintmax_t written = bytes_below(staging);
    EXPECT_LE(written, total);
}

// Entries refused by name or kind are refused before any piece is decoded, with the one
// reader's texts; a cancel stops every piece.
TEST_F(SevenZipPiecesTest, RefusalsAndCancelHoldForPieces)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path& source, const fs::path& archive)> make;
        std::string message;
    };
    const fs::path outside = root / "outside.txt";
    write_text(outside, "keep");
    const Case cases[] = {
        { "a link",
            [&](const fs::path& from, const fs::path& archive) {
                fs::create_symlink(outside, from / "Pkg/z-link");
                pack(from, "7z a -mx=1 -snl", archive, "*");
            },
            "The archive could not be unpacked: it holds a link (\"Pkg/z-link\"), and links are not allowed in add-on archives." },
        { "a name climbing out",
            [&](const fs::path& from, const fs::path& archive) {
                fs::create_directories(from / "Pkg/z");
                pack(from, "7z a -mx=1 -spf", archive, "Pkg/manifest.json Pkg/b-text.txt Pkg/g-text.txt Pkg/z/../../../outside.txt");
            },
            "The archive could not be unpacked: unsafe path \"Pkg/z/../../../outside.txt\"." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        make_tree(source, pieces_tree());
        fs::remove(download);
        c.make(source, download);
        ASSERT_GT(pieces_of(download).size(), 1u);
        auto packages = unpack();
        ASSERT_FALSE(packages.has_value());
        EXPECT_EQ(packages.error().message(), c.message);
        EXPECT_TRUE(fs::is_empty(staging));
        EXPECT_EQ(read_text(outside), "keep");
    }

    // A cancel seen at the first look inside a piece's output: no piece writes a byte after it.
    fs::remove_all(source);
    make_tree(source, pieces_tree());
    fs::remove(download);
    pack(source, "7z a -mx=1", download, "*");
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::atomic<bool> tripped { false };
    auto context_with_seam = context(clock);
    context_with_seam.on_cancel_check_in_entry = [&](std::uint64_t) {
        tripped = true;
        cancel = true;
    };
    auto stopped = unpack_archive(context_with_seam, ArchiveKind::SevenZip, size_budget(0));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, JobErrorKind::Cancelled);
    EXPECT_TRUE(tripped);
    const std::uintmax_t written = bytes_below(staging);
    EXPECT_EQ(written, 0u);
    cancel = false;
}

}  // namespace
}  // namespace skyloft::install::seven_zip_pieces_test
