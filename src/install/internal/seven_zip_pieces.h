#pragma once

// Decoding the LZMA2 blocks of a 7z archive on several threads. A multi-threaded LZMA2 encoder
// (7-Zip's, at every level) cuts a block's stream into pieces that each start with a chunk that
// resets the dictionary; every chunk header gives its unpacked (and packed) size, so the pieces
// are found by walking the chunk headers without decoding, each piece's place in the block's
// output is known, and each piece decodes alone. liblzma and libarchive decode one LZMA2 stream
// on one thread only.
//
// The chunk headers are the archive's own bytes: every size is bounded, a piece must decode to
// exactly what its chunk headers claim, the pieces of a block must add up to its unpacked size
// in the 7z header, and each entry's bytes must match the CRC the header gives.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/internal/seven_zip_blocks.h"
#include "install/internal/unpacking.h"

namespace skyloft::install::internal {

// A run of LZMA2 chunks that starts with a dictionary reset, decoded by one decoder.
struct Lzma2Piece {
    std::uint32_t block = 0;
    std::uint64_t packed_offset = 0;  // of its first chunk header, from the start of the file
    std::uint64_t packed_size = 0;    // its chunks, headers included
    std::uint64_t output_offset = 0;  // in the outputs of all blocks one after the other
    std::uint64_t size = 0;           // unpacked
};

// The pieces of every block in order, neighbouring pieces joined until each holds about
// `piece_size` unpacked bytes. None when a block is not a single LZMA2 coder, the header's
// sizes are inconsistent (SevenZipBlocks::entry_bytes is empty), or the chunk walk meets anything
// it does not expect: a chunk header past the block's packed bytes, a control byte LZMA2 does not
// have, a block that does not start with a dictionary reset or does not end with the end mark
// right at its packed end, chunks that do not add up to the block's unpacked size, or more than
// MAX_LZMA2_PIECES pieces. The caller then unpacks the archive as before.
inline constexpr std::size_t MAX_LZMA2_PIECES = 1'000'000;
inline constexpr std::uint64_t LZMA2_PIECE_SIZE = 1024 * 1024;
[[nodiscard]] std::optional<std::vector<Lzma2Piece>> find_lzma2_pieces(const std::filesystem::path& file, const SevenZipBlocks& blocks,
    std::uint64_t piece_size = LZMA2_PIECE_SIZE);

// One entry as the pieces write it: its place below staging (a file that already exists, made
// empty by the caller in the archive's order, or a folder) and its name for messages. Entries
// follow the header's order; those with bytes take them one after the other from the blocks'
// outputs, as SevenZipBlocks::entry_bytes declares.
struct PieceEntry {
    std::filesystem::path target;
    std::string name;
};

// Decodes the pieces on up to `max_threads` threads (fewer when their decoders together would
// fill more than `memory`), each writing its output at its offsets straight into the entries'
// files, taking every byte from the shared budget before it is written, and looking at the
// cancel flag between windows of output. Then checks each entry's CRC, where the header gives
// one. Errors: Cancelled; UnpackFailed for a piece that does not decode to what its chunks
// claim ("it is damaged (...)"), a CRC that does not match, the budget, and write failures. The
// first failure in the archive's order is reported, a cancel only when nothing else failed.
// Whatever was written stays in staging for the job's clean-up.
[[nodiscard]] std::expected<void, JobError> unpack_lzma2_pieces(Unpacking& unpacking, const std::filesystem::path& file,
    const SevenZipBlocks& blocks, const std::vector<PieceEntry>& entries, const std::vector<Lzma2Piece>& pieces, unsigned max_threads,
    std::uint64_t memory);

}  // namespace skyloft::install::internal
