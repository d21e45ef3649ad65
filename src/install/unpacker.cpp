// The parent's side of the unpacker process: starting it on the archive and the staging
// folder, reading its messages, keeping the cancel flag, and turning its end into the job's
// result.

#include <csignal>
#include <limits>
#include <unistd.h>

#include "install/internal/unpacker.h"
#include "install/internal/unpacker_protocol.h"
#include "install/internal/unpacking.h"
#include "log/log.h"
#include "platform/child_process.h"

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

std::vector<std::string> arguments_for(ArchiveKind kind, std::uint64_t budget, std::uint64_t archive_size, HeaderChecks checks)
{
    UnpackerLimits limits = unpacker_limits(archive_size, budget);
    std::vector<std::string> arguments {
        "--kind", std::string(archive_kind_name(kind)),
        "--budget", std::to_string(budget),
        "--memory", std::to_string(limits.memory),
        "--cpu-seconds", std::to_string(limits.cpu_seconds),
        "--parent", std::to_string(::getpid()),
    };
    if (checks == HeaderChecks::Off)
        arguments.push_back("--no-header-checks");
    return arguments;
}

std::string signal_text(int signal)
{
    switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGABRT: return "aborted";
    case SIGFPE: return "arithmetic fault";
    case SIGILL: return "illegal instruction";
    case SIGSYS: return "forbidden system call";
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    default: return "signal " + std::to_string(signal);
    }
}

JobError stopped_by(int signal)
{
    if (signal == SIGXCPU)
        return unpack_failed("it takes more processor time to unpack than an archive of its size may");
    // The file-size limit is the budget: only a file that crosses it meets the limit.
    if (signal == SIGXFSZ)
        return unpack_failed(BUDGET_EXCEEDED);
    return unpack_failed("it is damaged (the unpacker stopped: " + signal_text(signal) + ")", signal);
}

JobError broke_off(const std::string& why)
{
    return unpack_failed("it is damaged (the unpacker broke off: " + why + ")");
}

// What the parent learned from the messages so far.
struct Conversation {
    std::optional<JobError> failure;
    std::optional<UnpackingDone> done;
    std::optional<std::string> broken;  // why the messages broke the protocol
};

void take_message(UnpackerMessage message, Conversation& talk, ExtractingRecords& records)
{
    if (talk.failure || talk.done) {
        talk.broken = "a message came after the result";
        return;
    }
    if (auto* entry = std::get_if<EntryUnpacked>(&message)) {
        records.entry_done(entry->counter, entry->total, entry->total && entry->counter == *entry->total);
    } else if (auto* failure = std::get_if<JobError>(&message)) {
        talk.failure = std::move(*failure);
    } else if (auto* done = std::get_if<UnpackingDone>(&message)) {
        talk.done = *done;
    } else if (auto* note = std::get_if<UnpackerNote>(&message)) {
        write_log(LogLevel::Warn, "unpacker: " + note->text);
    }
}

// Reads messages until the unpacker closes its end, it breaks the protocol, or the job is
// cancelled (then true).
bool converse(const JobContext& context, platform::ChildChannel& channel, Conversation& talk)
{
    ExtractingRecords records(context);
    MessageReader reader;
    std::string bytes;
    for (;;) {
        if (context.cancel.load(std::memory_order_relaxed))
            return true;
        bytes.clear();
        auto read = channel.read(bytes, CANCEL_LOOK);
        if (!read) {
            talk.broken = "its messages could not be read (" + read.error().text() + ")";
            return false;
        }
        if (*read == platform::ChildChannel::Read::Ended) {
            if (reader.holds_partial_frame())
                talk.broken = "its last message was cut short";
            return false;
        }
        reader.append(bytes);
        for (;;) {
            auto message = reader.next();
            if (!message) {
                talk.broken = std::move(message.error().text);
                return false;
            }
            if (!*message)
                break;
            take_message(std::move(**message), talk, records);
            if (talk.broken)
                return false;
            if (context.cancel.load(std::memory_order_relaxed))
                return true;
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
    if (!talk.done)
        return std::unexpected(broke_off("it ended without a result"));
    // The unpacker counts the budget as it writes; its own count is checked here once more.
    if (talk.done->written > budget)
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    return {};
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

std::expected<void, JobError> unpack_in_child(const JobContext& context, ArchiveKind kind, std::uint64_t budget, HeaderChecks header_checks)
{
    if (context.cancel.load(std::memory_order_relaxed))
        return std::unexpected(JobError::cancelled());
    auto archive = platform::Descriptor::open_file(context.download_file);
    if (!archive)
        return std::unexpected(job_error_from_io(archive.error()));
    auto staging = platform::Descriptor::open_folder(context.staging);
    if (!staging)
        return std::unexpected(job_error_from_io(staging.error()));
    std::error_code ec;
    std::uint64_t archive_size = fs::file_size(context.download_file, ec);
    if (ec)
        return std::unexpected(job_error_from_io(ec));
    auto program = unpacker_program();
    if (!program)
        return std::unexpected(not_started(program.error().text(), program.error().code));
    auto channel = platform::ChildChannel::create();
    if (!channel)
        return std::unexpected(not_started(channel.error().text(), channel.error().code));

    platform::ChildLaunch launch { *program, arguments_for(kind, budget, archive_size, header_checks),
        { archive->get(), staging->get(), channel->child_end() } };
    auto child = platform::ChildProcess::start(launch);
    channel->close_child_end();
    archive->reset();
    staging->reset();
    if (!child)
        return std::unexpected(not_started(launch.program.string() + ": " + child.error().text(), child.error().code));
    Conversation talk;
    if (converse(context, *channel, talk)) {
        child->kill();
        return std::unexpected(JobError::cancelled());
    }
    if (talk.broken)
        child->kill();
    return outcome(talk, child->wait(), budget);
}

}  // namespace skyloft::install::internal
