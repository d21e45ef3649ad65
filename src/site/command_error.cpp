/*
 * Turns site failures and credential-store results into the CommandError the front end receives,
 * and fetches the sign-in token for the command bodies. The token helpers hand on their store's
 * answer unchanged. require_token builds on read_token and maps each of its outcomes to a
 * CommandError.
 */
#include "site/command_error.h"

namespace skyloft::site {

json::Value CommandError::to_json() const
{
    json::Value out = json::Value::object();
    out["kind"] = kind;
    out["message"] = message;
    out["resetAt"] = json::or_null(reset_at);
    out["retryAfter"] = json::or_null(retry_after);
    return out;
}

CommandError command_error_from_site(const SiteError& error)
{
    CommandError out { std::string(error.kind()), error.text(), std::nullopt, std::nullopt };
    // Only the RateLimited variant fills reset_at and retry_after. Every other kind leaves both
    // empty, so to_json writes them as null.
    if (const auto* limited = std::get_if<RateLimited>(&error.variant)) {
        out.reset_at = limited->reset_at;
        out.retry_after = limited->retry_after;
    }
    return out;
}

CommandError command_error_other(std::string message)
{
    return { "other", std::move(message), std::nullopt, std::nullopt };
}

std::unique_ptr<platform::CredentialStore> credential_entry()
{
    return platform::system_credential_store(CREDENTIAL_SERVICE, CREDENTIAL_USER);
}

Result<std::optional<std::string>> read_token(platform::CredentialStore& store)
{
    return store.read();
}

Result<> delete_token(platform::CredentialStore& store)
{
    return store.remove();
}

Result<> store_token(platform::CredentialStore& store, std::string_view token)
{
    return store.write(token);
}

std::expected<std::string, CommandError> require_token(const SiteContext& context)
{
    // No store and an empty store give the same unauthorized error, so a caller cannot tell them
    // apart; only a failed read becomes kind "other".
    if (!context.credentials)
        return std::unexpected(command_error_from_site(SiteError { Unauthorized {} }));
    auto read = read_token(*context.credentials);
    if (!read)
        return std::unexpected(command_error_other("The system keyring could not be read: " + read.error().text));
    if (!*read)
        return std::unexpected(command_error_from_site(SiteError { Unauthorized {} }));
    return std::move(**read);
}

}  // namespace skyloft::site
