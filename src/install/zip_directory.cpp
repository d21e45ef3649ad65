// What a ZIP archive's end record and central directory say, read without libarchive: the
// declared entry count, and the raw entry names libarchive would cut at a NUL byte.

#include <algorithm>
#include <cstdint>
#include <span>
#include <cstdio>
#include <memory>
#include <vector>

#include "install/internal/unpacking.h"

namespace skyloft::install::internal {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t MAX_COMMENT = 65535;
constexpr std::size_t LOCATOR_SIZE = 20;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;

std::uint64_t little_endian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool read_at(std::FILE* file, std::uint64_t offset, unsigned char* out, std::size_t size)
{
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
}

// What the end record (or the ZIP64 end record) says about the central directory.
struct EndRecord {
    std::uint64_t count = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t at = 0;  // where the record that holds these values starts
};

std::optional<EndRecord> read_end_record(std::FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return std::nullopt;
    off_t end = ftello(file);
    if (end < static_cast<off_t>(END_RECORD_SIZE))
        return std::nullopt;
    std::uint64_t size = static_cast<std::uint64_t>(end);
    std::uint64_t tail_size = std::min<std::uint64_t>(size, END_RECORD_SIZE + MAX_COMMENT + LOCATOR_SIZE);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(file, size - tail_size, tail.data(), tail.size()))
        return std::nullopt;
    // The last end record signature, searched backwards over a possible archive comment.
    for (std::size_t at = tail.size() - END_RECORD_SIZE + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (record[0] != 0x50 || record[1] != 0x4B || record[2] != 0x05 || record[3] != 0x06)
            continue;
        // The real record's comment reaches exactly to the end; a signature inside a comment does not.
        if (at + END_RECORD_SIZE + little_endian(record + 20, 2) != tail.size())
            continue;
        EndRecord result { little_endian(record + 10, 2), little_endian(record + 16, 4), little_endian(record + 12, 4),
            size - tail_size + at };
        if (result.count != 0xFFFF && result.directory_offset != 0xFFFFFFFF && result.directory_size != 0xFFFFFFFF)
            return result;
        // ZIP64: the locator right before the end record names the ZIP64 end record.
        if (at < LOCATOR_SIZE)
            return std::nullopt;
        const unsigned char* locator = record - LOCATOR_SIZE;
        if (locator[0] != 0x50 || locator[1] != 0x4B || locator[2] != 0x06 || locator[3] != 0x07)
            return std::nullopt;
        std::uint64_t zip64_at = little_endian(locator + 8, 8);
        unsigned char zip64[ZIP64_END_RECORD_SIZE];
        if (!read_at(file, zip64_at, zip64, sizeof zip64) || zip64[0] != 0x50 || zip64[1] != 0x4B || zip64[2] != 0x06
            || zip64[3] != 0x06)
            return std::nullopt;
        return EndRecord { little_endian(zip64 + 32, 8), little_endian(zip64 + 48, 8), little_endian(zip64 + 40, 8), zip64_at };
    }
    return std::nullopt;
}

constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::size_t LOCAL_HEADER_SIZE = 30;

// The local header offset of a central directory entry, taken from its ZIP64 extra field when
// the 32-bit field is saturated.
std::optional<std::uint64_t> local_header_offset(const unsigned char* header, std::span<const unsigned char> extra)
{
    std::uint64_t offset = little_endian(header + 42, 4);
    if (offset != 0xFFFFFFFF)
        return offset;
    while (extra.size() >= 4) {
        std::uint64_t id = little_endian(extra.data(), 2);
        std::size_t size = static_cast<std::size_t>(little_endian(extra.data() + 2, 2));
        if (size > extra.size() - 4)
            return std::nullopt;
        if (id == 0x0001) {
            // The 64-bit values present are those whose 32-bit fields are saturated, in this order.
            std::size_t skip = (little_endian(header + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (little_endian(header + 20, 4) == 0xFFFFFFFF ? 8 : 0);
            if (skip + 8 > size)
                return std::nullopt;
            return little_endian(extra.data() + 4 + skip, 8);
        }
        extra = extra.subspan(4 + size);
    }
    return std::nullopt;
}

bool holds_nul(std::span<const unsigned char> name)
{
    return std::find(name.begin(), name.end(), 0) != name.end();
}

}  // namespace

std::optional<std::uint64_t> zip_declared_entry_count(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle)
        return std::nullopt;
    auto end = read_end_record(handle.get());
    if (!end)
        return std::nullopt;
    return end->count;
}

std::optional<std::string> zip_name_with_nul(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle)
        return std::nullopt;
    auto end = read_end_record(handle.get());
    if (!end || end->directory_size > end->at)
        return std::nullopt;
    // Like libarchive, trust where the directory ends (right before the end record) over the
    // offset it declares, and move the local header offsets by the same amount.
    std::uint64_t start = end->at - end->directory_size;
    std::int64_t shift = static_cast<std::int64_t>(start) - static_cast<std::int64_t>(end->directory_offset);
    std::vector<unsigned char> directory(static_cast<std::size_t>(end->directory_size));
    if (!read_at(handle.get(), start, directory.data(), directory.size()))
        return std::nullopt;
    std::span<const unsigned char> rest(directory);
    std::vector<unsigned char> local(LOCAL_HEADER_SIZE);
    while (rest.size() >= CENTRAL_HEADER_SIZE && rest[0] == 0x50 && rest[1] == 0x4B && rest[2] == 0x01 && rest[3] == 0x02) {
        std::size_t name_size = static_cast<std::size_t>(little_endian(rest.data() + 28, 2));
        std::size_t extra_size = static_cast<std::size_t>(little_endian(rest.data() + 30, 2));
        std::size_t comment_size = static_cast<std::size_t>(little_endian(rest.data() + 32, 2));
        std::size_t entry_size = CENTRAL_HEADER_SIZE + name_size + extra_size + comment_size;
        if (entry_size > rest.size())
            return std::nullopt;
        auto name = rest.subspan(CENTRAL_HEADER_SIZE, name_size);
        if (holds_nul(name))
            return std::string(name.begin(), name.end());
        // The name in the entry's local header is the one the reader may go by.
        if (auto offset = local_header_offset(rest.data(), rest.subspan(CENTRAL_HEADER_SIZE + name_size, extra_size))) {
            std::uint64_t at = static_cast<std::uint64_t>(static_cast<std::int64_t>(*offset) + shift);
            if (read_at(handle.get(), at, local.data(), LOCAL_HEADER_SIZE) && local[0] == 0x50 && local[1] == 0x4B && local[2] == 0x03
                && local[3] == 0x04) {
                std::vector<unsigned char> local_name(static_cast<std::size_t>(little_endian(local.data() + 26, 2)));
                if (read_at(handle.get(), at + LOCAL_HEADER_SIZE, local_name.data(), local_name.size()) && holds_nul(local_name))
                    return std::string(local_name.begin(), local_name.end());
            }
        }
        rest = rest.subspan(entry_size);
    }
    return std::nullopt;
}

}  // namespace skyloft::install::internal
