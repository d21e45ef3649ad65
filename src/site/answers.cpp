/*
 * Reads the site's JSON answers into records, and writes the records the front end receives back
 * out as JSON. Each record has a field table, an array that read_record walks to read a parsed
 * value and write_record walks to build the front-end form. A record that is both read and written
 * uses one table for both, so its two sets of keys stay paired. The public readers take a whole
 * answer body through read_from_text with the record's reader. Nested records and lists go through
 * read_optional and read_list with the inner record's reader.
 */
#include "site/answers.h"

#include <array>

#include "site/internal/strict_reader.h"

namespace skyloft::site {

namespace {

using namespace internal;

// The records the site answers and the front end receives: each table reads the site's keys
// and writes the front end's.

std::span<const Field<Quota>> quota_fields()
{
    // Built on the first call as a function-local static, which the language initialises only once
    // even across threads, and shared by read_quota and quota_json. In each entry the first key is
    // the site's and the second the front end's, so "reset_at" is read under that name and written
    // as "resetAt".
    static const std::array<Field<Quota>, 4> fields = {
        field("limit", "limit", &Quota::limit, as_opt_u64),
        field("used", "used", &Quota::used, as_opt_u64),
        field("remaining", "remaining", &Quota::remaining, as_opt_u64),
        field("reset_at", "resetAt", &Quota::reset_at, as_opt_text),
    };
    return fields;
}

Read<Quota> read_quota(const Value& value, ReadContext& context)
{
    return read_record<Quota>(value, context, "Quota", quota_fields());
}

std::span<const Field<User>> user_fields()
{
    // download_quota is read through read_optional with read_quota, and quota_json is passed in
    // for that field, so user_json writes the nested quota with the same table that read it.
    static const std::array<Field<User>, 7> fields = {
        field("user_id", "userId", &User::user_id, as_u64, true),
        field("username", "username", &User::username, as_text, true),
        field("avatar", "avatar", &User::avatar, as_opt_text),
        field("cover", "cover", &User::cover, as_opt_text),
        field("profile_url", "profileUrl", &User::profile_url, as_opt_text),
        field("premium", "premium", &User::premium, as_opt_bool),
        field("download_quota", "downloadQuota", &User::download_quota,
            [](const Value& v, ReadContext& c) { return read_optional<Quota>(v, c, read_quota); }, false, quota_json),
    };
    return fields;
}

Read<User> read_user(const Value& value, ReadContext& context)
{
    return read_record<User>(value, context, "User", user_fields());
}

Read<MeResponse> read_me(const Value& value, ReadContext& context)
{
    // Tables with a single key belong to records that are only read here, so they carry just the
    // site's key. This answer's one field is the user, found under "user" and read with read_user.
    static const std::array<Field<MeResponse>, 1> fields = {
        field("user", &MeResponse::user, read_user, true),
    };
    return read_record<MeResponse>(value, context, "MeResponse", fields);
}

std::span<const Field<RateLimit>> rate_limit_fields()
{
    static const std::array<Field<RateLimit>, 3> fields = {
        field("limit", "limit", &RateLimit::limit, as_opt_u64),
        field("remaining", "remaining", &RateLimit::remaining, as_opt_u64),
        field("reset_at", "resetAt", &RateLimit::reset_at, as_opt_text),
    };
    return fields;
}

Read<RateLimit> read_rate_limit(const Value& value, ReadContext& context)
{
    return read_record<RateLimit>(value, context, "RateLimit", rate_limit_fields());
}

Read<DownloadTicket> read_ticket(const Value& value, ReadContext& context)
{
    // rate_limit is read with read_rate_limit, whose table rate_limit_json also uses; an
    // InstallResult's rate limit is written from that same table.
    static const std::array<Field<DownloadTicket>, 5> fields = {
        field("url", &DownloadTicket::url, as_text, true),
        field("version", &DownloadTicket::version, as_opt_text),
        field("format", &DownloadTicket::format, as_opt_text),
        field("premium", &DownloadTicket::premium, as_bool),
        field("rate_limit", &DownloadTicket::rate_limit, [](const Value& v, ReadContext& c) { return read_optional<RateLimit>(v, c, read_rate_limit); }),
    };
    return read_record<DownloadTicket>(value, context, "DownloadTicket", fields);
}

std::span<const Field<ChangelogEntry>> changelog_entry_fields()
{
    static const std::array<Field<ChangelogEntry>, 3> fields = {
        field("version", "version", &ChangelogEntry::version, as_text),
        field("date", "date", &ChangelogEntry::date, as_text),
        field("content", "content", &ChangelogEntry::content, as_text),
    };
    return fields;
}

Read<ChangelogEntry> read_changelog_entry(const Value& value, ReadContext& context)
{
    return read_record<ChangelogEntry>(value, context, "ChangelogEntry", changelog_entry_fields());
}

Read<Changelog> read_changelog(const Value& value, ReadContext& context)
{
    // entries is read as a list, each element by read_changelog_entry, and changelog_entry_json
    // later writes each entry from that entry table.
    static const std::array<Field<Changelog>, 1> fields = {
        field("entries", &Changelog::entries, [](const Value& v, ReadContext& c) { return read_list<ChangelogEntry>(v, c, read_changelog_entry); }),
    };
    return read_record<Changelog>(value, context, "Changelog", fields);
}

Read<ChangeAnswer> read_change(const Value& value, ReadContext& context)
{
    static const std::array<Field<ChangeAnswer>, 1> fields = {
        field("version", &ChangeAnswer::version, as_opt_text),
    };
    return read_record<ChangeAnswer>(value, context, "ChangeAnswer", fields);
}

Read<ErrorBody> read_error(const Value& value, ReadContext& context)
{
    // Every key of the failure answer goes through an as_opt_ reader, like the other optional
    // fields in these tables.
    static const std::array<Field<ErrorBody>, 3> fields = {
        field("error", &ErrorBody::error, as_opt_text),
        field("retry_after", &ErrorBody::retry_after, as_opt_u64),
        field("reset_at", &ErrorBody::reset_at, as_opt_text),
    };
    return read_record<ErrorBody>(value, context, "ErrorBody", fields);
}

}  // namespace

Result<MeResponse> read_me_response(std::string_view body)
{
    return read_from_text<MeResponse>(body, read_me);
}

Result<DownloadTicket> read_download_ticket(std::string_view body)
{
    return read_from_text<DownloadTicket>(body, read_ticket);
}

Result<ChangeAnswer> read_change_answer(std::string_view body)
{
    return read_from_text<ChangeAnswer>(body, read_change);
}

Result<ErrorBody> read_error_body(std::string_view body)
{
    return read_from_text<ErrorBody>(body, read_error);
}

Result<AddonAnswer> read_addon_answer(std::string_view body, const AddressPrefixes& prefixes)
{
    // Not static, unlike the other tables: the author reader captures this call's prefixes by
    // reference, so the table is built again for each body. That reader ignores the ReadContext
    // and reads through read_optional_creator with those prefixes.
    const std::array<Field<AddonAnswer>, 8> fields = {
        field("id", &AddonAnswer::id, as_u64, true),
        field("title", &AddonAnswer::title, as_text),
        field("version", &AddonAnswer::version, as_opt_text),
        field("link", &AddonAnswer::link, as_opt_text),
        field("auto_install", &AddonAnswer::auto_install, as_opt_bool),
        field("author", &AddonAnswer::author,
            [&prefixes](const Value& v, ReadContext&) -> Read<std::optional<Creator>> { return read_optional_creator(v, prefixes); }),
        field("is_payware", &AddonAnswer::is_payware, as_bool),
        field("changelog", &AddonAnswer::changelog, [](const Value& v, ReadContext& c) { return read_optional<Changelog>(v, c, read_changelog); }),
    };
    // The std::function holds the local table by reference, which holds only because
    // read_from_text is done with it before this function returns.
    std::function<Read<AddonAnswer>(const Value&, ReadContext&)> reader = [&fields](const Value& v, ReadContext& c) {
        return read_record<AddonAnswer>(v, c, "AddonAnswer", fields);
    };
    return read_from_text<AddonAnswer>(body, reader);
}

json::Value quota_json(const Quota& quota)
{
    return write_record(quota, quota_fields());
}

json::Value user_json(const User& user)
{
    return write_record(user, user_fields());
}

json::Value rate_limit_json(const RateLimit& rate_limit)
{
    return write_record(rate_limit, rate_limit_fields());
}

json::Value changelog_entry_json(const ChangelogEntry& entry)
{
    return write_record(entry, changelog_entry_fields());
}

json::Value install_result_json(const InstallResult& result)
{
    json::Value out = json::Value::object();
    out["addonId"] = result.addon_id;
    out["itemId"] = result.item_id;
    out["folders"] = strings_json(result.folders);
    out["version"] = result.version;
    // Always five keys: rateLimit is written as null, not left out, when the install had no rate
    // limit.
    out["rateLimit"] = result.rate_limit ? rate_limit_json(*result.rate_limit) : json::Value(nullptr);
    return out;
}

json::Value addon_details_json(const AddonDetails& details)
{
    json::Value out = json::Value::object();
    out["id"] = details.id;
    out["title"] = details.title;
    // Missing optional values become null through or_null, and a missing author becomes null, so
    // every key is present.
    out["version"] = json::or_null(details.version);
    out["link"] = json::or_null(details.link);
    out["autoInstall"] = json::or_null(details.auto_install);
    out["author"] = details.author ? creator_json(*details.author) : json::Value(nullptr);
    // The changelog is always an array, empty when the details have no entries.
    json::Value changelog = json::Value::array();
    for (const auto& entry : details.changelog)
        changelog.push_back(changelog_entry_json(entry));
    out["changelog"] = std::move(changelog);
    return out;
}

AddonDetails addon_details_of(AddonAnswer answer)
{
    // Takes the answer by value and moves its strings out. is_payware is not carried over, so the
    // payware rule must be applied to the answer before this call, and a missing changelog leaves
    // the list empty.
    AddonDetails details;
    details.id = answer.id;
    details.title = std::move(answer.title);
    details.version = std::move(answer.version);
    details.link = std::move(answer.link);
    details.auto_install = answer.auto_install;
    details.author = std::move(answer.author);
    if (answer.changelog)
        details.changelog = std::move(answer.changelog->entries);
    return details;
}

}  // namespace skyloft::site
