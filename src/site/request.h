#pragma once

// The one request procedure of every exchange with the site's JSON API, and the request
// operations built on it.
//
// Each call: refuses a malformed token without sending anything (Unauthorized); makes a fresh
// HTTPS client with the configuration's time-outs and trust; sends "Authorization: Bearer
// {token}" and "Accept: application/json" (and a compact JSON body for POST); follows at most
// MAX_REDIRECTS redirect answers itself, each only to an https address and without the
// Authorization header (only the first request carries it, wherever the redirect leads);
// reads at most MAX_ANSWER_BYTES of (decoded) body; maps every failure to one SiteError. The
// deadline of the configuration covers the whole call. A failure of the network (no answer, or
// a body that timed out or broke off) is Unreachable with the failure in plain words; the HTTP
// library's own account of it goes to the log at WARN. Nothing is retried or kept.
// Blocking; callable from several threads at once.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "site/answers.h"
#include "site/config.h"
#include "site/site_error.h"

namespace skyloft::site {

// 1 to 512 bytes, each from "!" to "~".
[[nodiscard]] bool is_well_formed_token(std::string_view token);

// The Retry-After number: an optional "+" and decimal digits that fit 64 bits, after trimming.
[[nodiscard]] std::optional<std::uint64_t> retry_after_number(std::string_view header_value);

// The SiteError of an answer with status 400 or more, from its Retry-After header and its body.
[[nodiscard]] SiteError error_of_answer(int status, std::optional<std::string_view> retry_after_header, std::string_view body);

enum class Method { Get, Post };

// Sends one request and, for an answer below 400, hands back its whole body. A set cancel flag
// (when given) ends the request within the HTTP layer's cancel interval, as Unreachable "the
// request was cancelled": the caller that owns the flag reports the cancel itself.
[[nodiscard]] std::expected<std::string, SiteError> send_request(const SiteConfig& config, Method method, const std::string& url,
    const std::string& token, const std::string& body = {}, const std::atomic<bool>* cancel = nullptr);

// Sends a request and reads the body of an answer below 400 with the reader; a reader failure
// becomes Unexpected "Failed to read JSON: {reader's text}".
template <class T>
[[nodiscard]] std::expected<T, SiteError> request_record(const SiteConfig& config, Method method, const std::string& url,
    const std::string& token, const std::string& body, const std::function<Result<T>(std::string_view)>& reader,
    const std::atomic<bool>* cancel = nullptr)
{
    // The errors are built in place: moving a SiteError out of a temporary std::unexpected makes
    // GCC 12 warn that the variant's string may be used uninitialized.
    auto answer = send_request(config, method, url, token, body, cancel);
    if (!answer)
        return std::expected<T, SiteError>(std::unexpect, std::move(answer.error()));
    auto read = reader(*answer);
    if (!read)
        return std::expected<T, SiteError>(std::unexpect, SiteError { Unexpected { "Failed to read JSON: " + read.error().text } });
    return std::move(*read);
}

// GET {api base}/user/me: the account.
[[nodiscard]] std::expected<User, SiteError> get_me(const SiteConfig& config, const std::string& token);
// GET url: any JSON value (of two equal keys the later counts).
[[nodiscard]] std::expected<json::Value, SiteError> get_json(const SiteConfig& config, const std::string& url, const std::string& token);
// POST url with {"file_id":id}: the answer's version, if any.
[[nodiscard]] std::expected<std::optional<std::string>, SiteError> post_file_id(
    const SiteConfig& config, const std::string& url, const std::string& token, std::uint64_t file_id);
// GET url of a download endpoint: the ticket. The cancel flag as for send_request.
[[nodiscard]] std::expected<DownloadTicket, SiteError> get_download_ticket(
    const SiteConfig& config, const std::string& url, const std::string& token, const std::atomic<bool>* cancel = nullptr);

// The address prefixes of the configuration's origins.
[[nodiscard]] AddressPrefixes address_prefixes(const SiteConfig& config);

}  // namespace skyloft::site
