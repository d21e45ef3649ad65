/*
 * Builds the archives and files the unpacking tests need. `pack` runs the zip, 7z and rar command
 * lines through `run`, with every path single-quoted by `quoted`. Two embedded Python scripts
 * write a raw ZIP and patch a RAR 5 header. libarchive and small byte helpers build 7z and RAR 5
 * pieces directly. The Python helpers write their script, and for ZIPs a JSON listing, next to the
 * archive, run it, then delete those files. Each failing step is a gtest assertion that ends only
 * the helper it sits in, so the calling test carries on.
 */
#include "install/archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <zlib.h>

#include "common/json.h"
#include "support/temp_dir.h"

namespace skyloft::install::testing {

namespace fs = std::filesystem;

namespace {

// Reads the entry list from the JSON file named in argv[1] and writes the ZIP named in argv[2],
// all deflated. Each entry's kind picks the attributes stored with its name. The content is stored
// as the entry's data, and for a link that content is its target.
constexpr const char* ZIP_WRITER = R"(
import json, sys, zipfile
entries = json.load(open(sys.argv[1], encoding='utf-8'))
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as archive:
    for entry in entries:
        info = zipfile.ZipInfo(entry['name'])
        info.compress_type = zipfile.ZIP_DEFLATED
        if entry['kind'] == 'folder':
            info.external_attr = (0o40755 << 16) | 0x10
        elif entry['kind'] == 'link':
            info.create_system = 3
            info.external_attr = 0o120777 << 16
        else:
            info.create_system = 3
            info.external_attr = 0o100644 << 16
        archive.writestr(info, entry['content'].encode('utf-8'))
)";

// Walks the RAR 5 blocks that follow the 8-byte mark. Each block starts with a 4-byte CRC and a
// variable-length header size, then holds the type, the flags, an extra-area size when flag 1 is
// set and a data size when flag 2 is set. In each type-2 header the first occurrence of the old
// bytes is overwritten and the CRC of size plus header is written back. The next block starts
// after the header and its data. Exit status 3 when nothing matched makes `run` fail.
constexpr const char* RAR5_RENAMER = R"(
import os, sys, zlib
path, old, new = sys.argv[1], os.fsencode(sys.argv[2]), os.fsencode(sys.argv[3])
data = bytearray(open(path, 'rb').read())
def vint(at):
    value, shift = 0, 0
    while True:
        b = data[at]; at += 1
        value |= (b & 0x7F) << shift; shift += 7
        if not b & 0x80: return value, at
at, found = 8, False
while at < len(data):
    size, body = vint(at + 4)
    end = body + size
    kind, flags_at = vint(body)
    flags, rest = vint(flags_at)
    if flags & 1: _, rest = vint(rest)
    data_size = 0
    if flags & 2: data_size, rest = vint(rest)
    where = data.find(old, body, end)
    if kind == 2 and where >= 0:
        data[where:where + len(old)] = new
        crc = zlib.crc32(bytes(data[at + 4:end])) & 0xFFFFFFFF
        data[at:at + 4] = crc.to_bytes(4, 'little')
        found = True
    at = end + data_size
open(path, 'wb').write(bytes(data))
sys.exit(0 if found else 3)
)";

// Binary mode keeps the script's bytes unchanged; the stream is closed when it leaves scope,
// before anything runs the script.
void write_script(const fs::path& path, const char* script)
{
    std::ofstream out(path, std::ios::binary);
    out << script;
}

}  // namespace

// Wraps the text in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen), so the shell passes every other byte as it is: it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

void run(const std::string& command)
{
    // Output is discarded, so a failure shows only the command; the status is zero only when the
    // shell ran and the command exited with 0.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
}

void make_tree(const fs::path& root, const std::vector<TreeFile>& files)
{
    fs::create_directories(root);
    for (const auto& file : files)
        skyloft::testing::write_text(root / file.path, file.content);
}

void pack(const fs::path& source, const std::string& command_before_archive, const fs::path& archive, const std::string& command_after_archive)
{
    // The archive path comes after the cd, so a relative one would be resolved inside `source`;
    // both command parts go in unquoted, so they may hold several words.
    run("cd " + quoted(source.string()) + " && " + command_before_archive + " " + quoted(archive.string()) + " " + command_after_archive);
}

void write_raw_zip(const fs::path& archive, const std::vector<RawEntry>& entries)
{
    json::Value list = json::Value::array();
    for (const auto& entry : entries) {
        // Maps the kind to the word the script checks; anything but Folder and SymbolicLink is a
        // plain file.
        const char* kind = entry.kind == EntryKind::Folder ? "folder" : entry.kind == EntryKind::SymbolicLink ? "link" : "file";
        list.push_back(json::Value { { "name", entry.name }, { "content", entry.content }, { "kind", kind } });
    }
    // Appending to a path extends its file name, so a.zip gets a.zip.json and a.zip.py beside it.
    fs::path listing = archive;
    listing += ".json";
    fs::path script = archive;
    script += ".py";
    skyloft::testing::write_text(listing, json::to_compact(list));
    write_script(script, ZIP_WRITER);
    run("python3 " + quoted(script.string()) + " " + quoted(listing.string()) + " " + quoted(archive.string()));
    // Reached even when the script failed, since the assertion inside `run` only returns from
    // `run`.
    fs::remove(listing);
    fs::remove(script);
}

void write_raw_7z(const fs::path& archive_path, const std::vector<RawEntry>& entries)
{
    // The unique_ptr frees the writer on every return, including the early ones an ASSERT makes.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    ASSERT_EQ(archive_write_set_format_7zip(writer.get()), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(writer.get(), archive_path.c_str()), ARCHIVE_OK) << archive_error_string(writer.get());
    for (const auto& raw : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), raw.name.c_str());
        // The same time stamp is given to every entry.
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        if (raw.kind == EntryKind::Folder) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (raw.kind == EntryKind::SymbolicLink) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            // A link writes no data; its target goes into the header.
            archive_entry_set_symlink(entry.get(), raw.content.c_str());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // The size has to be in the header before any data follows it.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(raw.content.size()));
        }
        ASSERT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << archive_error_string(writer.get());
        // Empty files and all entries that are not files write no data.
        if (raw.kind == EntryKind::File && !raw.content.empty()) {
            ASSERT_GE(archive_write_data(writer.get(), raw.content.data(), raw.content.size()), 0);
        }
    }
    // Closing finishes the archive; the pointer's free runs after it.
    ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

void rename_in_rar5(const fs::path& archive, const std::string& from, const std::string& to)
{
    // Equal lengths are required because the script overwrites bytes in place and leaves every
    // size field as it was.
    ASSERT_EQ(from.size(), to.size());
    fs::path script = archive;
    script += ".py";
    write_script(script, RAR5_RENAMER);
    // The names travel through argv, so they cannot hold NUL; the script turns them back into
    // bytes with os.fsencode.
    run("python3 " + quoted(script.string()) + " " + quoted(archive.string()) + " " + quoted(from) + " " + quoted(to));
    fs::remove(script);
}

std::string rar5_number(std::uint64_t value)
{
    // Seven bits per byte, lowest first, with the high bit set on all bytes but the last: 300
    // gives 0xAC 0x02, and 0 gives a single 0x00 because the loop runs once.
    std::string bytes;
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        bytes.push_back(static_cast<char>(value != 0 ? byte | 0x80 : byte));
    } while (value != 0);
    return bytes;
}

std::string rar5_block(const std::string& body, const std::string& data)
{
    // The CRC covers the size number and the body but not `data`, which follows the block
    // unchecked.
    std::string sized = rar5_number(body.size()) + body;
    auto checksum = crc32(0, reinterpret_cast<const Bytef*>(sized.data()), static_cast<uInt>(sized.size()));
    std::string block;
    // The CRC is stored low byte first.
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<char>((checksum >> (8 * i)) & 0xFF));
    return block + sized + data;
}

std::string rar5_record(std::uint64_t type, const std::string& fields)
{
    // The size counts the type and the fields but not itself: type 1 with fields ab gives 03 01 61
    // 62.
    std::string record = rar5_number(type) + fields;
    return rar5_number(record.size()) + record;
}

namespace {

// Low byte first; bits beyond `bytes` bytes are dropped, and every call here asks for at most 8.
std::string little_endian(std::uint64_t value, std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::uint32_t crc_of(const std::string& bytes)
{
    // zlib's crc32 started from 0 gives the plain CRC-32 of the bytes.
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string seven_zip_with_header(const std::string& header)
{
    // The next-header fields: offset 0, so the header follows the 32-byte start header at once,
    // then its size and its CRC.
    const std::string next = little_endian(0, 8) + little_endian(header.size(), 8) + little_endian(crc_of(header), 4);
    // The start-header CRC covers only those 20 bytes; signature and version come before it.
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + little_endian(crc_of(next), 4) + next + header;
}

std::string seven_zip_number(std::uint64_t value)
{
    // The leading one bits of the first byte count the little-endian bytes after it; the
    // first byte's low bits hold what is above them.
    for (std::size_t extra = 0; extra < 8; ++extra) {
        // Picks the fewest extra bytes whose 7 × (extra + 1) bits hold the value: 100 fits one
        // byte, 0x64; 200 needs one extra, giving 0x80 then 0xC8.
        if (value < (std::uint64_t { 1 } << (7 * (extra + 1)))) {
            // Casting 0xFF00 >> extra to a byte keeps `extra` leading one bits: 0x00, 0x80, 0xC0
            // and so on.
            auto mask = static_cast<unsigned char>(0xFF00 >> extra);
            auto high = static_cast<unsigned char>(value >> (8 * extra));
            return std::string(1, static_cast<char>(mask | high)) + little_endian(value, extra);
        }
    }
    // Values of 2^56 and above take all eight bytes after a 0xFF.
    return std::string(1, '\xFF') + little_endian(value, 8);
}

std::string binary_content(std::size_t size, unsigned seed)
{
    std::string content(size, '\0');
    unsigned state = seed;
    for (auto& c : content) {
        // A linear congruential step that wraps as unsigned; each byte takes bits 16 to 23 of the
        // state, so one seed always yields the same bytes.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return content;
}

void truncate_file(const fs::path& file, double fraction)
{
    auto size = fs::file_size(file);
    // The product is truncated: 1001 bytes at 0.5 leave 500. A fraction above 1 would lengthen the
    // file with zero bytes.
    fs::resize_file(file, static_cast<std::uintmax_t>(static_cast<double>(size) * fraction));
}

}  // namespace skyloft::install::testing
