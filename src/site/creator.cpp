/*
 * Turns loosely typed site JSON into creators and donation links, keeping what is usable and
 * giving none rather than an error. The value rules check one parsed value each, and the field
 * tables tie each JSON key to a record member and its rule for read_lenient. The readers then fill
 * in defaults the tables cannot express: a provider's label, or a name taken from the username.
 * The same donation table also drives writing, and creator_json gets its table from
 * creator_fields.
 */
#include "site/creator.h"

#include <array>
#include <span>

#include "common/text.h"
#include "site/internal/tolerant_fields.h"

namespace skyloft::site {

namespace {

constexpr std::size_t MAX_ADDRESS_BYTES = 2000;

bool is_control(char32_t c)
{
    // The argument is a decoded code point: C0 controls 0 to 0x1F, DEL 0x7F and the C1 controls
    // 0x80 to 0x9F, so U+0085 is caught but a UTF-8 lead byte is not.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::optional<std::string> text_rule(const json::Value* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    // A string of only white space counts as absent, the same as a missing key.
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::uint64_t> count_rule(const json::Value* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    // A parsed number is signed only when it was written with a minus sign, so a signed zero
    // is "-0" and not a count; a positive signed value can only come from a value built in code.
    if (value->is_number_integer() && value->get<std::int64_t>() > 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

bool flag_rule(const json::Value* value)
{
    // Only a JSON true gives true; the string "true", the number 1 and a missing key all give
    // false, so false and absent look the same.
    return value && value->is_boolean() && value->get<bool>();
}

std::vector<std::string> strings_rule(const json::Value* value)
{
    std::vector<std::string> out;
    // Anything but an array gives an empty list; non-string elements are dropped and the rest keep
    // their order.
    if (!value || !value->is_array())
        return out;
    for (const auto& element : *value) {
        if (element.is_string())
            out.push_back(element.get<std::string>());
    }
    return out;
}

std::optional<std::string> checked_url(const json::Value* value, std::string_view prefix)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    // The limit is checked after trimming, so white space around the address does not count toward
    // the 2000 bytes.
    if (trimmed.size() > MAX_ADDRESS_BYTES)
        return std::nullopt;
    for (std::size_t i = 0; i < trimmed.size();) {
        char32_t c = 0;
        std::size_t length = 0;
        // Invalid UTF-8 anywhere refuses the whole address; length moves i past the whole code
        // point.
        if (!text::decode_utf8_at(trimmed, i, &c, &length))
            return std::nullopt;
        if (text::is_white_space(c) || is_control(c))
            return std::nullopt;
        i += length;
    }
    if (!trimmed.starts_with(prefix) || trimmed.size() <= prefix.size())
        return std::nullopt;
    return std::string(trimmed);
}

namespace {

using json::Value;
using namespace json::record;
using internal::address_on;
using internal::list_by;

// The providers of donation links, lower-cased, and the label a link without one is given.
std::optional<std::string> default_label(std::string_view provider)
{
    if (provider == "paypal")
        return "PayPal";
    if (provider == "patreon")
        return "Patreon";
    if (provider == "buymeacoffee")
        return "Buy Me a Coffee";
    return std::nullopt;
}

std::optional<std::string> provider_rule(const Value* value)
{
    auto provider = text_rule(value);
    if (!provider)
        return std::nullopt;
    // Matching ignores case: "PayPal" becomes "paypal" and is kept, while a provider that
    // default_label does not know gives none.
    std::string lowered = text::to_lower_full(*provider);
    if (!default_label(lowered))
        return std::nullopt;
    return lowered;
}

std::span<const Field<DonationLink>> donation_link_fields()
{
    // Built once on first use, since donation links depend on no prefixes.
    static const std::array<Field<DonationLink>, 3> fields = {
        field("provider", "provider", &DonationLink::provider, by_rule(provider_rule), true),
        field("label", "label", &DonationLink::label, by_rule(text_rule)),
        field("url", "url", &DonationLink::url, by_rule([](const Value* v) { return checked_url(v, "https://"); }), true),
    };
    return fields;
}

using CreatorFields = std::array<Field<Creator>, 10>;

CreatorFields creator_fields(const AddressPrefixes& prefixes)
{
    // Built on each call because the address fields check against the caller's prefixes; each
    // donation element goes through read_donation_link.
    return {
        field("id", "id", &Creator::id, by_rule(count_rule)),
        field("name", "name", &Creator::name, by_rule(text_rule)),
        field("username", "username", &Creator::username, by_rule(text_rule)),
        field("profile_url", "profileUrl", &Creator::profile_url, address_on(prefixes.site)),
        field("avatar", "avatar", &Creator::avatar, address_on(prefixes.images)),
        field("cover", "cover", &Creator::cover, address_on(prefixes.images)),
        field("pro_creator", "proCreator", &Creator::pro_creator, by_rule(flag_rule)),
        field("donation", "donation", &Creator::donation,
            list_by<DonationLink>([](const Value* link) { return read_donation_link(*link); }), false, each_by(donation_link_json)),
        field("addon_count", "addonCount", &Creator::addon_count, by_rule(count_rule)),
        field("follower_count", "followerCount", &Creator::follower_count, by_rule(count_rule)),
    };
}

}  // namespace

std::optional<DonationLink> read_donation_link(const json::Value& value)
{
    auto link = read_lenient<DonationLink>(value, "DonationLink", donation_link_fields());
    // A link without a label gets its provider's default, so "patreon" gets "Patreon"; the
    // dereference needs provider to be one of the names default_label knows, which provider_rule
    // ensures for every provider it keeps.
    if (link && link->label.empty())
        link->label = *default_label(link->provider);
    return link;
}

std::optional<Creator> read_creator(const json::Value& value, const AddressPrefixes& prefixes)
{
    // The short form: a bare string such as "  pilot  " gives a creator named "pilot" with every
    // other field absent.
    if (value.is_string()) {
        auto name = text_rule(&value);
        if (!name)
            return std::nullopt;
        Creator creator;
        creator.name = std::move(*name);
        return creator;
    }
    const CreatorFields fields = creator_fields(prefixes);
    auto creator = read_lenient<Creator>(value, "Creator", fields);
    // Without a usable name the username names the creator.
    if (creator && creator->name.empty()) {
        // Neither a name nor a username leaves nothing to call the creator, so the object is
        // refused as a whole.
        if (!creator->username)
            return std::nullopt;
        creator->name = *creator->username;
    }
    return creator;
}

std::optional<Creator> read_optional_creator(const json::Value& value, const AddressPrefixes& prefixes)
{
    // Only JSON null counts as no creator here.
    if (value.is_null())
        return std::nullopt;
    return read_creator(value, prefixes);
}

json::Value strings_json(const std::vector<std::string>& list)
{
    return Value(list);
}

json::Value donation_link_json(const DonationLink& link)
{
    return write_record(link, donation_link_fields());
}

json::Value creator_json(const Creator& creator)
{
    return write_record<Creator>(creator, internal::writing_table<creator_fields>());
}

}  // namespace skyloft::site
