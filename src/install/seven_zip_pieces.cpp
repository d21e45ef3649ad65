#include "install/internal/seven_zip_pieces.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace skyloft::install::internal {

namespace {

// LZMA2 chunk control bytes: 0x00 ends the stream; 0x01 (dictionary reset) and 0x02 start an
// uncompressed chunk; 0x80 and above an LZMA chunk, whose bits 5 and 6 say what it resets
// (0xE0 and above: the dictionary, the state and new properties; 0xC0 and above come with a
// properties byte). 0x03 to 0x7F do not exist.
constexpr std::uint8_t END_MARK = 0x00;
constexpr std::uint8_t UNCOMPRESSED_RESET = 0x01;
constexpr std::uint8_t UNCOMPRESSED = 0x02;
constexpr std::uint8_t LZMA_CHUNK = 0x80;
constexpr std::uint8_t LZMA_NEW_PROPERTIES = 0xC0;
constexpr std::uint8_t LZMA_RESET = 0xE0;

constexpr std::size_t INPUT_SIZE = 256 * 1024;
constexpr std::size_t WINDOW_SIZE = 1024 * 1024;

class Fd {
public:
    explicit Fd(const std::filesystem::path& file)
        : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly `bytes.size()` bytes at `offset`; false at the file's end or an error.
bool read_exactly(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

struct Chunk {
    std::uint8_t control = 0;
    std::uint64_t header_size = 0;
    std::uint64_t packed = 0;    // after the header
    std::uint64_t unpacked = 0;
};

// Reads the chunk headers of a block front to back through one small buffer, so that a block of
// many small chunks costs one read for many of them, and one of large chunks (up to 64 KiB each)
// is not read whole a second time.
class HeaderReader {
public:
    explicit HeaderReader(int fd)
        : m_fd(fd)
        , m_buffer(4 * 1024)
    {
    }

    // The `out.size()` bytes at `at`, which lie before `end`; false when the file ends first.
    bool read(std::span<std::uint8_t> out, std::uint64_t at, std::uint64_t end)
    {
        if (at < m_start || at + out.size() > m_start + m_size) {
            std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size(), end - at));
            if (size < out.size() || !read_exactly(m_fd, std::span(m_buffer).first(size), at))
                return false;
            m_start = at;
            m_size = size;
        }
        std::copy_n(m_buffer.begin() + static_cast<std::ptrdiff_t>(at - m_start), out.size(), out.begin());
        return true;
    }

private:
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_start = 0;
    std::size_t m_size = 0;
};

// The chunk whose header starts at `at`; none for a header that is cut off by `end` or holds a
// control byte LZMA2 does not have.
std::optional<Chunk> read_chunk(HeaderReader& reader, std::uint64_t at, std::uint64_t end)
{
    std::array<std::uint8_t, 6> head {};
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), end - at));
    if (want == 0 || !reader.read(std::span(head).first(want), at, end))
        return std::nullopt;
    Chunk chunk { head[0], 1, 0, 0 };
    auto be16 = [&](std::size_t i) { return (static_cast<std::uint64_t>(head[i]) << 8 | head[i + 1]) + 1; };
    if (chunk.control == END_MARK)
        return chunk;
    if (chunk.control == UNCOMPRESSED_RESET || chunk.control == UNCOMPRESSED) {
        chunk.header_size = 3;
        if (want < chunk.header_size)
            return std::nullopt;
        chunk.unpacked = be16(1);
        chunk.packed = chunk.unpacked;
        return chunk;
    }
    if (chunk.control < LZMA_CHUNK)
        return std::nullopt;
    chunk.header_size = chunk.control >= LZMA_NEW_PROPERTIES ? 6 : 5;
    if (want < chunk.header_size)
        return std::nullopt;
    chunk.unpacked = (static_cast<std::uint64_t>(chunk.control & 0x1F) << 16) + be16(1);
    chunk.packed = be16(3);
    return chunk;
}

bool resets_dictionary(std::uint8_t control)
{
    return control == UNCOMPRESSED_RESET || control >= LZMA_RESET;
}

// Appends the pieces of one block; false when its chunks are not what a sound block holds.
bool walk_block(HeaderReader& reader, std::uint32_t index, const SevenZipLzma2Block& block, std::uint64_t unpack_size, std::uint64_t output_start,
    std::uint64_t piece_size, std::vector<Lzma2Piece>& pieces)
{
    const std::uint64_t end = block.packed_offset + block.packed_size;
    std::uint64_t at = block.packed_offset;
    std::uint64_t output = 0;
    bool first = true;
    for (;;) {
        if (at >= end)
            return false;
        auto chunk = read_chunk(reader, at, end);
        if (!chunk)
            return false;
        if (chunk->control == END_MARK)
            return !first && at + 1 == end && output == unpack_size;
        if (first && !resets_dictionary(chunk->control))
            return false;
        if (chunk->packed + chunk->header_size > end - at)
            return false;
        // A chunk never unpacks to more than 2 MiB, so the sum cannot wrap before it passes
        // the block's size.
        if (chunk->unpacked > unpack_size - output)
            return false;
        bool joins = !first && (!resets_dictionary(chunk->control) || pieces.back().size < piece_size);
        if (!joins) {
            if (pieces.size() >= MAX_LZMA2_PIECES)
                return false;
            pieces.push_back(Lzma2Piece { index, at, 0, output_start + output, 0 });
        }
        std::uint64_t length = chunk->header_size + chunk->packed;
        pieces.back().packed_size += length;
        pieces.back().size += chunk->unpacked;
        at += length;
        output += chunk->unpacked;
        first = false;
    }
}

// The dictionary a piece needs: what the coder's property byte gives, but never more than the
// piece's own output, since the dictionary starts empty at the piece.
std::uint64_t dictionary_size(std::uint8_t property, std::uint64_t piece_size)
{
    unsigned bits = property & 0x3F;
    std::uint64_t declared = bits >= 40 ? UINT32_MAX : (2u | (bits & 1u)) << (bits / 2 + 11);
    return std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min(declared, piece_size));
}

// The start of each entry's bytes in the blocks' outputs one after the other, for finding the
// entries a range of output falls in.
struct OutputMap {
    std::vector<std::uint64_t> starts;  // of the entries with bytes, ascending
    std::vector<std::size_t> entries;   // their indexes
    std::vector<std::uint64_t> sizes;

    explicit OutputMap(const std::vector<SevenZipEntryBytes>& bytes)
    {
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i].size == 0)
                continue;
            starts.push_back(at);
            entries.push_back(i);
            sizes.push_back(bytes[i].size);
            at += bytes[i].size;
        }
    }

    // The position in `starts` of the entry holding output byte `offset`.
    [[nodiscard]] std::size_t holding(std::uint64_t offset) const
    {
        auto after = std::upper_bound(starts.begin(), starts.end(), offset);
        return static_cast<std::size_t>(after - starts.begin()) - 1;
    }
};

// A run of one entry's bytes written by one thread, with their CRC.
struct CrcPart {
    std::size_t entry = 0;  // position in OutputMap
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
};

// What one piece's thread writes: output ranges go to the entries they fall in, each entry's
// file opened at its first byte from this thread and closed at its last.
class PieceWriter {
public:
    PieceWriter(Unpacking& unpacking, const std::vector<PieceEntry>& entries, const OutputMap& map)
        : m_unpacking(unpacking)
        , m_entries(entries)
        , m_map(map)
    {
    }

    std::expected<void, JobError> write(std::uint64_t offset, std::span<const char> bytes)
    {
        while (!bytes.empty()) {
            std::size_t at = m_map.holding(offset);
            std::uint64_t inside = offset - m_map.starts[at];
            std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_map.sizes[at] - inside));
            TRY(write_part(at, inside, bytes.first(length)));
            offset += length;
            bytes = bytes.subspan(length);
        }
        return {};
    }

    // The bytes this thread has written into its current entry.
    [[nodiscard]] std::uint64_t written() const { return m_written; }

    std::expected<void, JobError> finish() { return close(); }

    std::vector<CrcPart> take_parts() { return std::move(m_parts); }

private:
    std::expected<void, JobError> write_part(std::size_t at, std::uint64_t inside, std::span<const char> bytes)
    {
        if (!m_file || m_at != at) {
            TRY(close());
            const auto& entry = m_entries[m_map.entries[at]];
            auto file = m_unpacking.staging().create_file(entry.target, platform::ExistingFile::Keep, m_made_folders);
            if (!file)
                return std::unexpected(unpack_failed(file.error().text(), file.error().code));
            m_file.emplace(std::move(*file));
            m_at = at;
            m_written = 0;
        }
        auto take = take_from_budget(m_unpacking.budget(), bytes.size());
        if (auto written = m_file->write_at(bytes.first(take.count), inside); !written)
            return std::unexpected(unpack_failed(written.error().text(), written.error().code));
        if (take.crosses)
            return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
        m_written += bytes.size();
        auto crc = static_cast<std::uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
        if (!m_parts.empty() && m_parts.back().entry == at && m_parts.back().offset + m_parts.back().length == inside) {
            CrcPart& part = m_parts.back();
            part.crc = static_cast<std::uint32_t>(::crc32_combine(part.crc, crc, static_cast<z_off_t>(bytes.size())));
            part.length += bytes.size();
        } else {
            m_parts.push_back(CrcPart { at, inside, bytes.size(), crc });
        }
        if (inside + bytes.size() == m_map.sizes[at]) {
            TRY(close());
            m_unpacking.count_entry(std::nullopt, false);
        }
        return {};
    }

    std::expected<void, JobError> close()
    {
        if (!m_file)
            return {};
        auto closed = m_file->close();
        m_file.reset();
        if (!closed)
            return std::unexpected(unpack_failed(closed.error().text(), closed.error().code));
        return {};
    }

    Unpacking& m_unpacking;
    const std::vector<PieceEntry>& m_entries;
    const OutputMap& m_map;
    std::optional<platform::StagingFile> m_file;
    platform::MadeFolders m_made_folders;
    std::size_t m_at = 0;
    std::uint64_t m_written = 0;
    std::vector<CrcPart> m_parts;
};

JobError damaged(const std::string& why)
{
    return unpack_failed("it is damaged (" + why + ")", EILSEQ);
}

struct DecoderEnd {
    void operator()(lzma_stream* stream) const { lzma_end(stream); }
};

// Decodes one piece, fed its chunks and then an end mark of its own, into `writer`. The
// decoder must end exactly at that mark with exactly the piece's size written.
std::expected<void, JobError> decode_piece(Unpacking& unpacking, int fd, const Lzma2Piece& piece, std::uint8_t property, PieceWriter& writer,
    std::vector<std::uint8_t>& input, std::vector<char>& window)
{
    lzma_options_lzma options {};
    if (lzma_lzma_preset(&options, 0))
        return std::unexpected(unpack_failed("the LZMA2 decoder could not be set up"));
    options.dict_size = static_cast<std::uint32_t>(dictionary_size(property, piece.size));
    const lzma_filter filters[2] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_ret ret = lzma_raw_decoder(&stream, filters); ret != LZMA_OK)
        return std::unexpected(ret == LZMA_MEM_ERROR ? unpack_failed("out of memory", ENOMEM) : damaged("its LZMA2 properties are not valid"));
    std::unique_ptr<lzma_stream, DecoderEnd> decoder(&stream);

    static const std::uint8_t END[1] = { END_MARK };
    std::uint64_t read = 0;
    bool end_fed = false;
    std::uint64_t produced = 0;
    for (;;) {
        if (stream.avail_in == 0 && !end_fed) {
            if (read < piece.packed_size) {
                std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), piece.packed_size - read));
                if (!read_exactly(fd, std::span(input).first(size), piece.packed_offset + read))
                    return std::unexpected(damaged("its data ends early"));
                stream.next_in = input.data();
                stream.avail_in = size;
                read += size;
            } else {
                stream.next_in = END;
                stream.avail_in = 1;
                end_fed = true;
            }
        }
        // At most one byte more than the piece's size fits, so a piece that claims less than
        // it holds is seen without writing past its end.
        std::uint64_t room = std::min<std::uint64_t>(window.size(), piece.size - produced + 1);
        stream.next_out = reinterpret_cast<std::uint8_t*>(window.data());
        stream.avail_out = static_cast<std::size_t>(room);
        lzma_ret ret = lzma_code(&stream, LZMA_RUN);
        std::uint64_t out = room - stream.avail_out;
        if (produced + out > piece.size)
            return std::unexpected(damaged("a part of its LZMA2 data holds more than its chunk headers say"));
        if (out > 0) {
            if (unpacking.cancelled_inside(writer.written()))
                return std::unexpected(JobError::cancelled());
            TRY(writer.write(piece.output_offset + produced, std::span<const char>(window.data(), static_cast<std::size_t>(out))));
            produced += out;
        }
        if (ret == LZMA_STREAM_END) {
            if (!end_fed || stream.avail_in != 0 || produced != piece.size)
                return std::unexpected(damaged("a part of its LZMA2 data holds less than its chunk headers say"));
            return {};
        }
        if (ret == LZMA_MEM_ERROR)
            return std::unexpected(unpack_failed("out of memory", ENOMEM));
        if (ret != LZMA_OK)
            return std::unexpected(damaged("its LZMA2 data cannot be decoded"));
        if (end_fed && stream.avail_in == 0 && out == 0)
            return std::unexpected(damaged("a part of its LZMA2 data ends early"));
    }
}

// The CRC of each entry whose header gives one, joined from the parts the threads wrote.
std::expected<void, JobError> check_crcs(const SevenZipBlocks& blocks, const std::vector<PieceEntry>& entries, const OutputMap& map,
    std::vector<CrcPart> parts)
{
    std::sort(parts.begin(), parts.end(), [](const CrcPart& a, const CrcPart& b) { return a.entry != b.entry ? a.entry < b.entry : a.offset < b.offset; });
    std::size_t next = 0;
    for (std::size_t at = 0; at < map.entries.size(); ++at) {
        std::uint32_t crc = 0;
        std::uint64_t covered = 0;
        for (; next < parts.size() && parts[next].entry == at; ++next) {
            if (parts[next].offset != covered)
                break;
            crc = static_cast<std::uint32_t>(::crc32_combine(crc, parts[next].crc, static_cast<z_off_t>(parts[next].length)));
            covered += parts[next].length;
        }
        std::size_t index = map.entries[at];
        const auto& declared = blocks.entry_bytes[index].crc;
        if (covered != map.sizes[at] || (declared && *declared != crc))
            return std::unexpected(damaged("the CRC of \"" + display_name(entries[index].name) + "\" does not match its bytes"));
        while (next < parts.size() && parts[next].entry == at)
            ++next;
    }
    return {};
}

std::size_t thread_count(const std::vector<Lzma2Piece>& pieces, const SevenZipBlocks& blocks, unsigned max_threads, std::uint64_t memory)
{
    std::uint64_t decoder = 0;
    for (const auto& piece : pieces)
        decoder = std::max(decoder, dictionary_size(blocks.lzma2_blocks[piece.block]->dictionary_property, piece.size));
    std::uint64_t each = decoder + WINDOW_SIZE + INPUT_SIZE;
    std::size_t threads = std::min<std::size_t>(max_threads, pieces.size());
    while (threads > 1 && threads * each > memory)
        --threads;
    return std::max<std::size_t>(threads, 1);
}

}  // namespace

std::optional<std::vector<Lzma2Piece>> find_lzma2_pieces(const std::filesystem::path& file, const SevenZipBlocks& blocks, std::uint64_t piece_size)
{
    if (blocks.entry_bytes.empty() || blocks.lzma2_blocks.size() != blocks.block_sizes.size())
        return std::nullopt;
    Fd fd(file);
    if (fd.get() < 0)
        return std::nullopt;
    HeaderReader reader(fd.get());
    std::vector<Lzma2Piece> pieces;
    std::uint64_t output_start = 0;
    for (std::size_t b = 0; b < blocks.lzma2_blocks.size(); ++b) {
        const auto& block = blocks.lzma2_blocks[b];
        if (!block || !walk_block(reader, static_cast<std::uint32_t>(b), *block, blocks.block_sizes[b], output_start, piece_size, pieces))
            return std::nullopt;
        output_start += blocks.block_sizes[b];
    }
    return pieces;
}

std::expected<void, JobError> unpack_lzma2_pieces(Unpacking& unpacking, const std::filesystem::path& file, const SevenZipBlocks& blocks,
    const std::vector<PieceEntry>& entries, const std::vector<Lzma2Piece>& pieces, unsigned max_threads, std::uint64_t memory)
{
    const OutputMap map(blocks.entry_bytes);
    std::size_t threads = thread_count(pieces, blocks, max_threads, memory);
    std::atomic<std::size_t> next_piece { 0 };
    // Each thread's first failure with the piece it met it in (the failures to close a file or
    // start a thread count as past the last piece), and its CRC parts.
    std::vector<std::optional<std::pair<std::size_t, JobError>>> failures(threads);
    std::vector<std::vector<CrcPart>> parts(threads);
    auto work = [&](std::size_t thread) {
        auto fail = [&](std::size_t piece, JobError error) {
            failures[thread] = { piece, std::move(error) };
            unpacking.stop();
        };
        Fd fd(file);
        if (fd.get() < 0)
            return fail(pieces.size(), unpack_failed(platform::OsError { errno }.text(), errno));
        PieceWriter writer(unpacking, entries, map);
        std::vector<std::uint8_t> input(INPUT_SIZE);
        std::vector<char> window(WINDOW_SIZE);
        for (std::size_t i = next_piece++; i < pieces.size(); i = next_piece++) {
            if (unpacking.cancelled())
                break;
            const auto& piece = pieces[i];
            auto done = decode_piece(unpacking, fd.get(), piece, blocks.lzma2_blocks[piece.block]->dictionary_property, writer, input, window);
            if (!done) {
                fail(i, done.error());
                break;
            }
        }
        if (auto finished = writer.finish(); !finished && !failures[thread])
            fail(pieces.size(), finished.error());
        parts[thread] = writer.take_parts();
        unpacking.report_entries();
    };
    {
        std::vector<std::jthread> workers;
        try {
            for (std::size_t t = 1; t < threads; ++t)
                workers.emplace_back(work, t);
        } catch (const std::system_error& error) {
            unpacking.stop();
            failures[0] = { pieces.size(), unpack_failed("no thread could be started to unpack it (" + std::string(error.what()) + ")", error.code().value()) };
        }
        if (!unpacking.stopped())
            work(0);
    }
    const std::pair<std::size_t, JobError>* first = nullptr;
    for (const auto& failure : failures) {
        if (failure && failure->second.kind != JobErrorKind::Cancelled && (first == nullptr || failure->first < first->first))
            first = &*failure;
    }
    if (first != nullptr)
        return std::unexpected(first->second);
    if (unpacking.cancelled())
        return std::unexpected(JobError::cancelled());
    std::vector<CrcPart> all;
    for (auto& list : parts)
        all.insert(all.end(), list.begin(), list.end());
    return check_crcs(blocks, entries, map, std::move(all));
}

}  // namespace skyloft::install::internal
