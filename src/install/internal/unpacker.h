#pragma once

// The unpacker process: every archive a job downloads is unpacked by a helper program of its
// own (UNPACKER_PROGRAM_NAME, installed beside the program), so that a fault of the archive
// libraries on a hostile archive ends that helper and fails that job, and nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "install/internal/unpacking.h"
#include "install/job.h"
#include "install/unpack.h"

namespace skyloft::install::internal {

inline constexpr const char* UNPACKER_PROGRAM_NAME = "skyloft-unpack";

// Address space the unpacker may add to what it maps at its start: the decoders of all 7z
// readers together (READERS_MEMORY, 1 GiB; the 7z block map shares the readers out under it),
// with room for the buffers, stacks and heaps around them. A normal add-on's archive needs far
// less (the 7z format's strongest usual preset fills 64 MiB a reader, RAR's largest usual window 32 MiB);
// a header that claims more than this fails to unpack.
inline constexpr std::uint64_t UNPACKER_MEMORY = 1536ull * 1024 * 1024;
// Processor time: a base for the start and the headers, and time for each MiB of the archive
// that decoding 100 MiB a second (the budget's own 100-fold) would need several times over.
inline constexpr std::uint64_t CPU_BASE_SECONDS = 120;
inline constexpr std::uint64_t CPU_SECONDS_PER_MIB = 2;
// Descriptors at once: the three handed over, and for each of up to 8 readers its own archive
// descriptor, a file and the few folders it keeps open (platform::MadeFolders::KEPT_OPEN).
// Readers in processes of their own (RAR) share it out: each needs READER_OPEN_FILES.
inline constexpr std::uint64_t UNPACKER_OPEN_FILES = 64;
inline constexpr std::uint64_t READER_OPEN_FILES = 16;
static_assert(3 + 8 * (2 + platform::MadeFolders::KEPT_OPEN) < UNPACKER_OPEN_FILES);
static_assert(3 + 2 + platform::MadeFolders::KEPT_OPEN < READER_OPEN_FILES);
inline constexpr unsigned MAX_RAR_READERS = static_cast<unsigned>(UNPACKER_OPEN_FILES / READER_OPEN_FILES);

struct UnpackerLimits {
    std::uint64_t memory = 0;       // address space beyond the start
    std::uint64_t cpu_seconds = 0;  // processor time of all threads
    std::uint64_t file_size = 0;    // the budget + 1: a file that crosses the budget is seen
};

// "zip", "7z" or "rar": a kind's name on the unpacker's command line and in the test seam
// SKYLOFT_UNPACK_UNCHECKED; and back (none for any other text).
[[nodiscard]] std::string_view archive_kind_name(ArchiveKind kind);
[[nodiscard]] std::optional<ArchiveKind> archive_kind_named(std::string_view name);

// The limits for an archive of `archive_size` bytes and its budget.
[[nodiscard]] UnpackerLimits unpacker_limits(std::uint64_t archive_size, std::uint64_t budget);

// Unpacks the download file into the existing staging folder in the unpacker process, which
// runs confined (platform/confinement.h): limits on address space, processor time, file size
// and open files, no core files, no network, no programs, no other processes, and where the
// kernel has Landlock no file opened by path outside the staging folder and the archive, and no
// signal to another process. It says how it is confined; a system without Landlock is logged
// once a run. It gets the
// archive and the staging folder as open descriptors, so it works on exactly what this process
// opened, and writes below the folder as unpack_archive does (never through a link). This
// process keeps the cancel flag (a cancel ends the unpacker at once and gives Cancelled), the
// budget, the pace of the "extracting" records and the wording.
// Results: the unpacker's own (those of unpack_archive); UnpackFailed "the unpacker could not
// be started: {program}: {system text}"; when a fault of its own ends it (a segmentation fault,
// an abort, ...) UnpackFailed "it is damaged (the unpacker stopped: {segmentation fault,
// aborted, ...})", at its processor-time limit "it takes more processor time to unpack than an
// archive of its size may", at its file-size limit the budget's text; when a signal from outside
// ends it (the out-of-memory killer, a user's kill) "unpacking was stopped (the unpacker was
// {killed, terminated, ...})"; when it breaks the protocol or ends without a result
// "it is damaged (the unpacker broke off: {why})". Whatever it wrote stays in staging for the
// job's clean-up. When this returns, the unpacker has ended. Runs on the job's worker thread.
// A RAR archive that plan_rar_shares finds worth sharing is unpacked by several unpacker
// processes (up to rar_readers()), each given a run of its entries: the first process plans and
// ends, then one reader process for each run. Together they keep the one unpacker's limits: each
// gets an equal share of its address space, processor time and descriptors, and its planned share
// of the budget (the sum of their counts is checked once more here). A reader that fails stops the
// others at once; the failure reported is the first in the archive's order that is not such a
// stop. A cancel ends all of them. Their "extracting" records count the entries of all of them.
[[nodiscard]] std::expected<void, JobError> unpack_in_child(const JobContext& context, ArchiveKind kind, std::uint64_t budget,
    HeaderChecks header_checks = HeaderChecks::On);

// The readers a RAR archive may be shared among here: the cores, at most MAX_RAR_READERS.
[[nodiscard]] unsigned rar_readers();

// unpack_in_child with at most `rar_readers` readers for a RAR archive (1: never shared); the
// number of reader processes that unpacked it (1 when it was not shared).
[[nodiscard]] std::expected<unsigned, JobError> unpack_in_children(const JobContext& context, ArchiveKind kind, std::uint64_t budget,
    HeaderChecks header_checks, unsigned rar_readers);

// The unpacker program's main: the archive on descriptor 3, the staging folder on 4, the
// message pipe on 5, and the arguments unpack_in_child gives. Exit 0 after its result message;
// 2 for arguments it does not know.
[[nodiscard]] int unpacker_main(int argc, char** argv);

}  // namespace skyloft::install::internal
