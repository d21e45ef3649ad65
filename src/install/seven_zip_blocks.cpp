// The block map of a 7z archive. The header is a small tree of property records; only the parts
// that say how many entries each block holds, and which entries hold no bytes, are kept. The
// header is usually compressed with LZMA; liblzma decodes it.

#include "install/internal/seven_zip_blocks.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>

namespace skyloft::install::internal {

namespace {

constexpr std::size_t SIGNATURE_HEADER_SIZE = 32;
// Headers of real add-ons are a few hundred kilobytes; anything far larger is not worth
// planning for.
constexpr std::uint64_t MAX_HEADER_SIZE = 64 * 1024 * 1024;
constexpr std::uint64_t MAX_COUNT = 1'000'000;

enum Property : std::uint8_t {
    END = 0x00,
    HEADER = 0x01,
    ARCHIVE_PROPERTIES = 0x02,
    ADDITIONAL_STREAMS_INFO = 0x03,
    MAIN_STREAMS_INFO = 0x04,
    FILES_INFO = 0x05,
    PACK_INFO = 0x06,
    UNPACK_INFO = 0x07,
    SUBSTREAMS_INFO = 0x08,
    SIZE = 0x09,
    CRC = 0x0A,
    FOLDER = 0x0B,
    CODERS_UNPACK_SIZE = 0x0C,
    NUM_UNPACK_STREAM = 0x0D,
    EMPTY_STREAM = 0x0E,
    ENCODED_HEADER = 0x17,
};

// Reads the header's numbers and bytes; any read past the end fails the whole parse.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<std::uint8_t> byte()
    {
        if (m_at >= m_bytes.size())
            return std::nullopt;
        return m_bytes[m_at++];
    }

    // The 7z variable-length number: the leading one bits of the first byte count the bytes
    // that follow.
    std::optional<std::uint64_t> number()
    {
        auto first = byte();
        if (!first)
            return std::nullopt;
        std::uint64_t value = 0;
        std::uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i) {
            if ((*first & mask) == 0)
                return value | (static_cast<std::uint64_t>(*first & (mask - 1)) << (8 * i));
            auto next = byte();
            if (!next)
                return std::nullopt;
            value |= static_cast<std::uint64_t>(*next) << (8 * i);
            mask >>= 1;
        }
        return value;
    }

    // A count of things the header goes on to describe. Each of them takes at least one byte
    // of what follows, so a count beyond the bytes left is a lie: the header is damaged (a
    // reader trusting it would make room for all of them first).
    std::optional<std::uint64_t> count()
    {
        auto value = number();
        if (!value)
            return std::nullopt;
        if (*value > m_bytes.size() - m_at) {
            m_damaged = true;
            return std::nullopt;
        }
        if (*value > MAX_COUNT)
            return std::nullopt;
        return value;
    }

    bool damaged() const { return m_damaged; }

    bool skip(std::uint64_t size)
    {
        if (size > m_bytes.size() - m_at)
            return false;
        m_at += static_cast<std::size_t>(size);
        return true;
    }

    std::optional<std::span<const std::uint8_t>> take(std::uint64_t size)
    {
        std::size_t at = m_at;
        if (!skip(size))
            return std::nullopt;
        return m_bytes.subspan(at, static_cast<std::size_t>(size));
    }

    std::optional<std::vector<bool>> bits(std::uint64_t count)
    {
        std::vector<bool> result(static_cast<std::size_t>(count));
        std::uint8_t current = 0;
        std::uint8_t mask = 0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (mask == 0) {
                auto next = byte();
                if (!next)
                    return std::nullopt;
                current = *next;
                mask = 0x80;
            }
            result[i] = (current & mask) != 0;
            mask >>= 1;
        }
        return result;
    }

    // A list of CRCs: which are defined, then four bytes (little-endian) for each defined one.
    std::optional<std::vector<std::optional<std::uint32_t>>> digests(std::uint64_t count)
    {
        auto all = byte();
        if (!all)
            return std::nullopt;
        auto defined = *all != 0 ? std::optional(std::vector<bool>(static_cast<std::size_t>(count), true)) : bits(count);
        if (!defined)
            return std::nullopt;
        std::vector<std::optional<std::uint32_t>> values(defined->size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!(*defined)[i])
                continue;
            auto bytes = take(4);
            if (!bytes)
                return std::nullopt;
            values[i] = static_cast<std::uint32_t>((*bytes)[0]) | (static_cast<std::uint32_t>((*bytes)[1]) << 8)
                | (static_cast<std::uint32_t>((*bytes)[2]) << 16) | (static_cast<std::uint32_t>((*bytes)[3]) << 24);
        }
        return values;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
    bool m_damaged = false;
};

struct Coder {
    std::vector<std::uint8_t> id;
    std::vector<std::uint8_t> properties;
    std::uint64_t in_streams = 1;
    std::uint64_t out_streams = 1;
};

const std::vector<std::uint8_t> LZMA_ID { 0x03, 0x01, 0x01 };
const std::vector<std::uint8_t> LZMA2_ID { 0x21 };
const std::vector<std::uint8_t> PPMD_ID { 0x03, 0x04, 0x01 };

// The memory a coder's decoder fills while it unpacks `size` bytes: the LZMA window (written
// only as far as the output reaches) or the whole PPMd model; other coders need little.
std::uint64_t decoder_memory(const Coder& coder, std::uint64_t size)
{
    const auto& p = coder.properties;
    if ((coder.id == LZMA_ID || coder.id == PPMD_ID) && p.size() >= 5) {
        std::uint64_t memory = static_cast<std::uint64_t>(p[1]) | (static_cast<std::uint64_t>(p[2]) << 8)
            | (static_cast<std::uint64_t>(p[3]) << 16) | (static_cast<std::uint64_t>(p[4]) << 24);
        return coder.id == PPMD_ID ? memory : std::min(memory, size);
    }
    if (coder.id == LZMA2_ID && !p.empty()) {
        unsigned bits = p[0] & 0x3F;
        std::uint64_t window = bits >= 40 ? UINT32_MAX : (2u | (bits & 1u)) << (bits / 2 + 11);
        return std::min(window, size);
    }
    return 0;
}

struct Folder {
    std::vector<Coder> coders;
    std::uint64_t unpack_size = 0;  // of the last out stream: the whole output for a single coder
    std::uint64_t packed_streams = 1;
    std::optional<std::uint32_t> crc;
    bool has_crc() const { return crc.has_value(); }
};

struct StreamsInfo {
    std::uint64_t pack_position = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Folder> folders;
    std::vector<std::uint64_t> streams_per_folder;
    // The sizes of each folder's streams but its last (which takes the rest of the folder), in
    // order; empty when the header lists none.
    std::vector<std::uint64_t> stream_sizes;
    // The CRCs listed for the streams whose folder does not give theirs, in order.
    std::vector<std::optional<std::uint32_t>> stream_crcs;
    bool sizes_listed = false;
};

bool read_pack_info(Reader& reader, StreamsInfo& info)
{
    auto position = reader.number();
    auto count = reader.count();
    if (!position || !count)
        return false;
    info.pack_position = *position;
    info.pack_sizes.assign(static_cast<std::size_t>(*count), 0);
    for (;;) {
        auto id = reader.number();
        if (!id)
            return false;
        if (*id == END)
            return true;
        if (*id == SIZE) {
            for (auto& size : info.pack_sizes) {
                auto value = reader.number();
                if (!value)
                    return false;
                size = *value;
            }
        } else if (*id == CRC) {
            if (!reader.digests(*count))
                return false;
        } else {
            return false;
        }
    }
}

std::optional<Folder> read_folder(Reader& reader, std::uint64_t& out_streams)
{
    Folder folder;
    auto coders = reader.count();
    if (!coders || *coders == 0)
        return std::nullopt;
    std::uint64_t in_total = 0;
    std::uint64_t out_total = 0;
    for (std::uint64_t i = 0; i < *coders; ++i) {
        auto flags = reader.byte();
        if (!flags || (*flags & 0x80) != 0)
            return std::nullopt;
        auto id = reader.take(*flags & 0x0F);
        if (!id)
            return std::nullopt;
        Coder coder { { id->begin(), id->end() }, {}, 1, 1 };
        std::uint64_t in = 1;
        std::uint64_t out = 1;
        if ((*flags & 0x10) != 0) {
            auto in_count = reader.count();
            auto out_count = reader.count();
            if (!in_count || !out_count)
                return std::nullopt;
            in = *in_count;
            out = *out_count;
            coder.in_streams = in;
            coder.out_streams = out;
        }
        if ((*flags & 0x20) != 0) {
            auto size = reader.number();
            auto properties = size ? reader.take(*size) : std::nullopt;
            if (!properties)
                return std::nullopt;
            coder.properties.assign(properties->begin(), properties->end());
        }
        in_total += in;
        out_total += out;
        folder.coders.push_back(std::move(coder));
    }
    if (out_total == 0 || out_total > MAX_COUNT || in_total > MAX_COUNT)
        return std::nullopt;
    std::uint64_t bind_pairs = out_total - 1;
    for (std::uint64_t i = 0; i < bind_pairs; ++i) {
        if (!reader.number() || !reader.number())
            return std::nullopt;
    }
    if (in_total < bind_pairs)
        return std::nullopt;
    std::uint64_t packed = in_total - bind_pairs;
    if (packed > 1) {
        for (std::uint64_t i = 0; i < packed; ++i) {
            if (!reader.number())
                return std::nullopt;
        }
    }
    folder.packed_streams = packed;
    out_streams = out_total;
    return folder;
}

bool read_unpack_info(Reader& reader, StreamsInfo& info)
{
    if (reader.number() != FOLDER)
        return false;
    auto count = reader.count();
    if (!count || reader.byte() != 0)  // folders kept elsewhere in the archive: never written by the 7z format's usual writers
        return false;
    std::vector<std::uint64_t> out_streams(static_cast<std::size_t>(*count));
    for (auto& outs : out_streams) {
        auto folder = read_folder(reader, outs);
        if (!folder)
            return false;
        info.folders.push_back(std::move(*folder));
    }
    if (reader.number() != CODERS_UNPACK_SIZE)
        return false;
    for (std::size_t f = 0; f < info.folders.size(); ++f) {
        for (std::uint64_t i = 0; i < out_streams[f]; ++i) {
            auto size = reader.number();
            if (!size)
                return false;
            info.folders[f].unpack_size = *size;
        }
    }
    for (;;) {
        auto id = reader.number();
        if (!id)
            return false;
        if (*id == END)
            return true;
        if (*id != CRC)
            return false;
        auto defined = reader.digests(*count);
        if (!defined)
            return false;
        for (std::size_t f = 0; f < info.folders.size(); ++f)
            info.folders[f].crc = (*defined)[f];
    }
}

bool read_substreams_info(Reader& reader, StreamsInfo& info)
{
    info.streams_per_folder.assign(info.folders.size(), 1);
    auto id = reader.number();
    if (id == NUM_UNPACK_STREAM) {
        for (auto& streams : info.streams_per_folder) {
            auto value = reader.count();
            if (!value)
                return false;
            streams = *value;
        }
        id = reader.number();
    }
    if (id == SIZE) {
        info.sizes_listed = true;
        for (auto streams : info.streams_per_folder) {
            for (std::uint64_t i = 1; i < streams; ++i) {
                auto size = reader.number();
                if (!size)
                    return false;
                info.stream_sizes.push_back(*size);
            }
        }
        id = reader.number();
    }
    if (id == CRC) {
        std::uint64_t unknown = 0;
        for (std::size_t f = 0; f < info.folders.size(); ++f) {
            if (info.streams_per_folder[f] != 1 || !info.folders[f].has_crc())
                unknown += info.streams_per_folder[f];
        }
        if (unknown > MAX_COUNT)
            return false;
        auto crcs = reader.digests(unknown);
        if (!crcs)
            return false;
        info.stream_crcs = std::move(*crcs);
        id = reader.number();
    }
    return id == END;
}

std::optional<StreamsInfo> read_streams_info(Reader& reader)
{
    StreamsInfo info;
    auto id = reader.number();
    if (id == PACK_INFO) {
        if (!read_pack_info(reader, info))
            return std::nullopt;
        id = reader.number();
    }
    if (id == UNPACK_INFO) {
        if (!read_unpack_info(reader, info))
            return std::nullopt;
        id = reader.number();
    }
    info.streams_per_folder.assign(info.folders.size(), 1);
    if (id == SUBSTREAMS_INFO) {
        if (!read_substreams_info(reader, info))
            return std::nullopt;
        id = reader.number();
    }
    if (id != END)
        return std::nullopt;
    return info;
}

bool skip_property_records(Reader& reader)
{
    for (;;) {
        auto type = reader.number();
        if (!type)
            return false;
        if (*type == END)
            return true;
        auto size = reader.number();
        if (!size || !reader.skip(*size))
            return false;
    }
}

std::optional<std::vector<bool>> read_empty_streams(Reader& reader, std::uint64_t files)
{
    std::vector<bool> empty(static_cast<std::size_t>(files), false);
    for (;;) {
        auto type = reader.number();
        if (!type)
            return std::nullopt;
        if (*type == END)
            return empty;
        auto size = reader.number();
        auto data = size ? reader.take(*size) : std::nullopt;
        if (!data)
            return std::nullopt;
        if (*type == EMPTY_STREAM) {
            Reader bits(*data);
            auto read = bits.bits(files);
            if (!read)
                return std::nullopt;
            empty = std::move(*read);
        }
    }
}

// A block that only an LZMA2 decoder stands between its packed stream and its output.
std::optional<SevenZipLzma2Block> lzma2_layout(const Folder& folder, std::uint64_t packed_offset, std::uint64_t packed_size)
{
    if (folder.coders.size() != 1 || folder.packed_streams != 1)
        return std::nullopt;
    const Coder& coder = folder.coders[0];
    if (coder.id != LZMA2_ID || coder.in_streams != 1 || coder.out_streams != 1 || coder.properties.size() != 1)
        return std::nullopt;
    return SevenZipLzma2Block { coder.properties[0], packed_offset, packed_size };
}

// Where each block's packed bytes lie, and the sizes and CRCs of the entries' bytes; left empty
// when any of it contradicts itself or the file's size (libarchive then judges the archive).
void describe_bytes(const StreamsInfo& main, const std::vector<bool>& empty, std::uint64_t file_size, SevenZipBlocks& blocks)
{
    std::uint64_t offset = main.pack_position;
    if (offset > file_size - SIGNATURE_HEADER_SIZE)
        return;
    offset += SIGNATURE_HEADER_SIZE;
    std::size_t pack_stream = 0;
    std::vector<std::optional<SevenZipLzma2Block>> layouts;
    for (const auto& folder : main.folders) {
        std::uint64_t first = offset;
        for (std::uint64_t i = 0; i < folder.packed_streams; ++i, ++pack_stream) {
            if (pack_stream >= main.pack_sizes.size() || main.pack_sizes[pack_stream] > file_size - offset)
                return;
            offset += main.pack_sizes[pack_stream];
        }
        layouts.push_back(lzma2_layout(folder, first, offset - first));
    }
    // The streams of each block, in order: the listed sizes, then the rest of the block.
    std::vector<SevenZipEntryBytes> streams;
    std::size_t listed = 0;
    std::size_t listed_crc = 0;
    for (std::size_t f = 0; f < main.folders.size(); ++f) {
        const Folder& folder = main.folders[f];
        std::uint64_t count = main.streams_per_folder[f];
        bool folder_crc = count == 1 && folder.has_crc();
        std::uint64_t left = folder.unpack_size;
        for (std::uint64_t i = 0; i < count; ++i) {
            SevenZipEntryBytes stream;
            if (i + 1 < count) {
                if (!main.sizes_listed || listed >= main.stream_sizes.size() || main.stream_sizes[listed] > left)
                    return;
                stream.size = main.stream_sizes[listed++];
                left -= stream.size;
            } else {
                stream.size = left;
            }
            if (folder_crc)
                stream.crc = folder.crc;
            else if (listed_crc < main.stream_crcs.size())
                stream.crc = main.stream_crcs[listed_crc++];
            streams.push_back(stream);
        }
        if (count == 0 && folder.unpack_size != 0)
            return;
    }
    std::vector<SevenZipEntryBytes> entries;
    std::size_t next = 0;
    for (bool no_bytes : empty) {
        if (no_bytes) {
            entries.push_back({});
            continue;
        }
        if (next >= streams.size())
            return;
        entries.push_back(streams[next++]);
    }
    if (next != streams.size())
        return;
    blocks.lzma2_blocks = std::move(layouts);
    blocks.entry_bytes = std::move(entries);
}

std::optional<SevenZipBlocks> read_header(Reader& reader, std::uint64_t file_size)
{
    auto id = reader.number();
    if (id == ARCHIVE_PROPERTIES) {
        if (!skip_property_records(reader))
            return std::nullopt;
        id = reader.number();
    }
    if (id == ADDITIONAL_STREAMS_INFO) {
        if (!read_streams_info(reader))
            return std::nullopt;
        id = reader.number();
    }
    StreamsInfo main;
    if (id == MAIN_STREAMS_INFO) {
        auto info = read_streams_info(reader);
        if (!info)
            return std::nullopt;
        main = std::move(*info);
        id = reader.number();
    }
    std::vector<bool> empty;
    if (id == FILES_INFO) {
        auto files = reader.count();
        auto read = files ? read_empty_streams(reader, *files) : std::nullopt;
        if (!read)
            return std::nullopt;
        empty = std::move(*read);
        id = reader.number();
    }
    if (id != END)
        return std::nullopt;

    // Entries with bytes fill the blocks in order, each block taking its count of streams.
    SevenZipBlocks blocks;
    for (const auto& block : main.folders) {
        blocks.block_sizes.push_back(block.unpack_size);
        std::uint64_t memory = 0;
        for (const auto& coder : block.coders)
            memory += decoder_memory(coder, block.unpack_size);
        blocks.largest_decoder_memory = std::max(blocks.largest_decoder_memory, memory);
    }
    std::size_t folder = 0;
    std::uint64_t left = main.streams_per_folder.empty() ? 0 : main.streams_per_folder[0];
    for (bool no_bytes : empty) {
        if (no_bytes) {
            blocks.entry_block.push_back(NO_BLOCK);
            continue;
        }
        while (left == 0) {
            if (++folder >= main.folders.size())
                return std::nullopt;
            left = main.streams_per_folder[folder];
        }
        blocks.entry_block.push_back(static_cast<std::uint32_t>(folder));
        --left;
    }
    describe_bytes(main, empty, file_size, blocks);
    return blocks;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::vector<std::uint8_t>> read_at(std::FILE* file, std::uint64_t offset, std::uint64_t size)
{
    if (size > MAX_HEADER_SIZE || offset > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return bytes;
}

std::uint64_t little_endian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// An encoded header is one block of a single LZMA or LZMA2 coder (what the usual writers of the
// 7z format choose); anything else, an encrypted header included, is left to the single reader.
std::optional<std::vector<std::uint8_t>> decode_header(std::FILE* file, const StreamsInfo& info)
{
    if (info.folders.size() != 1 || info.pack_sizes.size() != 1 || info.folders[0].coders.size() != 1)
        return std::nullopt;
    const Coder& coder = info.folders[0].coders[0];
    lzma_filter filters[2] = { { LZMA_VLI_UNKNOWN, nullptr }, { LZMA_VLI_UNKNOWN, nullptr } };
    if (coder.id == LZMA_ID)
        filters[0].id = LZMA_FILTER_LZMA1;
    else if (coder.id == LZMA2_ID)
        filters[0].id = LZMA_FILTER_LZMA2;
    else
        return std::nullopt;
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
        return std::nullopt;
    std::unique_ptr<void, void (*)(void*)> options(filters[0].options, std::free);
    std::uint64_t size = info.folders[0].unpack_size;
    if (size > MAX_HEADER_SIZE || info.pack_position > UINT64_MAX - SIGNATURE_HEADER_SIZE)
        return std::nullopt;
    // The decoder allocates its whole dictionary up front; the header never needs more than its
    // own size, whatever the archive claims.
    auto* lzma_options = static_cast<lzma_options_lzma*>(filters[0].options);
    lzma_options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(size, lzma_options->dict_size)));
    auto packed = read_at(file, SIGNATURE_HEADER_SIZE + info.pack_position, info.pack_sizes[0]);
    if (!packed)
        return std::nullopt;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return std::nullopt;
    std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> decoder(&stream, lzma_end);
    std::vector<std::uint8_t> header(static_cast<std::size_t>(size));
    stream.next_in = packed->data();
    stream.avail_in = packed->size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // A raw LZMA stream may lack an end mark: the header is complete once its size is filled.
    lzma_ret decoded = lzma_code(&stream, LZMA_FINISH);
    if ((decoded != LZMA_OK && decoded != LZMA_STREAM_END && decoded != LZMA_BUF_ERROR) || stream.avail_out != 0)
        return std::nullopt;
    return header;
}

// The parse's result: a map, none for a layout not planned for, or the damage the header shows.
SevenZipHeader finish(std::optional<SevenZipBlocks> blocks, const Reader& reader)
{
    if (reader.damaged())
        return std::unexpected(Error::invalid("its header lists more items than it holds"));
    return blocks;
}

}  // namespace

SevenZipHeader read_seven_zip_blocks(const std::filesystem::path& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    auto start = read_at(file.get(), 0, SIGNATURE_HEADER_SIZE);
    if (!start)
        return std::nullopt;
    std::uint64_t next_offset = little_endian(std::span(*start).subspan(12, 8));
    std::uint64_t next_size = little_endian(std::span(*start).subspan(20, 8));
    // libarchive reads a header as far as it claims to reach, making room for that much first
    // (16 GiB for a few hundred bytes that claim it).
    std::error_code error;
    const std::uint64_t file_size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    const std::uint64_t after_start = file_size - SIGNATURE_HEADER_SIZE;
    if (next_offset > after_start || next_size > after_start - next_offset)
        return std::unexpected(Error::invalid("its header lies past the end of the file"));
    auto header = read_at(file.get(), SIGNATURE_HEADER_SIZE + next_offset, next_size);
    if (!header)
        return std::nullopt;
    Reader reader(*header);
    auto kind = reader.number();
    if (kind == ENCODED_HEADER) {
        auto info = read_streams_info(reader);
        if (!info)
            return finish(std::nullopt, reader);
        auto decoded = decode_header(file.get(), *info);
        if (!decoded)
            return std::nullopt;
        Reader inner(*decoded);
        if (inner.number() != HEADER)
            return std::nullopt;
        auto blocks = read_header(inner, file_size);
        return finish(std::move(blocks), inner);
    }
    if (kind != HEADER)
        return std::nullopt;
    auto blocks = read_header(reader, file_size);
    return finish(std::move(blocks), reader);
}

}  // namespace skyloft::install::internal
