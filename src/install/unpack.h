#pragma once

// Unpacking a downloaded add-on archive into the job's staging folder, and finding the
// simulator packages in it.
//
// Archives come from anyone who uploads to the site. Every entry is created strictly inside the
// staging folder (platform::StagingFolder): names that are absolute, climb with "..", or hold
// ":" are refused; entries that are links (symbolic, hard, or RAR redirections) fail the whole
// archive, as do encrypted entries (no password is ever asked) and special files. The unpacked
// bytes of all entries share one size budget.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/job.h"

namespace skyloft::install {

enum class ArchiveKind { Zip, SevenZip, Rar };

// Decides the kind from the file's first bytes (callers pass at most 8): "PK\3\4" or "PK\5\6"
// is ZIP, 37 7A BC AF 27 1C is 7z, "Rar!\x1A\x07" is RAR (4 and 5). None for anything else,
// including fewer than 4 bytes.
[[nodiscard]] std::optional<ArchiveKind> archive_kind(std::span<const unsigned char> first_bytes);

// The larger of 100 x the download size (saturating) and 1 GiB.
[[nodiscard]] std::uint64_t size_budget(std::uint64_t download_size);

// The name of a 7z or RAR entry as a path below the staging folder: split at "/" and "\",
// empty and "." parts dropped. None when the name starts with a separator, a part is ".." or
// holds ":" (a drive, or a Windows alternate data stream), or nothing is left.
[[nodiscard]] std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// The name of a ZIP entry as a path below the staging folder: like safe_relative_path, but a
// ".." part steps back over the part before it, and only climbing above the start is refused;
// a NUL character is refused too. An empty result (the name "./") is the staging folder itself.
[[nodiscard]] std::optional<std::filesystem::path> enclosed_zip_path(std::string_view name);

// Prepares the packages of a downloaded archive for placement:
//  1. deletes whatever is at context.staging and creates it anew with missing parents;
//  2. takes the size budget from the download file's size;
//  3. reads the kind from the download file's first bytes;
//  4. unpacks every entry into staging, checking the cancel flag before each entry, and before
//     each block of an entry's bytes, and
//     sending "extracting" records at most every 100 ms (and after the last ZIP entry);
//  5. detect_packages.
// Errors: Cancelled when the flag is seen; UnpackFailed for a file that is no archive ("it is
// not a ZIP, 7z or RAR file"), a refused archive or entry (the reader's text), an unsafe name
// ('unsafe path "{}"'; a ZIP name holding a NUL byte is one), an entry more than
// MAX_ENTRY_DEPTH (64) parts deep ('the entry "{}" lies more than 64 folders deep, deeper than
// any add-on'), a link, special or encrypted entry, a duplicate file entry, an entry below or a
// folder at a name it also holds as a file ('it holds "{}" below a name that it also holds as a
// file'), the budget
// ("it unpacks to far more than an add-on of this download size can be, so unpacking was
// stopped") and copy failures; WriteFailed for failures of the staging folder, the download
// file and the creation of ZIP and RAR folders and files.
// A 7z of several solid blocks is unpacked by several readers at once, each taking whole
// blocks; every entry is then checked before any is written, and the first failure in entry
// order stops all readers. A RAR archive that is not solid is shared the same way among reader
// processes, each taking a run of entries (internal/unpacker.h). Whatever was unpacked before a
// failure stays in staging for the
// job's clean-up. Nothing is ever written outside staging. Step 4 runs in the unpacker
// process (install/internal/unpacker.h), confined, so that a fault of the archive libraries
// fails this job and nothing else: its death or a broken message is UnpackFailed "it is damaged
// (the unpacker stopped: {how})" or "it is damaged (the unpacker broke off: {why})", and a
// cancel ends it at once. Runs on the job's worker thread, which also sends the "extracting"
// records. The caller then sends "installing" and hands the packages to placement.
// A 7z whose blocks are each one LZMA2 stream, cut into pieces by a multi-threaded encoder, and
// fewer than the readers there may be, has its pieces decoded on several threads instead of its
// blocks shared among readers (install/internal/seven_zip_pieces.h): every entry is checked and its folder or (empty) file
// made in entry order first, each piece's bytes are then written at their places in the files,
// and each entry's CRC is checked once all of its bytes are written.
[[nodiscard]] std::expected<std::vector<DetectedPackage>, JobError> unpack_and_detect(const JobContext& context);

// Unpacks the download file as an archive of the given kind into the existing staging folder
// (step 4 above) in this process; `budget` is the byte count all entries share. The unpacker
// process runs this; so do the fuzz targets, for coverage. "extracting" records may come from
// the 7z readers' threads, one at a time.
[[nodiscard]] std::expected<void, JobError> unpack_archive(const JobContext& context, ArchiveKind kind, std::uint64_t budget);

// Finds the packages (folders holding a file "manifest.json") in the unpacked tree:
// - a "manifest.json" file at the root makes the whole tree one package, named by the job's
//   folder_hint (even when empty), else its first replaced folder, else the sanitised install
//   id, else "addon";
// - otherwise folders at depths 1 to 3 are searched depth first; a package's content is not
//   searched further.
// Links are never followed and never count as packages or manifests. The result is sorted by
// folder name (bytewise). Errors: UnpackFailed 'invalid folder name "{}"' for any package name
// that fails the folder-name rule or is the work folder's name (".skyl-manager", ignoring
// ASCII case), "it contains no MSFS package (no manifest.json found)",
// "it contains two packages with the same folder name" (equal ignoring ASCII case);
// WriteFailed when the tree cannot be listed.
[[nodiscard]] std::expected<std::vector<DetectedPackage>, JobError> detect_packages(const InstallJob& job, const std::filesystem::path& staging);

}  // namespace skyloft::install
