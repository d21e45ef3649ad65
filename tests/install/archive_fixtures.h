#pragma once

// Archives made at test time: with the standard tools (zip, 7z, rar) for the formats and
// methods real add-ons use, and by hand (Python's zipfile, libarchive's writer, a patched RAR
// header) for hostile entries the tools refuse to make.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <ostream>

#include "install/job.h"

namespace skyloft::install {

// Readable failure output for the records the tests compare.
inline void PrintTo(const DetectedPackage& package, std::ostream* out)
{
    *out << "{" << package.source << ", \"" << package.folder << "\"}";
}

inline void PrintTo(const InstallProgress& record, std::ostream* out)
{
    *out << "{" << record.id << ", " << record.phase << ", " << record.done << ", "
         << (record.total ? std::to_string(*record.total) : "none") << ", " << record.attempt << "}";
}

}  // namespace skyloft::install

namespace skyloft::install::testing {

// Runs a shell command; fails the test when it does not exit with 0.
void run(const std::string& command);

// Single-quotes a text for the shell.
[[nodiscard]] std::string quoted(const std::string& text);

// One file of a source tree, relative to its root.
struct TreeFile {
    std::string path;
    std::string content;
};

void make_tree(const std::filesystem::path& root, const std::vector<TreeFile>& files);

// Packs everything inside `source` (names relative to it) into `archive` with the given tool
// command, run inside `source`: "{command} {archive} ." style, e.g. "zip -q -r -Z bzip2".
void pack(const std::filesystem::path& source, const std::string& command_before_archive, const std::filesystem::path& archive,
    const std::string& command_after_archive);

enum class EntryKind { File, Folder, SymbolicLink };

// One raw entry of a hand-made archive; the name is written exactly as given.
struct RawEntry {
    std::string name;
    std::string content;  // the link target for a symbolic link
    EntryKind kind = EntryKind::File;
};

// A ZIP written by Python's zipfile (deflate), names unchanged.
void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries);

// A 7z written by libarchive's writer, names unchanged.
void write_raw_7z(const std::filesystem::path& archive, const std::vector<RawEntry>& entries);

// Replaces the name `from` of a RAR 5 archive's file header with `to` (same length) and fixes
// the header's checksum, so the archive holds a name rar itself would never store. Any bytes but
// NUL may be replaced so, in the first file header that holds them.
void rename_in_rar5(const std::filesystem::path& archive, const std::string& from, const std::string& to);

// Pieces of hand-made RAR 5 archives, for headers rar never writes: a number as RAR 5 stores it,
// a header block (checksum, size, `body`) followed by `data`, and a record of an archive
// header's extra area.
inline constexpr std::string_view RAR5_MARK { "Rar!\x1A\x07\x01\x00", 8 };
[[nodiscard]] std::string rar5_number(std::uint64_t value);
[[nodiscard]] std::string rar5_block(const std::string& body, const std::string& data = "");
[[nodiscard]] std::string rar5_record(std::uint64_t type, const std::string& fields);

// A 7z holding only the given plain header, right after the start header, with both CRCs right:
// headers the usual writers of the 7z format never produce, checked by the readers as if they
// were sound. `seven_zip_number` is a number as 7z headers store it.
[[nodiscard]] std::string seven_zip_with_header(const std::string& header);
[[nodiscard]] std::string seven_zip_number(std::uint64_t value);

// `size` bytes that LZMA and deflate cannot shrink, the same for the same seed.
[[nodiscard]] std::string binary_content(std::size_t size, unsigned seed);

// Cuts the file to the given fraction of its length.
void truncate_file(const std::filesystem::path& file, double fraction);

}  // namespace skyloft::install::testing
