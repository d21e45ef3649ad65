/*
 * Carries every exchange with the site's JSON API. send_request checks the token and the https
 * address, then runs one exchange per hop, following redirects itself until an answer that is not
 * a redirect, or a failure. exchange collects the body under the size limit and sorts transfer
 * failures into Unreachable or Unexpected. error_of_answer turns an answer of 400 or more into a
 * SiteError. The operations at the end each pass a reader to request_record, which calls
 * send_request and reads the body it hands back.
 */
#include "site/request.h"

#include <chrono>

#include "common/text.h"
#include "log/log.h"
#include "platform/credential_store.h"
#include "platform/http.h"

namespace skyloft::site {

namespace http = platform::http;

namespace {

constexpr std::size_t MAX_TOKEN_BYTES = 512;

// 300 and 304 are not counted, so such an answer, being below 400, has its body handed back as the
// result.
bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Answer {
    http::ResponseHead head;
    std::string body;
};

// A failure while the body was being read, after the head had arrived.
struct BodyFailure {
    http::ResponseHead head;
    std::string text;
};

std::string too_large_text()
{
    return "the answer is larger than " + std::to_string(MAX_ANSWER_BYTES / (1024 * 1024)) + " MiB";
}

// The library's own account of a failed exchange goes to the log; the user is told the failure
// in plain words.
void log_transfer_failure(const http::Request& request, const http::TransferError& error)
{
    // A cancel is reported by the caller that owns the flag, so it is not logged here.
    if (error.failure == http::TransferFailure::Cancelled)
        return;
    write_log(LogLevel::Warn, "request " + request.url + ": " + error.text + " (curl error " + std::to_string(error.native_code) + ")");
}

// A failure while the body was read: one of the network counts as the site not being reached.
SiteError body_failure(const http::TransferError& error)
{
    // Cancelled maps to Unreachable too, giving the "the request was cancelled" wording that
    // send_request promises.
    switch (error.failure) {
    case http::TransferFailure::TimedOut:
    case http::TransferFailure::ConnectionLost:
    case http::TransferFailure::Cancelled: return SiteError { Unreachable { std::string(http::plain_words(error.failure)) } };
    default: return SiteError { Unexpected { "its answer could not be read" } };
    }
}

// One hop: one HTTP exchange without following anything.
std::expected<Answer, SiteError> exchange(const http::Request& request, bool* body_failed)
{
    Answer answer;
    bool too_large = false;
    auto on_body = [&](std::string_view piece) {
        // The check comes before the append, so the body never exceeds MAX_ANSWER_BYTES: with 10
        // bytes of room left, a 20-byte piece is dropped whole and the transfer is stopped.
        if (answer.body.size() + piece.size() > MAX_ANSWER_BYTES) {
            too_large = true;
            return http::Flow::Stop;
        }
        answer.body.append(piece);
        return http::Flow::Continue;
    };
    auto done = http::perform(request, {}, on_body);
    if (done) {
        answer.head = std::move(*done);
        return answer;
    }
    const auto& error = done.error();
    // Checked first: the stop that on_body asked for ends the transfer as a failure, and that
    // failure is neither logged nor counted as the network's.
    if (too_large)
        return std::unexpected(SiteError { Unexpected { too_large_text() } });
    log_transfer_failure(request, error);
    // Without a head there is no status to judge by, so the failure counts as the network's.
    if (!error.head_received)
        return std::unexpected(SiteError { Unreachable { std::string(http::plain_words(error.failure)) } });
    // The head came, the body did not: an error answer still counts by its status (its body is
    // then unreadable); any other answer cannot be read.
    *body_failed = true;
    answer.head = error.head;
    // A cancel never becomes an error answer, so it still ends as Unreachable. For a status of 400
    // or more the partial body is dropped, and error_of_answer then works from an empty body.
    if (answer.head.status >= 400 && error.failure != http::TransferFailure::Cancelled) {
        answer.body.clear();
        return answer;
    }
    return std::unexpected(body_failure(error));
}

std::string redirect_refusal(const std::string& location)
{
    (void)location;  // not echoed: it may carry a ticket's query
    return "a redirect to an address that is not https was refused";
}

}  // namespace

// Accepts only printable ASCII other than space; a byte of 0x80 or above fails one of the two
// bounds whether char is signed or not, as do a space and any control character.
bool is_well_formed_token(std::string_view token)
{
    if (token.empty() || token.size() > MAX_TOKEN_BYTES)
        return false;
    for (char c : token) {
        if (c < '!' || c > '~')
            return false;
    }
    return true;
}

std::optional<std::uint64_t> retry_after_number(std::string_view header_value)
{
    // Only one leading "+" is dropped, after trimming, so "+" alone is empty and refused; "-5" or
    // an HTTP date is refused at its first character that is not a digit.
    auto value = text::trim_white_space(header_value);
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Refuses the digit that would overflow: "18446744073709551615" is accepted, while
        // "18446744073709551616" fails at its last digit, since 1844674407370955161 exceeds
        // (UINT64_MAX - 6) / 10.
        if (number > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// A body that cannot be read as an error body leaves every field at its default, so the message
// falls back to, for example, "status 502".
SiteError error_of_answer(int status, std::optional<std::string_view> retry_after_header, std::string_view body)
{
    std::optional<std::uint64_t> header_number;
    if (retry_after_header)
        header_number = retry_after_number(*retry_after_header);
    ErrorBody error_body;
    if (auto read = read_error_body(body))
        error_body = std::move(*read);
    std::string message = error_body.error ? *error_body.error : "status " + std::to_string(status);
    switch (status) {
    case 401: return SiteError { Unauthorized {} };
    case 403: return SiteError { Forbidden { std::move(message) } };
    case 404: return SiteError { NotFound {} };
    // The body's retry_after wins; the header's number counts only when the body gives none.
    case 429: return SiteError { RateLimited { error_body.retry_after ? error_body.retry_after : header_number, std::move(error_body.reset_at) } };
    default: return SiteError { Unexpected { std::move(message) } };
    }
}

std::expected<std::string, SiteError> send_request(const SiteConfig& config, Method method, const std::string& url,
    const std::string& token, const std::string& body, const std::atomic<bool>* cancel)
{
    // Checked before anything is sent, so a malformed token is never sent and the call ends as
    // Unauthorized.
    if (!is_well_formed_token(token))
        return std::unexpected(SiteError { Unauthorized {} });
    auto first_origin = http::origin_of(url);
    if (!first_origin || first_origin->scheme != "https")
        return std::unexpected(SiteError { Unreachable { "the address is not an https address" } });

    // The Wipe guard clears this text on every return below, early failures included.
    std::string authorization = "Bearer " + token;
    struct Wipe {
        std::string& text;
        ~Wipe() { platform::wipe_secret(text); }
    } wipe_authorization { authorization };

    auto start = std::chrono::steady_clock::now();
    std::string current = url;
    bool post = method == Method::Post;
    for (int hop = 0;; ++hop) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Each hop's total_timeout is the time left, not the configured total, so all hops
        // together stay within request_deadline, and no hop starts once that time is spent.
        auto left = config.request_deadline - elapsed;
        if (left <= std::chrono::milliseconds(0))
            return std::unexpected(SiteError { Unreachable { std::string(http::plain_words(http::TransferFailure::TimedOut)) } });

        http::Request request;
        request.method = post ? "POST" : "GET";
        request.url = current;
        request.user_agent = config.user_agent();
        request.extra_ca_file = config.extra_ca_file;
        request.connect_timeout = config.connect_timeout;
        request.total_timeout = left;
        request.decoding = http::Decoding::Gzip;
        request.cancel = cancel;
        // Only the request the caller made carries the token: a redirect, even one that stays on
        // the site's origin, may lead anywhere the server's routing (or a planted rule) says.
        if (hop == 0)
            request.headers.push_back({ "Authorization", authorization });
        request.headers.push_back({ "Accept", "application/json" });
        if (post) {
            request.headers.push_back({ "Content-Type", "application/json" });
            request.body = body;
        }
        bool body_failed = false;
        auto answer = exchange(request, &body_failed);
        // Wiped right after the exchange, because the first hop's Authorization header holds a
        // copy of the token.
        for (auto& header : request.headers)
            platform::wipe_secret(header.value);
        if (!answer)
            return std::unexpected(std::move(answer.error()));
        int status = answer->head.status;
        auto location = answer->head.header("Location");
        // A redirect without a Location header is not followed; being below 400, its body is
        // handed back.
        if (is_redirect(status) && location && !body_failed) {
            // hop counts from 0, so with MAX_REDIRECTS of N the redirects answered at hops 0 to
            // N-1 are followed and the one at hop N is refused.
            if (hop >= MAX_REDIRECTS)
                return std::unexpected(SiteError { Unreachable { "too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")" } });
            auto next = http::resolve_url(current, *location);
            auto next_origin = next ? http::origin_of(*next) : std::nullopt;
            if (!next || !next_origin)
                return std::unexpected(SiteError { Unreachable { "a redirect to an invalid address was refused" } });
            if (next_origin->scheme != "https")
                return std::unexpected(SiteError { Unreachable { redirect_refusal(*next) } });
            // As browsers do: 303, and 301/302 after a POST, continue as a GET without body.
            if (status == 303 || ((status == 301 || status == 302) && post))
                post = false;
            // Once post is cleared it stays cleared: a 307 after a 303 goes on as a GET. A
            // relative Location is resolved against the current address, not the first one.
            current = std::move(*next);
            continue;
        }
        if (status >= 400)
            return std::unexpected(error_of_answer(status, answer->head.header("Retry-After"), answer->body));
        return std::move(answer->body);
    }
}

// Each prefix ends in "/", so when it is matched as a text prefix it covers only addresses under
// that origin, not a longer host name that starts with the same text.
AddressPrefixes address_prefixes(const SiteConfig& config)
{
    return { config.site_origin + "/", config.image_origin + "/" };
}

std::expected<User, SiteError> get_me(const SiteConfig& config, const std::string& token)
{
    auto me = request_record<MeResponse>(config, Method::Get, config.api_base() + "/user/me", token, {}, read_me_response);
    if (!me)
        return std::expected<User, SiteError>(std::unexpect, std::move(me.error()));
    return std::move(me->user);
}

std::expected<json::Value, SiteError> get_json(const SiteConfig& config, const std::string& url, const std::string& token)
{
    // Unlike the strict readers, this accepts two equal keys and the later one counts. A parse
    // failure is Invalid with the parser's text, which request_record prefixes with "Failed to
    // read JSON: ".
    std::function<Result<json::Value>(std::string_view)> reader = [](std::string_view text) -> Result<json::Value> {
        json::ParseOptions options;
        options.duplicate_keys = json::DuplicateKeys::LastWins;
        auto parsed = json::parse(text, options);
        if (!parsed)
            return std::unexpected(Error::invalid(parsed.error().text()));
        return std::move(*parsed);
    };
    return request_record<json::Value>(config, Method::Get, url, token, {}, reader);
}

std::expected<std::optional<std::string>, SiteError> post_file_id(
    const SiteConfig& config, const std::string& url, const std::string& token, std::uint64_t file_id)
{
    json::Value body = json::Value::object();
    body["file_id"] = file_id;
    auto answer = request_record<ChangeAnswer>(config, Method::Post, url, token, json::to_compact(body), read_change_answer);
    if (!answer)
        return std::expected<std::optional<std::string>, SiteError>(std::unexpect, std::move(answer.error()));
    return std::move(answer->version);
}

std::expected<DownloadTicket, SiteError> get_download_ticket(
    const SiteConfig& config, const std::string& url, const std::string& token, const std::atomic<bool>* cancel)
{
    // The only operation here that passes a cancel flag on to send_request.
    return request_record<DownloadTicket>(config, Method::Get, url, token, {}, read_download_ticket, cancel);
}

}  // namespace skyloft::site
