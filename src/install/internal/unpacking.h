#pragma once

// Shared state of one unpacking, used by the readers of each archive format.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/job.h"
#include "install/unpack.h"
#include "platform/staging_folder.h"

namespace skyloft::install::internal {

inline constexpr const char* BUDGET_EXCEEDED
    = "it unpacks to far more than an add-on of this download size can be, so unpacking was stopped";

// The deepest an entry may lie below the staging folder, counting its own name. Real add-ons
// stay far below it (Windows paths end at 260 characters); a deeper tree is the mark of a
// hostile archive, and such trees are costly to walk and delete.
inline constexpr std::size_t MAX_ENTRY_DEPTH = 64;

// UnpackFailed naming the limit when `target` has more than MAX_ENTRY_DEPTH parts.
[[nodiscard]] std::expected<void, JobError> check_depth(const std::filesystem::path& target, std::string_view raw_name);

// Takes `size` bytes from the shared budget before they are written: `count` is how many to
// write (all of them, or what was left + 1 when they cross it, so the crossing is seen as soon
// as it happens; the budget is then empty for every other writer too).
struct BudgetTake {
    std::size_t count = 0;
    bool crosses = false;
};
[[nodiscard]] BudgetTake take_from_budget(std::atomic<std::uint64_t>& budget, std::size_t size);

// Writes one entry's bytes to its file while taking them from the shared budget, which several
// files may draw on at once. Writes at most what is left + 1 bytes, so an entry that crosses the
// budget is seen as soon as it does; the budget is then empty for every other file too.
class BudgetedFile {
public:
    BudgetedFile(platform::StagingFile file, std::atomic<std::uint64_t>& budget);

    // UnpackFailed with the write error's text, or with the budget message.
    [[nodiscard]] std::expected<void, JobError> write(std::span<const char> bytes);
    // Closes the file.
    [[nodiscard]] std::expected<void, JobError> finish();
    [[nodiscard]] std::uint64_t written() const { return m_written; }

private:
    platform::StagingFile m_file;
    std::atomic<std::uint64_t>& m_budget;
    std::uint64_t m_written = 0;
};

// Whether the format's own header checks run before the library sees the archive (the RAR 5
// header refusal, the 7z header's refusal of lying counts and sizes). Off only in tests, which
// show that the unpacker process contains what the checks would have stopped.
enum class HeaderChecks { On, Off };

// How often "extracting" is sent: at most every 100 ms (and for the last ZIP entry); in batches
// when the receiver paces the records itself (the unpacker process's parent, which wakes for each
// record); or, in test builds only, for every entry (an unpacker that tests must meet at work,
// the parent reading).
enum class RecordPace {
    Paced,
    Batched,
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    EveryEntry,
#endif
};

// A batch: the first entry is sent at once; later ones once BATCH_ENTRIES entries or BATCH_BYTES
// bytes have been unpacked since the last record (the bytes looked at inside an entry too, so that
// a large file does not hold back the count of the small ones before it), for the last ZIP entry,
// and whatever is left when the unpacking ends or a reader waits for the others.
inline constexpr std::uint64_t BATCH_ENTRIES = 256;
inline constexpr std::uint64_t BATCH_BYTES = 4 * 1024 * 1024;

// One reader's share of a RAR archive: the entries from `begin` up to before `end`, counted in
// the archive's order, and the bytes they may write in all.
struct RarShare {
    std::uint64_t begin = 0;
    std::uint64_t end = UINT64_MAX;
    std::uint64_t budget = 0;
    friend bool operator==(const RarShare&, const RarShare&) = default;
};

struct UnpackOptions {
    HeaderChecks header_checks = HeaderChecks::On;
    RecordPace pace = RecordPace::Paced;
    // The entries a RAR reader unpacks (the budget is the unpacking's own); every other entry is
    // skipped. ZIP and 7z unpack all their entries.
    RarShare rar_share {};
};

// The pace of the "extracting" records of one unpacking: the first entry is reported at once,
// later ones when 100 ms have passed since the last record, and the last one always. Not
// thread-safe.
class ExtractingRecords {
public:
    explicit ExtractingRecords(const JobContext& context);
    void entry_done(std::uint64_t counter, std::optional<std::uint64_t> total, bool last);

private:
    const JobContext& m_context;
    std::chrono::steady_clock::time_point m_last_record;
};

// The per-unpacking state: staging handle, budget, entry counter and the pace of "extracting".
// Several readers of one archive may share it from their own threads.
class Unpacking {
public:
    Unpacking(const JobContext& context, platform::StagingFolder staging, std::uint64_t budget, UnpackOptions options = {});

    // The job's cancel flag, or a stop asked by a reader that failed.
    [[nodiscard]] bool cancelled() const;
    // The same, looked at between the blocks of one entry (`file`), which can be gigabytes; a batch
    // of entries whose bytes are due is sent first.
    [[nodiscard]] bool cancelled_inside(const BudgetedFile& file);
    // The same, for an entry written in parts: `written` is the part's bytes written so far.
    [[nodiscard]] bool cancelled_inside(std::uint64_t written);
    [[nodiscard]] bool stopped() const { return m_stop.load(std::memory_order_relaxed); }
    void stop() { m_stop.store(true, std::memory_order_relaxed); }
    [[nodiscard]] const platform::StagingFolder& staging() const { return m_staging; }
    [[nodiscard]] std::atomic<std::uint64_t>& budget() { return m_budget; }
    [[nodiscard]] bool header_checks() const { return m_options.header_checks == HeaderChecks::On; }

    // Counts one entry and sends "extracting" as the pace allows (`last`: the archive's last
    // entry). Records are sent one at a time, whichever thread counts.
    void count_entry(std::optional<std::uint64_t> total, bool last);
    // Batched: sends the entries counted since the last record, if any. Called before a reader
    // waits for the others, and when the unpacking ends.
    void report_entries();

private:
    [[nodiscard]] std::uint64_t unpacked_bytes() const { return m_initial_budget - m_budget.load(std::memory_order_relaxed); }
    // With m_count_mutex held.
    void send_batch();

    const JobContext& m_context;
    platform::StagingFolder m_staging;
    const std::uint64_t m_initial_budget;
    std::atomic<std::uint64_t> m_budget;
    UnpackOptions m_options;
    std::atomic<bool> m_stop { false };
    std::mutex m_count_mutex;
    std::uint64_t m_counter = 0;
    ExtractingRecords m_records;
    // Batched: what the last record told, and whether entries were counted since.
    std::uint64_t m_reported_entries = 0;
    std::uint64_t m_reported_bytes = 0;
    std::optional<std::uint64_t> m_total;
    std::atomic<bool> m_unreported { false };
};

// Unpacks the download file as an archive of the given kind into `staging` (an open folder), in
// this process, and returns the bytes written in all.
[[nodiscard]] std::expected<std::uint64_t, JobError> unpack_into(const JobContext& context, platform::StagingFolder staging,
    ArchiveKind kind, std::uint64_t budget, UnpackOptions options);

// Entry names for messages: invalid UTF-8 replaced.
[[nodiscard]] std::string display_name(std::string_view raw);
[[nodiscard]] JobError unpack_failed(std::string text, std::optional<int> native_code = std::nullopt);
[[nodiscard]] JobError unsafe_path(std::string_view raw_name);
// UnpackFailed for two entries that want one place below staging, the archive's own
// contradiction, not the disk's: 'it holds the file "{name}" more than once' for a second file
// of one name; 'it holds "{place}" both as a file and as a folder' for a name it holds as a file
// and as a folder (by a folder entry or by an entry below it), in whichever order its entries come
// and whichever reader meets it.
[[nodiscard]] JobError held_twice(std::string_view raw_name);
[[nodiscard]] JobError file_and_folder(const std::filesystem::path& place);
// The contradiction behind `error`, met making the entry `raw_name` at `target` in `staging`:
// EEXIST (a file there), EISDIR (a folder there), ENOTDIR (a file where the path has a folder).
// None for any other failure.
[[nodiscard]] std::optional<JobError> contradiction(const platform::StagingFolder& staging, const platform::OsError& error,
    const std::filesystem::path& target, std::string_view raw_name);

// The number of entries a ZIP's end record (or ZIP64 end record) declares; none when the
// records cannot be found or read.
[[nodiscard]] std::optional<std::uint64_t> zip_declared_entry_count(const std::filesystem::path& file);

// The first entry name, in the central directory or in an entry's local header, that holds a
// NUL byte (libarchive hands names over as C texts, cut at the first NUL, so it would unpack
// such an entry under a shorter name). None when no name does, or when the directory cannot be
// walked (libarchive then reports the damage itself).
[[nodiscard]] std::optional<std::string> zip_name_with_nul(const std::filesystem::path& file);

// Why a RAR 5 archive must not be handed to UnRAR, whose 6.2x versions crash on some damaged
// archive headers: an archive header with an empty archive name, a second archive header, or
// quick-open data whose header copies differ from the headers. None for any other file.
[[nodiscard]] std::optional<std::string> rar5_header_refusal(const std::filesystem::path& file);

[[nodiscard]] std::expected<void, JobError> unpack_with_libarchive(Unpacking& unpacking, const JobContext& context, ArchiveKind kind);
// Unpacks the entries of `share` of the RAR archive and skips the others.
[[nodiscard]] std::expected<void, JobError> unpack_rar(Unpacking& unpacking, const JobContext& context, RarShare share = {});

// How many readers a RAR archive may be shared among, and the address space they have together.
struct RarSharing {
    unsigned readers = 1;
    std::uint64_t memory = 0;
};

// Shares a RAR archive among several readers, each unpacking a run of consecutive entries in a
// process of its own (UnRAR keeps its error state in a global, so two of its handles must not
// work at once in one process). Only an archive that is not solid, of one part, with plain
// headers, no locked or signed archive and no entry continued from or into another part is shared,
// and only when there is work enough for two readers, and memory enough for their dictionaries.
// The runs are of about equal packed size, and their budgets add up to `budget`.
// Before that, every entry is checked as the one reader would check it, in the archive's order:
// the RAR 5 header check (under `checks`), links, special and encrypted entries, names and depths,
// the declared sizes against the budget, and two entries wanting one place ("more than once", or
// a folder in the place of a file); the first refusal is the error, whichever reader would have met
// it. No shares (one reader unpacks it all) for any other archive, and for one whose headers the
// library cannot read, so that the one reader reports what it meets in its own words.
[[nodiscard]] std::expected<std::vector<RarShare>, JobError> plan_rar_shares(const JobContext& context, std::uint64_t budget,
    RarSharing sharing, HeaderChecks checks);

}  // namespace skyloft::install::internal
