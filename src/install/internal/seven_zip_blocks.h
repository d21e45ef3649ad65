#pragma once

// Which solid block of a 7z archive holds each entry's bytes, read from the archive's header.
// libarchive extracts a 7z on one core and does not tell the blocks apart; knowing them lets
// several readers take disjoint runs of whole blocks. For that the map only decides how the work
// is shared: every entry is still read, checked and written through libarchive, so a wrong map
// costs speed, never safety. The LZMA2 pieces (seven_zip_pieces.h) also take from it where each
// entry's bytes lie; they check the sizes against the chunks and the bytes against the CRCs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace skyloft::install::internal {

inline constexpr std::uint32_t NO_BLOCK = UINT32_MAX;

// Where one block's packed bytes lie and how they are coded, for a block that can be decoded
// without libarchive: exactly one LZMA2 coder over one packed stream (no filters, no
// encryption, no other coders).
struct SevenZipLzma2Block {
    std::uint8_t dictionary_property = 0;  // the coder's one property byte
    std::uint64_t packed_offset = 0;       // from the start of the file
    std::uint64_t packed_size = 0;
};

// The bytes of one entry as the header declares them.
struct SevenZipEntryBytes {
    std::uint64_t size = 0;  // 0 for an entry without bytes
    std::optional<std::uint32_t> crc;
};

struct SevenZipBlocks {
    // One item per entry, in the header's order (the order libarchive lists them): the index of
    // the block holding its bytes, or NO_BLOCK for an entry without bytes (a folder, an empty
    // file).
    std::vector<std::uint32_t> entry_block;
    // The unpacked size of each block (of its last coder's output), for sharing them evenly.
    std::vector<std::uint64_t> block_sizes;
    // The most memory the decoders of one block fill (LZMA windows, PPMd models): each reader
    // holds that much.
    std::uint64_t largest_decoder_memory = 0;
    // For each block, its LZMA2 layout; none for a block of any other coders.
    std::vector<std::optional<SevenZipLzma2Block>> lzma2_blocks;
    // One item per entry, like entry_block. Set only when the declared sizes are consistent:
    // each block's entries add up to exactly its unpacked size, and the packed streams lie
    // inside the file; empty otherwise.
    std::vector<SevenZipEntryBytes> entry_bytes;
};

// The map; none when the header cannot be read, is encrypted, or uses a layout this reader does
// not know (the caller then extracts on one reader); or why the header is damaged beyond what
// libarchive should be given: it makes room for every entry and block a header claims before
// reading them, gigabytes for a few hundred bytes that claim tens of millions, and for as much
// of the header as the archive claims there is (Invalid).
using SevenZipHeader = Result<std::optional<SevenZipBlocks>>;
[[nodiscard]] SevenZipHeader read_seven_zip_blocks(const std::filesystem::path& file);

}  // namespace skyloft::install::internal
