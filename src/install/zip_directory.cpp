// The entry count a ZIP archive declares in its end record, read without walking the entries.

#include <cstdint>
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

}  // namespace

std::optional<std::uint64_t> zip_declared_entry_count(const std::filesystem::path& file)
{
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle || fseeko(handle.get(), 0, SEEK_END) != 0)
        return std::nullopt;
    off_t end = ftello(handle.get());
    if (end < static_cast<off_t>(END_RECORD_SIZE))
        return std::nullopt;
    std::uint64_t size = static_cast<std::uint64_t>(end);
    std::uint64_t tail_size = std::min<std::uint64_t>(size, END_RECORD_SIZE + MAX_COMMENT + LOCATOR_SIZE);
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(handle.get(), size - tail_size, tail.data(), tail.size()))
        return std::nullopt;
    // The last end record signature, searched backwards over a possible archive comment.
    for (std::size_t at = tail.size() - END_RECORD_SIZE + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (record[0] != 0x50 || record[1] != 0x4B || record[2] != 0x05 || record[3] != 0x06)
            continue;
        // The real record's comment reaches exactly to the end; a signature inside a comment does not.
        if (at + END_RECORD_SIZE + little_endian(record + 20, 2) != tail.size())
            continue;
        std::uint64_t count = little_endian(record + 10, 2);
        if (count != 0xFFFF)
            return count;
        // ZIP64: the locator right before the end record names the ZIP64 end record.
        if (at < LOCATOR_SIZE)
            return std::nullopt;
        const unsigned char* locator = record - LOCATOR_SIZE;
        if (locator[0] != 0x50 || locator[1] != 0x4B || locator[2] != 0x06 || locator[3] != 0x07)
            return std::nullopt;
        std::uint64_t zip64_at = little_endian(locator + 8, 8);
        unsigned char zip64[ZIP64_END_RECORD_SIZE];
        if (!read_at(handle.get(), zip64_at, zip64, sizeof zip64) || zip64[0] != 0x50 || zip64[1] != 0x4B || zip64[2] != 0x06
            || zip64[3] != 0x06)
            return std::nullopt;
        return little_endian(zip64 + 32, 8);
    }
    return std::nullopt;
}

}  // namespace skyloft::install::internal
