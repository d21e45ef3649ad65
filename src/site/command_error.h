#pragma once

// The structured failure of the site and install commands as the front end receives it, the
// conversions that build it, and the sign-in token's way in and out of the credential store.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "platform/credential_store.h"
#include "site/config.h"
#include "site/site_error.h"

namespace skyloft::site {

struct CommandError {
    // "unauthorized", "forbidden", "not_found", "rate_limited", "network", "other", "format",
    // "store_limit" or "cancelled".
    std::string kind;
    std::string message;
    std::optional<std::string> reset_at;        // only for "rate_limited"
    std::optional<std::uint64_t> retry_after;   // only for "rate_limited"

    // {"kind","message","resetAt","retryAfter"}: always these four keys, in this order.
    [[nodiscard]] json::Value to_json() const;
};

// Kind and message by the site error's variant; the rate-limit values only for RateLimited.
[[nodiscard]] CommandError command_error_from_site(const SiteError& error);

// Kind "other" with the given text (a file-system error, a folder refusal, a failure text the
// site bodies build themselves).
[[nodiscard]] CommandError command_error_other(std::string message);

// The system keyring entry of the sign-in token (service "Skyloft Manager", user
// "user-token"). Opening it makes no call.
[[nodiscard]] std::unique_ptr<platform::CredentialStore> credential_entry();

// The stored sign-in token: none when nothing is stored. A store failure is System, with the
// store's text and code. Blocking.
[[nodiscard]] Result<std::optional<std::string>> read_token(platform::CredentialStore& store);

// Removes the stored token; nothing stored counts as done. Fails as read_token does.
[[nodiscard]] Result<> delete_token(platform::CredentialStore& store);

// Stores the token, replacing a stored one. Fails as read_token does.
[[nodiscard]] Result<> store_token(platform::CredentialStore& store, std::string_view token);

// The stored token, unchanged and unchecked, or: kind "other" with "The system keyring could not
// be read: {}" when the store fails; kind "unauthorized" when no token is stored. Sends nothing
// and logs nothing. A context without a store behaves as an empty store.
[[nodiscard]] std::expected<std::string, CommandError> require_token(const SiteContext& context);

}  // namespace skyloft::site
