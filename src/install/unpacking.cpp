/*
 * Supports archive unpacking. It recognises the archive kind from its first bytes and turns entry
 * names into relative paths that stay below the target. It caps the bytes written across all
 * entries with one shared atomic budget, maps file system errors on entries to job errors, and
 * reports extracting progress. BudgetedFile takes its share of the budget before each write, and a
 * write that does not fit ends the entry with BUDGET_EXCEEDED. Unpacking counts finished entries
 * under a mutex and reports them in one of two ways: paced by time through ExtractingRecords, or
 * in batches by entry count and byte growth, with cancelled_inside flushing a pending batch while
 * a long entry is being written.
 */
#include "install/internal/unpacking.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <vector>

#include "common/text.h"

namespace skyloft::install {

namespace {

constexpr std::uint64_t ONE_GIB = 1'073'741'824;
// Paced progress is sent at most once per this interval, except for the last entry, which is
// always sent.
constexpr auto RECORD_INTERVAL = std::chrono::milliseconds(100);

bool starts_with_bytes(std::span<const unsigned char> bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < prefix.size())
        return false;
    std::size_t i = 0;
    for (unsigned char b : prefix) {
        if (bytes[i++] != b)
            return false;
    }
    return true;
}

// Splits at both slash kinds and keeps empty parts: "a//b/" gives "a", "", "b" and "", and callers
// skip the empty ones.
std::vector<std::string_view> split_name(std::string_view name)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool starts_with_separator(std::string_view name)
{
    return !name.empty() && (name.front() == '/' || name.front() == '\\');
}

}  // namespace

std::optional<ArchiveKind> archive_kind(std::span<const unsigned char> first_bytes)
{
    // Only the leading signature is compared, and input shorter than a signature never matches, so
    // a short file yields none.
    if (starts_with_bytes(first_bytes, { 0x50, 0x4B, 0x03, 0x04 }) || starts_with_bytes(first_bytes, { 0x50, 0x4B, 0x05, 0x06 }))
        return ArchiveKind::Zip;
    if (starts_with_bytes(first_bytes, { 0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C }))
        return ArchiveKind::SevenZip;
    if (starts_with_bytes(first_bytes, { 0x52, 0x61, 0x72, 0x21, 0x1A, 0x07 }))
        return ArchiveKind::Rar;
    return std::nullopt;
}

std::uint64_t size_budget(std::uint64_t download_size)
{
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    // Scales the download by 100 and saturates at the type's maximum instead of overflowing. For
    // example, 20,000,000 bytes gives 2,000,000,000, which is above ONE_GIB, while 5,000,000 gives
    // 500,000,000 and the ONE_GIB floor wins.
    std::uint64_t scaled = download_size > MAX / 100 ? MAX : download_size * 100;
    return std::max(scaled, ONE_GIB);
}

std::optional<std::filesystem::path> safe_relative_path(std::string_view name)
{
    // This is checked before splitting because splitting would drop the leading empty part,
    // turning "/etc/x" into the relative "etc/x".
    if (starts_with_separator(name))
        return std::nullopt;
    std::filesystem::path result;
    for (std::string_view part : split_name(name)) {
        if (part.empty() || part == ".")
            continue;
        // A "..", a colon or an embedded NUL refuses the whole name rather than just dropping that
        // part.
        if (part == ".." || part.find(':') != std::string_view::npos || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        result /= std::string(part);
    }
    // A name made only of separators and dots, such as "./", leaves nothing to create.
    if (result.empty())
        return std::nullopt;
    return result;
}

std::optional<std::filesystem::path> enclosed_zip_path(std::string_view name)
{
    if (starts_with_separator(name) || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> kept;
    for (std::string_view part : split_name(name)) {
        if (part.empty() || part == ".")
            continue;
        if (part.find(':') != std::string_view::npos)
            return std::nullopt;
        // Unlike safe_relative_path, ".." here cancels the previous kept part: "a/../b" gives "b",
        // "a/.." gives an empty path, and "../b" climbs above the root and is refused.
        if (part == "..") {
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::filesystem::path result;
    for (std::string_view part : kept)
        result /= std::string(part);
    return result;
}

namespace internal {

std::string display_name(std::string_view raw)
{
    return text::decode_utf8_lossy(raw);
}

JobError unpack_failed(std::string text, std::optional<int> native_code)
{
    return JobError::unpack_failed(std::move(text), native_code);
}

JobError unsafe_path(std::string_view raw_name)
{
    return unpack_failed("unsafe path \"" + display_name(raw_name) + "\"");
}

JobError held_twice(std::string_view raw_name)
{
    return unpack_failed("it holds the file \"" + display_name(raw_name) + "\" more than once");
}

JobError file_and_folder(const std::filesystem::path& place)
{
    return unpack_failed("it holds \"" + display_name(place.native()) + "\" both as a file and as a folder");
}

std::optional<JobError> contradiction(const platform::StagingFolder& staging, const platform::OsError& error,
    const std::filesystem::path& target, std::string_view raw_name)
{
    // EEXIST means an earlier entry already created this target; EISDIR means a file was to take
    // the place of a folder an earlier entry made.
    if (error.code == EEXIST)
        return held_twice(raw_name);
    if (error.code == EISDIR)
        return file_and_folder(target);
    // Any other code gives none, so the caller reports the OS error itself.
    if (error.code != ENOTDIR)
        return std::nullopt;
    // The walk says only that some level is no folder: which one is the archive's file.
    if (auto file = staging.first_non_folder(target))
        return file_and_folder(*file);
    return std::nullopt;
}

std::expected<void, JobError> check_depth(const std::filesystem::path& target, std::string_view raw_name)
{
    std::size_t depth = 0;
    // Counts every component of target, so a relative "a/b/c" has depth 3.
    for (auto it = target.begin(); it != target.end(); ++it)
        ++depth;
    if (depth <= MAX_ENTRY_DEPTH)
        return {};
    return std::unexpected(unpack_failed("the entry \"" + display_name(raw_name) + "\" lies more than " + std::to_string(MAX_ENTRY_DEPTH)
        + " folders deep, deeper than any add-on"));
}

BudgetedFile::BudgetedFile(platform::StagingFile file, std::atomic<std::uint64_t>& budget)
    : m_file(std::move(file))
    , m_budget(budget)
{
}

BudgetTake take_from_budget(std::atomic<std::uint64_t>& budget, std::size_t size)
{
    // What does not fit empties the budget.
    std::uint64_t left = budget.load(std::memory_order_relaxed);
    std::uint64_t taken = 0;
    do {
        taken = std::min<std::uint64_t>(size, left);
    } while (!budget.compare_exchange_weak(left, left - taken, std::memory_order_relaxed));
    // With 10 left and 16 asked, taken is 10 and the budget drops to 0. Because 16 exceeds 10, the
    // count returned is 11.
    bool crosses = size > taken;
    // One byte past the budget is enough to know the entry crosses it.
    return BudgetTake { static_cast<std::size_t>(crosses ? taken + 1 : taken), crosses };
}

std::expected<void, JobError> BudgetedFile::write(std::span<const char> bytes)
{
    auto take = take_from_budget(m_budget, bytes.size());
    // Even when the budget is crossed, the bytes up to it plus one are written first, and only
    // then is the error returned.
    if (auto written = m_file.write(bytes.first(take.count)); !written)
        return std::unexpected(unpack_failed(written.error().text(), written.error().code));
    m_written += take.count;
    if (take.crosses)
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    return {};
}

std::expected<void, JobError> BudgetedFile::finish()
{
    if (auto closed = m_file.close(); !closed)
        return std::unexpected(unpack_failed(closed.error().text(), closed.error().code));
    return {};
}

ExtractingRecords::ExtractingRecords(const JobContext& context)
    : m_context(context)
    , m_last_record(context.clock.monotonic_now() - RECORD_INTERVAL)
{
}

void ExtractingRecords::entry_done(std::uint64_t counter, std::optional<std::uint64_t> total, bool last)
{
    auto now = m_context.clock.monotonic_now();
    if (!last && now - m_last_record < RECORD_INTERVAL)
        return;
    m_last_record = now;
    if (m_context.progress)
        m_context.progress(InstallProgress { m_context.job.id, PHASE_EXTRACTING, counter, total, 1 });
}

Unpacking::Unpacking(const JobContext& context, platform::StagingFolder staging, std::uint64_t budget, UnpackOptions options)
    : m_context(context)
    , m_staging(std::move(staging))
    , m_initial_budget(budget)
    , m_budget(budget)
    , m_options(options)
    , m_records(context)
{
}

bool Unpacking::cancelled() const
{
    // This is also true when stopped() reports true, so both ways of stopping end the work alike.
    return m_context.cancel.load(std::memory_order_relaxed) || stopped();
}

bool Unpacking::cancelled_inside(const BudgetedFile& file)
{
    return cancelled_inside(file.written());
}

bool Unpacking::cancelled_inside(std::uint64_t written)
{
    if (m_context.on_cancel_check_in_entry)
        m_context.on_cancel_check_in_entry(written);
    // The relaxed flag lets the common case skip the mutex. Under the lock the condition is
    // rechecked, so a long entry sends a batch once BATCH_BYTES more have been unpacked.
    if (m_unreported.load(std::memory_order_relaxed)) {
        std::lock_guard lock(m_count_mutex);
        if (m_counter > m_reported_entries && unpacked_bytes() - m_reported_bytes >= BATCH_BYTES)
            send_batch();
    }
    return cancelled();
}

void Unpacking::count_entry(std::optional<std::uint64_t> total, bool last)
{
    std::lock_guard lock(m_count_mutex);
    ++m_counter;
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    if (m_options.pace == RecordPace::EveryEntry) {
        if (m_context.progress)
            m_context.progress(InstallProgress { m_context.job.id, PHASE_EXTRACTING, m_counter, total, 1 });
        return;
    }
#endif
    if (m_options.pace == RecordPace::Paced) {
        m_records.entry_done(m_counter, total, last);
        return;
    }
    // m_total is stored only in batched mode, for send_batch to pass on.
    m_total = total;
    // A batch is sent for the first entry, the last, every BATCH_ENTRIES entries and every
    // BATCH_BYTES of growth; anything else stays flagged for cancelled_inside or report_entries.
    if (m_counter == 1 || last || m_counter - m_reported_entries >= BATCH_ENTRIES || unpacked_bytes() - m_reported_bytes >= BATCH_BYTES)
        send_batch();
    else
        m_unreported.store(true, std::memory_order_relaxed);
}

void Unpacking::report_entries()
{
    std::lock_guard lock(m_count_mutex);
    // Flushes entries counted since the last batch; in paced mode ExtractingRecords reports
    // instead, so nothing is pending here.
    if (m_options.pace == RecordPace::Batched && m_counter > m_reported_entries)
        send_batch();
}

void Unpacking::send_batch()
{
    // Callers hold m_count_mutex, and the marks set here are what count_entry and cancelled_inside
    // measure growth against.
    m_reported_entries = m_counter;
    m_reported_bytes = unpacked_bytes();
    m_unreported.store(false, std::memory_order_relaxed);
    if (m_context.progress)
        m_context.progress(InstallProgress { m_context.job.id, PHASE_EXTRACTING, m_counter, m_total, 1 });
}

}  // namespace internal

}  // namespace skyloft::install
