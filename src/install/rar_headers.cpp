// The headers of a RAR 5 archive, walked the way UnRAR walks them, before the library is given
// the archive.
//
// UnRAR 6.2x (Debian 12's libunrar5) reads through a null pointer, and so brings the whole
// program down, when an archive header holds a metadata record whose archive name is empty. It
// reads an archive header wherever it meets one: in the chain of headers, at the position the
// archive header names for the quick-open data, and in that data, whose header copies stand in
// for the headers at their positions. It goes on after a header whose checksum is wrong, so
// those checksums are not looked at here either. rar writes one archive header, first, and
// quick-open copies equal to the headers they copy; an archive that differs is damaged, and is
// refused before the library sees it.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "install/internal/unpacking.h"

#include <zlib.h>

namespace skyloft::install::internal {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr std::array<unsigned char, 8> RAR5_MARK { 0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00 };

// The library reads a header's checksum and up to three bytes of its size first.
constexpr std::size_t FIRST_READ = 7;
constexpr std::size_t CHECKSUM_SIZE = 4;
constexpr std::uint64_t MAX_HEADER_SIZE = 0x200000;

constexpr std::uint64_t HEAD_MAIN = 1;
constexpr std::uint64_t HEAD_SERVICE = 3;
constexpr std::uint64_t HEAD_CRYPT = 4;
constexpr std::uint64_t HEAD_ENDARC = 5;
constexpr std::uint64_t HEADER_HAS_EXTRA = 0x1;
constexpr std::uint64_t HEADER_HAS_DATA = 0x2;
constexpr std::uint64_t MAIN_HAS_VOLUME_NUMBER = 0x2;
constexpr std::uint64_t RECORD_LOCATOR = 1;
constexpr std::uint64_t RECORD_METADATA = 2;
constexpr std::uint64_t LOCATOR_HAS_QUICK_OPEN = 0x1;
constexpr std::uint64_t METADATA_HAS_NAME = 0x1;
constexpr std::uint64_t FILE_HAS_TIME = 0x2;
constexpr std::uint64_t FILE_HAS_CHECKSUM = 0x4;
constexpr std::uint64_t FILE_SIZE_UNKNOWN = 0x8;
constexpr std::string_view QUICK_OPEN_NAME = "QO";

// Reads the numbers of a header as the library does: a number that runs past the end reads
// as 0, and reading stops at the end.
class Fields {
public:
    explicit Fields(std::span<const unsigned char> bytes, std::size_t at = 0)
        : m_bytes(bytes)
        , m_at(at)
    {
    }

    std::uint64_t number()
    {
        std::uint64_t value = 0;
        for (unsigned shift = 0; m_at < m_bytes.size() && shift < 64; shift += 7) {
            unsigned char byte = m_bytes[m_at++];
            value += static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        return 0;
    }

    [[nodiscard]] std::size_t at() const { return m_at; }
    void skip(std::size_t count) { m_at = std::min(m_at + count, m_bytes.size()); }
    [[nodiscard]] std::size_t left() const { return m_bytes.size() - m_at; }
    void move_to(std::size_t at) { m_at = std::min(at, m_bytes.size()); }

private:
    std::span<const unsigned char> m_bytes;
    std::size_t m_at;
};

// The length of the number starting at `at`, when it ends within the bytes.
std::size_t number_length(std::span<const unsigned char> bytes, std::size_t at)
{
    for (std::size_t i = at; i < bytes.size(); ++i) {
        if ((bytes[i] & 0x80) == 0)
            return i - at + 1;
    }
    return 0;
}

// The size of the block starting with `first` (checksum, size), or 0 where the library
// stops: the checksum, the size number and what the size counts.
std::uint64_t block_size(std::span<const unsigned char> first)
{
    std::size_t length = number_length(first, CHECKSUM_SIZE);
    std::uint64_t size = Fields(first, CHECKSUM_SIZE).number();
    if (length == 0 || size == 0 || size > MAX_HEADER_SIZE || CHECKSUM_SIZE + length + size < FIRST_READ)
        return 0;
    return CHECKSUM_SIZE + length + size;
}

struct Header {
    std::vector<unsigned char> bytes;  // all of it, from the checksum on
    std::uint64_t type = 0;
    std::uint64_t extra_size = 0;
    std::uint64_t data_size = 0;
    std::size_t fields_at = 0;  // where the fields of its type start
};

// The header in `bytes` (a whole block as read), or none where the library gives up on it.
std::optional<Header> read_header(std::vector<unsigned char> bytes)
{
    Fields fields(bytes, CHECKSUM_SIZE);
    (void)fields.number();
    Header header;
    header.type = fields.number();
    std::uint64_t flags = fields.number();
    if (flags & HEADER_HAS_EXTRA) {
        header.extra_size = fields.number();
        if (header.extra_size >= bytes.size())
            return std::nullopt;
    }
    if (flags & HEADER_HAS_DATA)
        header.data_size = fields.number();
    header.fields_at = fields.at();
    header.bytes = std::move(bytes);
    return header;
}

bool read_at(std::FILE* file, std::uint64_t offset, unsigned char* out, std::size_t size)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

std::optional<Header> read_header_at(std::FILE* file, std::uint64_t offset)
{
    std::array<unsigned char, FIRST_READ> first {};
    if (!read_at(file, offset, first.data(), first.size()))
        return std::nullopt;
    std::uint64_t size = block_size(first);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!read_at(file, offset, bytes.data(), bytes.size()))
        return std::nullopt;
    return read_header(std::move(bytes));
}

// What the archive header's records say: whether the archive name is empty, and where the
// quick-open data is said to be.
struct MainRecords {
    bool empty_name = false;
    std::optional<std::uint64_t> quick_open;
};

MainRecords read_main_records(const Header& header, std::uint64_t position)
{
    MainRecords records;
    Fields fields(header.bytes, header.fields_at);
    if (fields.number() & MAIN_HAS_VOLUME_NUMBER)
        (void)fields.number();
    if (header.extra_size == 0)
        return records;
    // The records fill the end of the header.
    std::size_t extra_at = header.bytes.size() - static_cast<std::size_t>(header.extra_size);
    if (extra_at < fields.at())
        return records;
    fields.move_to(extra_at);
    while (fields.left() >= 2) {
        std::uint64_t size = fields.number();
        if (size == 0 || fields.left() == 0 || size > fields.left())
            break;
        std::size_t next = fields.at() + static_cast<std::size_t>(size);
        std::uint64_t type = fields.number();
        if (fields.at() > next)
            break;
        if (type == RECORD_LOCATOR && (fields.number() & LOCATOR_HAS_QUICK_OPEN)) {
            if (std::uint64_t offset = fields.number(); offset != 0)
                records.quick_open = position + offset;
        } else if (type == RECORD_METADATA && (fields.number() & METADATA_HAS_NAME)) {
            if (fields.number() == 0)
                records.empty_name = true;
        }
        fields.move_to(next);
    }
    return records;
}

// Where the data of the quick-open service header starts and ends; none for another header.
std::optional<std::pair<std::uint64_t, std::uint64_t>> quick_open_data(const Header& header, std::uint64_t position)
{
    if (header.type != HEAD_SERVICE)
        return std::nullopt;
    Fields fields(header.bytes, header.fields_at);
    std::uint64_t flags = fields.number();
    std::uint64_t size = fields.number();
    (void)fields.number();  // attributes
    if (flags & FILE_HAS_TIME)
        fields.skip(4);
    if (flags & FILE_HAS_CHECKSUM)
        fields.skip(4);
    (void)fields.number();  // method
    (void)fields.number();  // system
    std::uint64_t name_size = fields.number();
    if (name_size != QUICK_OPEN_NAME.size() || fields.left() < name_size
        || !std::equal(QUICK_OPEN_NAME.begin(), QUICK_OPEN_NAME.end(), header.bytes.begin() + static_cast<std::ptrdiff_t>(fields.at())))
        return std::nullopt;
    std::uint64_t start = position + header.bytes.size();
    std::uint64_t end = (flags & FILE_SIZE_UNKNOWN) || start + size < start ? UINT64_MAX : start + size;
    return std::pair { start, end };
}

// Whether every header copy the library takes from the quick-open data between `start` and
// `end` equals the bytes at the position it stands for. The library stops taking copies at the
// first entry that is cut short, fails its checksum or is too large.
bool copies_match(std::FILE* file, std::uint64_t quick_open_position, std::uint64_t start, std::uint64_t end)
{
    for (std::uint64_t at = start; at < end;) {
        std::array<unsigned char, FIRST_READ> first {};
        if (end - at < FIRST_READ || !read_at(file, at, first.data(), first.size()))
            return true;
        std::uint64_t size = block_size(first);
        if (size == 0 || size > end - at)
            return true;
        std::vector<unsigned char> entry(static_cast<std::size_t>(size));
        if (!read_at(file, at, entry.data(), entry.size()))
            return true;
        Fields fields(entry, CHECKSUM_SIZE);
        std::uint64_t checksum = entry[0] | (entry[1] << 8) | (entry[2] << 16) | (static_cast<std::uint64_t>(entry[3]) << 24);
        if (checksum != crc32(0, entry.data() + CHECKSUM_SIZE, static_cast<uInt>(entry.size() - CHECKSUM_SIZE)))
            return true;
        (void)fields.number();  // size
        (void)fields.number();  // flags
        std::uint64_t offset = fields.number();
        std::uint64_t header_size = fields.number();
        if (header_size > MAX_HEADER_SIZE)
            return true;
        // A copy that runs past its entry is filled up with zeros.
        std::vector<unsigned char> copy(static_cast<std::size_t>(header_size));
        std::copy_n(entry.begin() + static_cast<std::ptrdiff_t>(fields.at()), std::min<std::size_t>(copy.size(), fields.left()), copy.begin());
        std::vector<unsigned char> original(copy.size());
        if (!read_at(file, quick_open_position - offset, original.data(), original.size()) || original != copy)
            return false;
        at += size;
    }
    return true;
}

}  // namespace

std::optional<std::string> rar5_header_refusal(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle)
        return std::nullopt;
    std::array<unsigned char, RAR5_MARK.size()> mark {};
    if (!read_at(handle.get(), 0, mark.data(), mark.size()) || mark != RAR5_MARK)
        return std::nullopt;

    std::optional<std::uint64_t> main_position;
    std::optional<std::uint64_t> quick_open;
    for (std::uint64_t position = RAR5_MARK.size();;) {
        auto header = read_header_at(handle.get(), position);
        // Where the chain breaks, or the rest is encrypted, the library stops as well.
        if (!header || header->type == HEAD_CRYPT)
            break;
        if (header->type == HEAD_MAIN) {
            if (main_position)
                return "it holds more than one archive header";
            auto records = read_main_records(*header, position);
            if (records.empty_name)
                return "its archive header holds an empty archive name";
            main_position = position;
            quick_open = records.quick_open;
        }
        if (header->type == HEAD_ENDARC)
            break;
        std::uint64_t next = position + header->bytes.size() + header->data_size;
        if (next <= position)
            break;
        position = next;
    }

    if (!quick_open || *quick_open == *main_position)
        return std::nullopt;
    auto header = read_header_at(handle.get(), *quick_open);
    if (!header)
        return std::nullopt;
    if (header->type == HEAD_MAIN)
        return "it holds more than one archive header";
    if (auto data = quick_open_data(*header, *quick_open); data && !copies_match(handle.get(), *quick_open, data->first, data->second))
        return "its quick-open data does not match its headers";
    return std::nullopt;
}

}  // namespace skyloft::install::internal
