#pragma once

// The account, ticket and answer records of the site: strict readers straight from an answer
// body, and the compact front-end forms of the records the front end receives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "site/creator.h"

namespace skyloft::site {

struct Quota {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> remaining;
    std::optional<std::string> reset_at;  // as the site wrote it
};

struct User {
    std::uint64_t user_id = 0;
    std::string username;
    std::optional<std::string> avatar;
    std::optional<std::string> cover;
    std::optional<std::string> profile_url;
    std::optional<bool> premium;
    std::optional<Quota> download_quota;
};

struct MeResponse {
    User user;
};

struct RateLimit {
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> remaining;
    std::optional<std::string> reset_at;
};

struct DownloadTicket {
    std::string url;
    std::optional<std::string> version;
    std::optional<std::string> format;
    bool premium = false;
    std::optional<RateLimit> rate_limit;
};

struct ChangelogEntry {
    std::string version;
    std::string date;
    std::string content;
};

struct Changelog {
    std::vector<ChangelogEntry> entries;
};

struct AddonAnswer {
    std::uint64_t id = 0;
    std::string title;
    std::optional<std::string> version;
    std::optional<std::string> link;
    std::optional<bool> auto_install;
    std::optional<Creator> author;
    bool is_payware = false;
    std::optional<Changelog> changelog;
};

struct ChangeAnswer {
    std::optional<std::string> version;
};

struct ErrorBody {
    std::optional<std::string> error;
    std::optional<std::uint64_t> retry_after;
    std::optional<std::string> reset_at;
};

// The answer of a successful install, built by the install body.
struct InstallResult {
    std::uint64_t addon_id = 0;
    std::uint64_t item_id = 0;  // 0 for a store purchase
    std::vector<std::string> folders;
    std::string version;
    std::optional<RateLimit> rate_limit;
};

// The answer of "fetch_addon", built from an AddonAnswer.
struct AddonDetails {
    std::uint64_t id = 0;
    std::string title;
    std::optional<std::string> version;
    std::optional<std::string> link;
    std::optional<bool> auto_install;
    std::optional<Creator> author;
    std::vector<ChangelogEntry> changelog;
};

// Readers of one answer body: white space may surround the value, nothing else may follow it.
// Failure (Invalid): "{message} at line L column C" (the caller adds "Failed to read JSON: ").
[[nodiscard]] Result<MeResponse> read_me_response(std::string_view body);
[[nodiscard]] Result<DownloadTicket> read_download_ticket(std::string_view body);
[[nodiscard]] Result<ChangeAnswer> read_change_answer(std::string_view body);
[[nodiscard]] Result<AddonAnswer> read_addon_answer(std::string_view body, const AddressPrefixes& prefixes);
[[nodiscard]] Result<ErrorBody> read_error_body(std::string_view body);

// Front-end forms.
[[nodiscard]] json::Value quota_json(const Quota& quota);
[[nodiscard]] json::Value user_json(const User& user);
[[nodiscard]] json::Value rate_limit_json(const RateLimit& rate_limit);
[[nodiscard]] json::Value changelog_entry_json(const ChangelogEntry& entry);
[[nodiscard]] json::Value install_result_json(const InstallResult& result);
[[nodiscard]] json::Value addon_details_json(const AddonDetails& details);

// The add-on details of an answer (after the payware rule): its changelog's entries, or none.
[[nodiscard]] AddonDetails addon_details_of(AddonAnswer answer);

}  // namespace skyloft::site
