// The parent's side of the unpacker process: starting it on the archive and the staging
// folder, reading its messages, keeping the cancel flag, and turning its end into the job's
// result.

#include <algorithm>
#include <csignal>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "common/dev_overrides.h"
#include "install/internal/unpacker.h"
#include "install/internal/unpacker_protocol.h"
#include "install/internal/unpacking.h"
#include "install/internal/work_entry.h"
#include "log/log.h"
#include "platform/child_process.h"
#include "platform/processors.h"

namespace skyloft::install::internal {

namespace {

namespace fs = std::filesystem;

// How long the parent waits for a message before it looks at the cancel flag again: a cancel
// ends the unpacker well within a second.
constexpr auto CANCEL_LOOK = std::chrono::milliseconds(50);

constexpr std::uint64_t MIB = 1024 * 1024;

// Beside the running program: in its release folder, and in the build's program folder. Never
// looked up by a relative name, which would be found in the working folder.
std::expected<fs::path, platform::OsError> unpacker_program()
{
    auto folder = platform::running_program_folder();
#ifdef SKYLOFT_UNPACKER_IN_BUILD
    // Test and demonstration builds: tools and tests run from other folders of the build.
    std::error_code ec;
    if (!folder || !fs::exists(*folder / UNPACKER_PROGRAM_NAME, ec))
        return fs::path(SKYLOFT_UNPACKER_IN_BUILD);
#endif
    if (!folder)
        return std::unexpected(folder.error());
    return *folder / UNPACKER_PROGRAM_NAME;
}

JobError not_started(const std::string& text, int code)
{
    return unpack_failed("the unpacker could not be started: " + text, code);
}

// What one unpacker process is given to work with.
struct ReaderLimits {
    std::uint64_t budget = 0;
    std::uint64_t memory = 0;
    std::uint64_t cpu_seconds = 0;
    std::uint64_t open_files = 0;
};

// Test builds only: SKYLOFT_UNPACK_EVERY_ENTRY (any value) has the unpackers send a message for
// each entry instead of batches, so that for an archive of many entries they cannot end before the
// parent reads, and tests meet them at work. Other builds always batch.
RecordPace unpacker_pace()
{
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    if (development_override("SKYLOFT_UNPACK_EVERY_ENTRY")) {
        write_log(LogLevel::Warn, "development override: SKYLOFT_UNPACK_EVERY_ENTRY is set");
        return RecordPace::EveryEntry;
    }
#endif
    return RecordPace::Batched;
}

std::vector<std::string> arguments_for(ArchiveKind kind, const ReaderLimits& limits, HeaderChecks checks, [[maybe_unused]] RecordPace pace)
{
    std::vector<std::string> arguments {
        "--kind", std::string(archive_kind_name(kind)),
        "--budget", std::to_string(limits.budget),
        "--memory", std::to_string(limits.memory),
        "--cpu-seconds", std::to_string(limits.cpu_seconds),
        "--open-files", std::to_string(limits.open_files),
        "--parent", std::to_string(::getpid()),
    };
    if (checks == HeaderChecks::Off)
        arguments.push_back("--no-header-checks");
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
    // Test builds only: what the unpacker tries once it is confined, and the newest Landlock
    // version it may use, to run as on an older kernel (see unpacker_child.cpp).
    for (auto [variable, argument] : { std::pair { "SKYLOFT_UNPACK_TRY", "--try" }, std::pair { "SKYLOFT_UNPACK_LANDLOCK", "--landlock" } }) {
        if (auto value = development_override(variable)) {
            write_log(LogLevel::Warn, std::string("development override: ") + variable + " is " + *value);
            arguments.insert(arguments.end(), { argument, *value });
        }
    }
    if (pace == RecordPace::EveryEntry)
        arguments.push_back("--every-entry");
#endif
    return arguments;
}

// Signals the unpacker brings on itself: faults of the archive libraries on what the archive
// holds.
std::optional<std::string> fault_text(int signal)
{
    switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGABRT: return "aborted";
    case SIGFPE: return "arithmetic fault";
    case SIGILL: return "illegal instruction";
    case SIGSYS: return "forbidden system call";
    case SIGTRAP: return "trap";
    default: return std::nullopt;
    }
}

std::string outside_text(int signal)
{
    switch (signal) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupted";
    default: return "ended by signal " + std::to_string(signal);
    }
}

JobError stopped_by(int signal)
{
    if (signal == SIGXCPU)
        return unpack_failed("it takes more processor time to unpack than an archive of its size may");
    // The file-size limit is the budget: only a file that crosses it meets the limit.
    if (signal == SIGXFSZ)
        return unpack_failed(BUDGET_EXCEEDED);
    if (auto fault = fault_text(signal))
        return unpack_failed("it is damaged (the unpacker stopped: " + *fault + ")", signal);
    // Any other signal came from outside (the out-of-memory killer, a user's kill, the system
    // shutting down): the archive did nothing wrong. The processor-time limit ends the unpacker
    // with SIGXCPU first, which it never catches.
    return unpack_failed("unpacking was stopped (the unpacker was " + outside_text(signal) + ")", signal);
}

JobError broke_off(const std::string& why)
{
    return unpack_failed("it is damaged (the unpacker broke off: " + why + ")");
}

// What the parent learned from the messages so far.
struct Conversation {
    std::optional<JobError> failure;
    std::optional<UnpackingDone> done;
    std::optional<ReadersPlanned> planned;
    std::optional<std::string> broken;  // why the messages broke the protocol
};

// One unpacker process and what it has said.
struct Reader {
    platform::ChildProcess child;
    platform::ChildChannel channel;
    MessageReader messages;
    Conversation talk;
    std::optional<EntryUnpacked> unpacked;  // its last count of entries
    bool ended = false;    // its messages have ended, or it was stopped
    bool stopped = false;  // ended here because another reader failed
    bool may_plan = false; // a planning unpacker, which may answer with readers instead
};

// A failure of its own: a failure message, a break of the protocol, or an end without a result.
bool failed(const Reader& reader)
{
    const Conversation& talk = reader.talk;
    return talk.failure || talk.broken || (reader.ended && !reader.stopped && !talk.done && !talk.planned);
}

// Once a run of the program: the system does not change while it runs, and every unpacker would
// say the same.
void log_confinement(const UnpackerConfined& confined)
{
    static std::once_flag files_once;
    static std::once_flag signals_once;
    if (!confined.files) {
        std::call_once(files_once, [] {
            write_log(LogLevel::Warn,
                "unpacker: this system has no Landlock; the unpacker keeps to the staging folder by its own checks only");
        });
    } else if (!confined.signals) {
        std::call_once(signals_once, [] {
            write_log(LogLevel::Info, "unpacker: this system's Landlock cannot scope signals; the unpacker's file access is confined");
        });
    }
}

void take_message(UnpackerMessage message, Reader& reader)
{
    Conversation& talk = reader.talk;
    if (talk.failure || talk.done || talk.planned) {
        talk.broken = "a message came after the result";
        return;
    }
    if (auto* entry = std::get_if<EntryUnpacked>(&message)) {
        reader.unpacked = *entry;
    } else if (auto* failure = std::get_if<JobError>(&message)) {
        talk.failure = std::move(*failure);
    } else if (auto* done = std::get_if<UnpackingDone>(&message)) {
        talk.done = *done;
    } else if (auto* planned = std::get_if<ReadersPlanned>(&message)) {
        if (!reader.may_plan)
            talk.broken = "it planned readers it was not asked for";
        else
            talk.planned = std::move(*planned);
    } else if (auto* note = std::get_if<UnpackerNote>(&message)) {
        write_log(LogLevel::Warn, "unpacker: " + note->text);
    } else if (auto* confined = std::get_if<UnpackerConfined>(&message)) {
        log_confinement(*confined);
    }
}

// "extracting" for the entries of all readers: one reader's own count and total, or the sum of
// several readers' counts.
void record_entries(const std::vector<Reader>& readers, ExtractingRecords& records)
{
    if (readers.size() == 1) {
        const auto& entry = *readers.front().unpacked;
        records.entry_done(entry.counter, entry.total, entry.total && entry.counter == *entry.total);
        return;
    }
    std::uint64_t counter = 0;
    for (const auto& reader : readers)
        counter += reader.unpacked ? reader.unpacked->counter : 0;
    records.entry_done(counter, std::nullopt, false);
}

// Takes what one reader has sent since the last look, without waiting.
void listen(Reader& reader, std::vector<Reader>& readers, ExtractingRecords& records, std::string& bytes)
{
    bytes.clear();
    auto read = reader.channel.read(bytes, std::chrono::milliseconds(0));
    if (!read) {
        reader.talk.broken = "its messages could not be read (" + read.error().text() + ")";
        return;
    }
    if (*read == platform::ChildChannel::Read::Ended) {
        reader.ended = true;
        if (reader.messages.holds_partial_frame())
            reader.talk.broken = "its last message was cut short";
        return;
    }
    reader.messages.append(bytes);
    for (;;) {
        auto message = reader.messages.next();
        if (!message) {
            reader.talk.broken = std::move(message.error().text);
            return;
        }
        if (!*message)
            return;
        bool counts = std::holds_alternative<EntryUnpacked>(**message);
        take_message(std::move(**message), reader);
        if (reader.talk.broken)
            return;
        if (counts)
            record_entries(readers, records);
    }
}

// Ends at once every reader still at work; one that has failed ends by itself.
void stop_unfinished(std::vector<Reader>& readers)
{
    for (auto& reader : readers) {
        if (reader.ended || failed(reader))
            continue;
        reader.child.kill();
        reader.stopped = true;
        reader.ended = true;
    }
}

// Reads the readers' messages until every one has ended, or one has failed (the others are then
// stopped at once), or the job is cancelled (then true).
bool converse(const JobContext& context, std::vector<Reader>& readers)
{
    ExtractingRecords records(context);
    std::string bytes;
    for (;;) {
        if (context.cancel.load(std::memory_order_relaxed))
            return true;
        std::vector<platform::ChildChannel*> open;
        for (auto& reader : readers) {
            if (!reader.ended)
                open.push_back(&reader.channel);
        }
        if (open.empty())
            return false;
        if (auto waited = platform::ChildChannel::wait_any(open, CANCEL_LOOK); !waited) {
            for (auto& reader : readers)
                reader.talk.broken = "its messages could not be read (" + waited.error().text() + ")";
            stop_unfinished(readers);
            return false;
        }
        for (auto& reader : readers) {
            if (reader.ended)
                continue;
            listen(reader, readers, records, bytes);
            if (context.cancel.load(std::memory_order_relaxed))
                return true;
        }
        if (std::ranges::any_of(readers, failed)) {
            stop_unfinished(readers);
            return false;
        }
    }
}

std::expected<void, JobError> outcome(const Conversation& talk, const platform::ChildEnd& end, std::uint64_t budget)
{
    if (talk.broken)
        return std::unexpected(broke_off(*talk.broken));
    if (end.signal)
        return std::unexpected(stopped_by(*end.signal));
    if (end.exit_code != 0)
        return std::unexpected(broke_off("it ended with exit code " + std::to_string(end.exit_code.value_or(-1)) + " without a result"));
    if (talk.failure)
        return std::unexpected(*talk.failure);
    if (!talk.done && !talk.planned)
        return std::unexpected(broke_off("it ended without a result"));
    // The unpacker counts the budget as it writes; its own count is checked here once more.
    if (talk.done && talk.done->written > budget)
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    return {};
}

// The result of readers that have all ended: the first failure in the archive's order (a reader
// stopped because of another's failure has none of its own), or the budget's when their bytes
// add up to more than it.
std::expected<void, JobError> result_of(std::vector<Reader>& readers, const std::vector<ReaderLimits>& limits, std::uint64_t budget)
{
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        Reader& reader = readers[i];
        if (reader.stopped)
            continue;
        if (reader.talk.broken)
            reader.child.kill();
        TRY(outcome(reader.talk, reader.child.wait(), limits[i].budget));
        if (reader.talk.done)
            written = reader.talk.done->written > UINT64_MAX - written ? UINT64_MAX : written + reader.talk.done->written;
    }
    if (written > budget)
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    return {};
}

std::expected<Reader, JobError> start_reader(const JobContext& context, const fs::path& program, std::vector<std::string> arguments, bool may_plan)
{
    // Never through a link put in the place of the download or staging folder meanwhile.
    auto archive = open_work_file_to_read(context.download_file);
    if (!archive)
        return std::unexpected(job_error_from(archive.error()));
    auto staging = open_work_entry_folder(context.staging);
    if (!staging)
        return std::unexpected(job_error_from(staging.error()));
    auto channel = platform::ChildChannel::create();
    if (!channel)
        return std::unexpected(not_started(channel.error().text(), channel.error().code));
    platform::ChildLaunch launch { program, std::move(arguments), { archive->get(), staging->get(), channel->child_end() } };
    auto child = platform::ChildProcess::start(launch);
    channel->close_child_end();
    if (!child)
        return std::unexpected(not_started(launch.program.string() + ": " + child.error().text(), child.error().code));
    return Reader { std::move(*child), std::move(*channel), {}, {}, std::nullopt, false, false, may_plan };
}

// Starts the readers, has them unpack and gives their result; all have ended when it returns.
std::expected<void, JobError> run_readers(const JobContext& context, const fs::path& program, std::vector<std::vector<std::string>> arguments,
    const std::vector<ReaderLimits>& limits, std::uint64_t budget, std::vector<Reader>& readers, bool may_plan = false)
{
    for (auto& reader_arguments : arguments) {
        auto reader = start_reader(context, program, std::move(reader_arguments), may_plan);
        if (!reader)
            return std::unexpected(reader.error());
        readers.push_back(std::move(*reader));
    }
    if (converse(context, readers)) {
        for (auto& reader : readers)
            reader.child.kill();
        return std::unexpected(JobError::cancelled());
    }
    return result_of(readers, limits, budget);
}

// Why the readers a planning unpacker asks for are not what it was asked to plan: at most
// `asked`, consecutive runs from the first entry on, the last open-ended, budgets adding up to
// the whole.
std::optional<std::string> plan_fault(const std::vector<RarShare>& shares, unsigned asked, std::uint64_t budget)
{
    if (shares.size() < 2 || shares.size() > asked)
        return "it asked for " + std::to_string(shares.size()) + " readers";
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const RarShare& share = shares[i];
        std::uint64_t begin = i == 0 ? 0 : shares[i - 1].end;
        if (share.begin != begin || share.end <= share.begin || share.budget == 0 || share.budget > budget - sum)
            return "its readers' shares do not fit together";
        sum += share.budget;
    }
    if (shares.back().end != UINT64_MAX || sum != budget)
        return "its readers' shares do not cover the archive";
    return std::nullopt;
}

// The limits of each of the readers: one share of each of the whole's limits, and of the budget
// as planned.
std::vector<ReaderLimits> share_limits(const std::vector<RarShare>& shares, const ReaderLimits& whole)
{
    std::vector<ReaderLimits> limits;
    auto count = static_cast<std::uint64_t>(shares.size());
    for (const auto& share : shares)
        limits.push_back(ReaderLimits { share.budget, whole.memory / count, std::max<std::uint64_t>(1, whole.cpu_seconds / count),
            whole.open_files / count });
    return limits;
}

}  // namespace

UnpackerLimits unpacker_limits(std::uint64_t archive_size, std::uint64_t budget)
{
    UnpackerLimits limits;
    limits.memory = UNPACKER_MEMORY;
    std::uint64_t mebibytes = archive_size / MIB + 1;
    limits.cpu_seconds = mebibytes > (std::numeric_limits<std::uint64_t>::max() - CPU_BASE_SECONDS) / CPU_SECONDS_PER_MIB
        ? std::numeric_limits<std::uint64_t>::max() / 2
        : CPU_BASE_SECONDS + CPU_SECONDS_PER_MIB * mebibytes;
    limits.file_size = budget == std::numeric_limits<std::uint64_t>::max() ? budget : budget + 1;
    return limits;
}

unsigned rar_readers()
{
    return static_cast<unsigned>(platform::cores_up_to(MAX_RAR_READERS));
}

std::expected<void, JobError> unpack_in_child(const JobContext& context, ArchiveKind kind, std::uint64_t budget, HeaderChecks header_checks)
{
    TRY(unpack_in_children(context, kind, budget, header_checks, rar_readers()));
    return {};
}

std::expected<unsigned, JobError> unpack_in_children(const JobContext& context, ArchiveKind kind, std::uint64_t budget,
    HeaderChecks header_checks, unsigned rar_readers)
{
    if (context.cancel.load(std::memory_order_relaxed))
        return std::unexpected(JobError::cancelled());
    std::error_code ec;
    std::uint64_t archive_size = fs::file_size(context.download_file, ec);
    if (ec)
        return std::unexpected(job_error_from_io(ec));
    auto program = unpacker_program();
    if (!program)
        return std::unexpected(not_started(program.error().text(), program.error().code));
    UnpackerLimits whole_limits = unpacker_limits(archive_size, budget);
    ReaderLimits whole { budget, whole_limits.memory, whole_limits.cpu_seconds, UNPACKER_OPEN_FILES };

    // The first unpacker unpacks the archive, or, for a RAR archive it finds worth sharing, plans
    // the readers and ends.
    const RecordPace pace = unpacker_pace();
    auto first = arguments_for(kind, whole, header_checks, pace);
    bool may_share = kind == ArchiveKind::Rar && rar_readers > 1;
    if (may_share) {
        first.push_back("--share-among");
        first.push_back(std::to_string(std::min<unsigned>(rar_readers, MAX_RAR_READERS)));
    }
    std::vector<Reader> planner;
    TRY(run_readers(context, *program, { std::move(first) }, { whole }, budget, planner, may_share));
    if (!planner.front().talk.planned)
        return 1u;
    const auto& shares = planner.front().talk.planned->shares;
    if (auto fault = plan_fault(shares, std::min<unsigned>(rar_readers, MAX_RAR_READERS), budget))
        return std::unexpected(broke_off(*fault));

    // Each reader unpacks its run of entries with its share of every limit, so that together
    // they stay within the one unpacker's.
    auto limits = share_limits(shares, whole);
    std::vector<std::vector<std::string>> arguments;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        auto reader = arguments_for(kind, limits[i], header_checks, pace);
        reader.insert(reader.end(), { "--first-entry", std::to_string(shares[i].begin), "--end-entry", std::to_string(shares[i].end) });
        arguments.push_back(std::move(reader));
    }
    std::vector<Reader> readers;
    TRY(run_readers(context, *program, std::move(arguments), limits, budget, readers));
    return static_cast<unsigned>(readers.size());
}

}  // namespace skyloft::install::internal
