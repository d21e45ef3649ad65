/*
 * Sends one HTTP request of a download attempt and turns its answer into a RequestResult or a
 * JobError. request_once fills the request (connect timeout, low-speed limits, cancel flag, no
 * content decoding, Referer, and Range/If-Range from the offset and AttemptState) and routes
 * http::perform's head and body callbacks to a Receiver. From the head, the Receiver either stops
 * (redirect, error status), collects a 401/403 body, or opens the download file for replacing or
 * appending; it then writes body pieces and reports progress. It notes failures and retry reasons
 * while the transfer runs, and finish() turns them into the result afterwards. It also updates
 * AttemptState's resume permission and entity tag for later attempts; sha256_of_file hashes the
 * finished file with OpenSSL's EVP interface.
 */
#include "install/internal/download_request.h"

#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "install/download.h"
#include "install/internal/concat.h"
#include "install/internal/work_entry.h"
#include "log/log.h"
#include "platform/http.h"

namespace skyloft::install::internal {

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

// Cap on the 401/403 body kept for the log; the rest of the body is received and dropped.
constexpr std::size_t KEPT_ERROR_BODY = 64 * 1024;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// libcurl's CURLE_PARTIAL_FILE, compared with TransferError::native_code.
constexpr int CURL_PARTIAL_FILE = 18;

// What an attempt that got no (whole) answer tells the user; the library's detail is logged.
std::string retry_reason(const http::TransferError& error)
{
    // With no head at all the library's failure is described; after a head, the failure happened
    // during the body.
    if (!error.head_received)
        return std::string(http::plain_words(error.failure));
    if (error.native_code == CURL_PARTIAL_FILE)
        return "the connection closed before the file was complete";
    if (error.failure == http::TransferFailure::TimedOut)
        return "the download became too slow";
    return "the connection was lost";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// "+"? digits, no overflow.
std::optional<std::uint64_t> read_length(std::string_view text)
{
    // Example: "+1024" gives 1024. "-1", " 5" and "" give none, and a value too large for 64 bits
    // makes from_chars report out of range, which also gives none.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The first byte of a "Content-Range: bytes START-END/SIZE" value.
std::optional<std::uint64_t> range_start(std::string_view value)
{
    constexpr std::string_view unit = "bytes ";
    if (value.size() < unit.size() || !text::equal_ignoring_ascii_case(value.substr(0, unit.size()), unit))
        return std::nullopt;
    value.remove_prefix(unit.size());
    return read_length(value.substr(0, value.find('-')));
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Receives one answer: a redirect or error status is noted (a 401/403 body kept for the log),
// a body is written to the download file.
class Receiver {
public:
    Receiver(const JobContext& context, AttemptState& state, std::uint64_t offset, int attempt)
        : m_context(context)
        , m_state(state)
        , m_offset(offset)
        , m_attempt(attempt)
    {
    }

    // Status, Location and Server are noted for every answer, so run_attempt can judge redirects
    // and log refusals even when no body is read.
    http::Flow on_head(const http::ResponseHead& head)
    {
        m_result.status = head.status;
        m_result.location = head.header("Location");
        m_result.server = head.header("Server");
        if (is_redirect(head.status))
            return http::Flow::Stop;
        if (head.status >= 400) {
            m_collect_error = head.status == 401 || head.status == 403;
            return m_collect_error ? http::Flow::Continue : http::Flow::Stop;
        }
        return begin_body(head);
    }

    http::Flow on_body(std::string_view piece)
    {
        if (m_collect_error) {
            // Only what still fits under the cap is appended; the min keeps the subtraction from
            // wrapping. With 65,000 bytes kept and a 1,000-byte piece, 536 bytes are appended.
            m_result.error_body.append(piece.substr(0, KEPT_ERROR_BODY - std::min(KEPT_ERROR_BODY, m_result.error_body.size())));
            return http::Flow::Continue;
        }
        // Cancel is checked once per piece, so it can stop the transfer between writes.
        if (m_context.cancel.load(std::memory_order_relaxed)) {
            m_failure = JobError::cancelled();
            return http::Flow::Stop;
        }
        if (std::fwrite(piece.data(), 1, piece.size(), m_file.get()) != piece.size()) {
            // errno is replaced by EIO when it is 0, so a short write always carries an error
            // code.
            m_failure = job_error_from_io(platform::OsError { errno ? errno : EIO });
            return http::Flow::Stop;
        }
        m_done += piece.size();
        // The running count is tested as well because a server can send no Content-Length, or a
        // wrong one.
        if (too_large(m_done))
            return fail_size(m_done);
        auto now = m_context.clock.monotonic_now();
        // Records are sent no more often than every 100 ms; m_last_record was set when the body
        // began.
        if (now - m_last_record >= PROGRESS_INTERVAL) {
            report();
            m_last_record = now;
        }
        return http::Flow::Continue;
    }

    // The outcome once the transfer has ended.
    std::expected<RequestResult, JobError> finish(const std::expected<http::ResponseHead, http::TransferError>& outcome)
    {
        // Order matters: the Receiver's own failure, then its retry reason, then a library cancel,
        // then a transfer that never got a head.
        if (m_failure)
            return std::unexpected(*m_failure);
        if (m_retry)
            return retry(*m_retry);
        if (!outcome && outcome.error().failure == http::TransferFailure::Cancelled)
            return std::unexpected(JobError::cancelled());
        bool head_received = outcome || outcome.error().head_received;
        if (!head_received)
            return retry_after(outcome.error());
        // No file was opened (a redirect, an error status, or a failure in begin_body already
        // handled above), so the result is returned for run_attempt to judge by status.
        if (!m_file)
            return m_result;  // redirect or error status
        // Released before fclose so the File does not close it a second time. Closing flushes the
        // 1 MiB buffer, so a failure of a buffered write shows up here as an error.
        bool closed_cleanly = std::fclose(m_file.release()) == 0;
        if (!closed_cleanly)
            return std::unexpected(job_error_from_io(platform::OsError { errno ? errno : EIO }));
        // The file is closed first, so what was received stays on disk for a resume in the next
        // attempt.
        if (!outcome)
            return retry_after(outcome.error());
        // Example: a 206 from offset 1000 with Content-Length 500 expects 1500 bytes; ending at
        // 1400 is retried.
        if (m_total && m_done != *m_total)
            return retry("the connection closed before the file was complete");
        report();
        m_result.end = RequestEnd::Complete;
        return m_result;
    }

private:
    http::Flow begin_body(const http::ResponseHead& head)
    {
        // Only a 206 answer appends; any other body replaces the file.
        bool append = head.status == 206;
        if (append) {
            // A part of the file is only useful when it starts where the partial file ends.
            auto start = head.header("Content-Range").and_then([](const std::string& v) { return range_start(v); });
            // An offset of 0 means no range was asked for. In every mismatch the partial file is
            // deleted and resume and the tag are dropped, so the next attempt starts from byte 0
            // with no Range.
            if (m_offset == 0 || !start || *start != m_offset) {
                (void)remove_work_entry(m_context.download_file);
                m_state.resume_allowed = false;
                m_state.entity_tag.reset();
                m_retry = "the server sent a part of the file that was not asked for";
                return http::Flow::Stop;
            }
            m_state.resume_allowed = true;
        } else {
            auto ranges = head.header("Accept-Ranges");
            // A full answer allows later resumes only when the server says "Accept-Ranges: bytes".
            // The offset is reset because this body replaces the partial file.
            m_state.resume_allowed = ranges && text::equal_ignoring_ascii_case(*ranges, "bytes");
            m_offset = 0;
        }
        // Set or cleared from every body-bearing answer; request_once sends it as If-Range on the
        // next resume.
        m_state.entity_tag = head.header("ETag");
        // The total is the whole file's size, not the body's: offset 1000 with Content-Length 500
        // gives 1500.
        if (auto length = head.header("Content-Length").and_then([](const std::string& v) { return read_length(v); }))
            m_total = *length + m_offset;
        // A file larger than the site announced fails the size check anyway: not a byte of it
        // is worth reading.
        if (m_total && too_large(*m_total))
            return fail_size(*m_total);

        // Never through a link put in the download folder's place since the job began.
        auto file = open_work_file(m_context.download_file, append ? platform::FileWrite::Append : platform::FileWrite::Replace);
        if (!file) {
            m_failure = job_error_from(file.error());
            return http::Flow::Stop;
        }
        // The opened stream's ownership moves into the Receiver's File, which closes it if
        // finish() is never reached.
        m_file.reset(file->release());
        // The transfer hands pieces of 16 KiB; writing them in larger blocks saves system calls.
        std::setvbuf(m_file.get(), m_buffer.data(), _IOFBF, m_buffer.size());
        // Starting at the offset makes progress and the size test count the whole file, including
        // the resumed part.
        m_done = m_offset;
        report();
        m_last_record = m_context.clock.monotonic_now();
        return http::Flow::Continue;
    }

    // With no announced size, no size is too large.
    bool too_large(std::uint64_t size) const { return m_context.job.expected_bytes && size > *m_context.job.expected_bytes; }

    http::Flow fail_size(std::uint64_t size)
    {
        // Called only after too_large was true, so expected_bytes holds a value.
        m_failure = JobError::size_mismatch(*m_context.job.expected_bytes, size);
        return http::Flow::Stop;
    }

    void report()
    {
        m_context.progress(InstallProgress { m_context.job.id, PHASE_DOWNLOADING, m_done, m_total, static_cast<std::uint32_t>(m_attempt) });
    }

    RequestResult retry_after(const http::TransferError& error)
    {
        // The library's own text and code go to the log; the user gets retry_reason's plain words.
        write_log(LogLevel::Warn, concat("download ", m_context.job.id, ": attempt ", m_attempt, " of ", DOWNLOAD_ATTEMPTS, ": ",
            error.text, " (curl error ", error.native_code, ")"));
        return retry(retry_reason(error));
    }

    RequestResult retry(std::string message)
    {
        m_result.end = RequestEnd::Retry;
        m_result.message = std::move(message);
        return m_result;
    }

    const JobContext& m_context;
    AttemptState& m_state;
    std::uint64_t m_offset;
    int m_attempt;
    RequestResult m_result;
    bool m_collect_error = false;
    // Handed to setvbuf as the download file's write buffer.
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
    File m_file;  // after the buffer: closed (and flushed) before the buffer goes
    std::uint64_t m_done = 0;
    std::optional<std::uint64_t> m_total;
    std::chrono::steady_clock::time_point m_last_record;
    std::optional<JobError> m_failure;
    // Set only by begin_body, when a 206 part does not start where the partial file ends.
    std::optional<std::string> m_retry;
};

}  // namespace

std::expected<RequestResult, JobError> request_once(const JobContext& context, AttemptState& state, const std::string& url,
    std::uint64_t offset, int attempt)
{
    http::Request request;
    request.url = url;
    request.user_agent = DOWNLOAD_USER_AGENT;
    request.extra_ca_file = context.job.extra_ca_file;
    request.connect_timeout = context.download_limits.connect_timeout;
    // No limit on the whole request (a large file on a slow line takes its time), but one that
    // stays far below any usable speed for a whole window fails the attempt.
    request.low_speed_bytes = context.download_limits.low_speed_bytes;
    request.low_speed_time = context.download_limits.low_speed_window;
    // Cancel ends the request in every phase, also while a server keeps it waiting.
    request.cancel = &context.cancel;
    // The length, the resume offset and the size check are about the bytes on the wire.
    request.decoding = http::Decoding::None;
    // Receive buffer size asked of the HTTP layer for this request.
    request.receive_buffer_bytes = 64 * 1024;
    // The Referer is the site origin with one "/" appended.
    if (context.job.site_origin)
        request.headers.push_back({ "Referer", *context.job.site_origin + "/" });
    // The range is open-ended ("bytes=1000-"). With If-Range, a server whose file changed sends it
    // whole (200) instead of a part of the new file.
    if (offset > 0) {
        request.headers.push_back({ "Range", concat("bytes=", offset, "-") });
        if (state.entity_tag)
            request.headers.push_back({ "If-Range", *state.entity_tag });
    }
    Receiver receiver(context, state, offset, attempt);
    // A callback that returns Stop ends the transfer; the outcome, success or not, always goes to
    // finish(), which reads what the callbacks noted.
    auto outcome = http::perform(
        request, [&](const http::ResponseHead& head) { return receiver.on_head(head); },
        [&](std::string_view piece) { return receiver.on_body(piece); });
    return receiver.finish(outcome);
}

std::expected<std::array<unsigned char, 32>, platform::OsError> sha256_of_file(const fs::path& path)
{
    // A failed open reports the errno left by fopen.
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::unexpected(platform::OsError { errno });
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A context that cannot be made or started is reported as ENOMEM.
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(platform::OsError { ENOMEM });
    std::vector<char> buffer(65536);
    for (;;) {
        std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (count > 0)
            EVP_DigestUpdate(digest.get(), buffer.data(), count);
        // A short read means end of file or an error, and ferror tells which. An empty file reads
        // 0 bytes and gives the digest of no data.
        if (count < buffer.size()) {
            if (std::ferror(file.get()))
                return std::unexpected(platform::OsError { errno ? errno : EIO });
            break;
        }
    }
    std::array<unsigned char, 32> result {};
    unsigned int length = 0;
    // SHA-256 fills all 32 bytes; the length written and the return value are not checked.
    EVP_DigestFinal_ex(digest.get(), result.data(), &length);
    return result;
}

}  // namespace skyloft::install::internal
