/*
 * Fetches a job's archive over HTTPS and checks it. download_archive deletes any leftover file,
 * then runs up to DOWNLOAD_ATTEMPTS attempts, reporting progress and waiting on the job's clock
 * before each one after the first. Each attempt (run_attempt) follows redirects itself, passing
 * every address through download_address_allowed before request_once is called with it, and sorts
 * the answered status into a failure, a retry or another redirect. AttemptState lives across all
 * attempts and carries whether a resume is allowed, so resume_offset and the Range request depend
 * on what earlier answers said. A completed transfer ends in check_download's size and SHA-256
 * tests.
 */
#include "install/download.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "common/text.h"
#include "install/internal/concat.h"
#include "install/internal/download_request.h"
#include "install/internal/work_entry.h"
#include "log/log.h"

namespace skyloft::install {

namespace internal {

namespace {

// The current URL's scheme and authority: everything before the first "/" after "://".
std::string scheme_and_authority(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    auto path = url.find('/', scheme_end + 3);
    return std::string(url.substr(0, path));
}

}  // namespace

std::string next_address(std::string_view current, std::string_view location)
{
    if (location.starts_with('/') && !location.starts_with("//"))
        return scheme_and_authority(current) + std::string(location);
    return std::string(location);
}

}  // namespace internal

namespace {

namespace fs = std::filesystem;
using internal::AttemptState;
using internal::RequestEnd;

// Limit, in characters, on the refusal body copied into the WARN log line.
constexpr std::size_t LOGGED_BODY_CHARACTERS = 300;

bool is_redirect(int status)
{
    // Only these five statuses are followed; any other 3xx is handled like a normal answer by the
    // Receiver.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string refused_host_text(std::string_view url)
{
    auto host = https_host(url);
    return internal::concat("the download link points to ", host ? *host : std::string("an address that is not https"), ", which is not Skyloft");
}

// Waits before attempt n on the job's clock, looking at the cancel flag between sleeps.
std::expected<void, JobError> wait_before(int attempt, const JobContext& context)
{
    // Attempt 2 waits 2 s, attempt 3 waits 4 s and attempt 4 waits 6 s. The cancel flag is checked
    // before every 100 ms sleep, so a cancel is noticed within about one sleep.
    auto deadline = context.clock.monotonic_now() + std::chrono::seconds(2 * (attempt - 1));
    while (context.clock.monotonic_now() < deadline) {
        if (context.cancel.load(std::memory_order_relaxed))
            return std::unexpected(JobError::cancelled());
        context.clock.sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

std::uint64_t resume_offset(const AttemptState& state, const fs::path& file)
{
    // With resume off the offset is 0, so no Range header is sent and the Receiver replaces the
    // file. A file whose size cannot be read (for example, one that is missing) also gives 0.
    if (!state.resume_allowed)
        return 0;
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

void log_refused_link(const JobContext& context, const internal::RequestResult& result, const std::string& host)
{
    // The body is logged only when it is valid UTF-8, and then stripped of control characters and
    // shortened, so it cannot split or flood the log line.
    std::string body = text::is_valid_utf8(result.error_body) ? printable_prefix(result.error_body, LOGGED_BODY_CHARACTERS) : std::string();
    write_log(LogLevel::Warn,
        internal::concat("download ", context.job.id, ": ", host, " answered ", result.status, " (server: ", result.server.value_or("?"), "): ", body));
}

// One attempt: requests, redirects and the body. Retry carries the reason in `retry_message`.
enum class AttemptEnd { Complete, Retry };

std::expected<AttemptEnd, JobError> run_attempt(const JobContext& context, AttemptState& state, int attempt, std::string& retry_message)
{
    // The offset is taken once per attempt; every redirect within the attempt asks for the same
    // range.
    std::uint64_t offset = resume_offset(state, context.download_file);
    std::string url = context.job.url;
    int redirects = 0;
    for (;;) {
        // Checked at the top of the loop, so the first address and every redirect target must pass
        // the host rule before any request reaches them.
        if (!download_address_allowed(context.job, url))
            return std::unexpected(JobError::download_failed(refused_host_text(url)));
        auto result = TRY(internal::request_once(context, state, url, offset, attempt));
        switch (result.end) {
        case RequestEnd::Complete: return AttemptEnd::Complete;
        case RequestEnd::Retry: retry_message = result.message; return AttemptEnd::Retry;
        case RequestEnd::Answered: break;
        }
        int status = result.status;
        if (is_redirect(status)) {
            // The counter is raised before the test, so five redirects are followed and the sixth
            // fails. A redirect without a Location fails at once.
            if (!result.location || ++redirects >= DOWNLOAD_REDIRECTS + 1)
                return std::unexpected(JobError::download_failed("the server kept redirecting"));
            url = internal::next_address(url, *result.location);
            continue;
        }
        // The Receiver kept up to 64 KiB of the body for these two statuses only; it goes into the
        // log, not into the user's message.
        if (status == 401 || status == 403) {
            auto host = https_host(url);
            std::string host_text = host ? *host : "not an https address";
            log_refused_link(context, result, host_text);
            return std::unexpected(JobError::download_failed(internal::concat("the file server (", host_text,
                ") refused the download link with status ", status, ". Your account was accepted; the link itself was turned down")));
        }
        if (status == 404)
            return std::unexpected(JobError::download_failed("the file was not found on the server"));
        // Timeouts, rate limiting and server errors are retried without changing the resume state.
        if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
            retry_message = internal::concat("the server answered with status ", status);
            return AttemptEnd::Retry;
        }
        // The range was not satisfiable: with resume turned off, the next attempt's offset is 0
        // and the file is downloaded again from the start.
        if (status == 416) {
            state.resume_allowed = false;
            retry_message = "the server rejected the resume request";
            return AttemptEnd::Retry;
        }
        // Any other answered status, for example 400 or 410, fails the download without a retry.
        return std::unexpected(JobError::download_failed(internal::concat("the server answered with status ", status)));
    }
}

std::expected<void, JobError> check_download(const JobContext& context)
{
    // The download folder is looked at again before the file is read by its path.
    if (auto checked = internal::check_work_entry(context.download_file); !checked)
        return std::unexpected(job_error_from(checked.error()));
    // The size is tested only when the site announced one; the Receiver has already stopped any
    // body that grew larger than that.
    if (context.job.expected_bytes) {
        std::error_code ec;
        auto size = fs::file_size(context.download_file, ec);
        if (ec)
            return std::unexpected(job_error_from_io(ec));
        if (size != *context.job.expected_bytes)
            return std::unexpected(JobError::size_mismatch(*context.job.expected_bytes, size));
    }
    if (!context.job.expected_sha256)
        return {};
    // Surrounding white space is trimmed, and an empty or blank checksum skips the test. The
    // comparison ignores ASCII case, so an upper-case announced digest matches the lower-case hex.
    std::string_view expected = text::trim_white_space(*context.job.expected_sha256);
    if (expected.empty())
        return {};
    context.progress(InstallProgress { context.job.id, PHASE_VERIFYING, 0, std::nullopt, 1 });
    auto digest = internal::sha256_of_file(context.download_file);
    if (!digest)
        return std::unexpected(job_error_from_io(digest.error()));
    if (!text::equal_ignoring_ascii_case(hex_lower(*digest), expected))
        return std::unexpected(JobError::checksum_mismatch());
    return {};
}

}  // namespace

std::optional<std::string> https_host(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos)
        return std::nullopt;
    auto colon = authority.rfind(':');
    // The text after the last ":" is cut only when it is all digits or empty ("host:" becomes
    // "host"). A bracketed address such as "[::1]" keeps its brackets and is rejected by the
    // character test.
    if (colon != std::string_view::npos && authority.find_first_not_of("0123456789", colon + 1) == std::string_view::npos)
        authority = authority.substr(0, colon);
    if (authority.empty())
        return std::nullopt;
    std::string host;
    for (char c : authority) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed)
            return std::nullopt;
        host.push_back(text::ascii_lower(c));
    }
    return host;
}

// n counts kept code points: dropped control characters do not count toward it, and a multi-byte
// character counts once.
std::string printable_prefix(std::string_view raw, std::size_t n)
{
    std::string valid = text::decode_utf8_lossy(raw);
    std::string result;
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < valid.size() && kept < n) {
        char32_t code_point = 0;
        std::size_t length = 1;
        // Fallback for a failed decode or a zero length: one byte is taken as the code point, so
        // the loop always advances.
        if (!text::decode_utf8_at(valid, at, &code_point, &length) || length == 0) {
            length = 1;
            code_point = static_cast<unsigned char>(valid[at]);
        }
        // C0 controls, DEL and C1 controls.
        bool control = code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F);
        if (!control) {
            result.append(valid, at, length);
            ++kept;
        }
        at += length;
    }
    return result;
}

// Three independent rules in order; any one that passes allows the address.
bool download_address_allowed(const InstallJob& job, std::string_view url)
{
    auto host = https_host(url);
    if (host) {
        for (const auto& allowed : job.allowed_hosts) {
            if (text::equal_ignoring_ascii_case(*host, allowed))
                return true;
        }
    }
    if (job.site_origin) {
        std::string_view origin = *job.site_origin;
        while (origin.ends_with('/'))
            origin.remove_suffix(1);
        // An origin that is not https would let a download travel in clear.
        if (origin.starts_with("https://") && url.size() > origin.size() && url.starts_with(origin) && url[origin.size()] == '/')
            return true;
    }
    if (host && !job.site_host.empty()) {
        std::string site_host;
        for (char c : job.site_host)
            site_host.push_back(text::ascii_lower(c));
        // The "." boundary keeps "notsite.example" from counting as a sub-domain of
        // "site.example". Only the site host is lower-cased here; https_host already lower-cased
        // the address's host.
        if (*host == site_host || host->ends_with("." + site_host))
            return true;
    }
    return false;
}

std::expected<void, JobError> download_archive(const JobContext& context)
{
    // The first attempt never resumes a file left by an earlier job.
    if (auto removed = internal::remove_work_entry(context.download_file); !removed)
        return std::unexpected(job_error_from(removed.error()));

    AttemptState state;
    std::string last_message;
    for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS; ++attempt) {
        if (attempt > 1) {
            // Said at once, so that the user sees the retry while the job waits for it.
            context.progress(InstallProgress { context.job.id, PHASE_DOWNLOADING, resume_offset(state, context.download_file), std::nullopt,
                static_cast<std::uint32_t>(attempt) });
            TRY(wait_before(attempt, context));
        }
        auto end = TRY(run_attempt(context, state, attempt, last_message));
        if (end == AttemptEnd::Complete)
            return check_download(context);
    }
    // Reached only when every attempt ended in a retry; the reason shown is the last attempt's.
    return std::unexpected(JobError::download_failed(last_message));
}

}  // namespace skyloft::install
