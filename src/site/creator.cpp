#include "site/creator.h"

#include "common/text.h"

namespace skyloft::site {

namespace {

constexpr std::size_t MAX_ADDRESS_BYTES = 2000;

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::optional<std::string> text_rule(const json::Value* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    auto trimmed = text::trim_white_space(value->get_ref<const std::string&>());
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
    return value && value->is_boolean() && value->get<bool>();
}

std::vector<std::string> strings_rule(const json::Value* value)
{
    std::vector<std::string> out;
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
    if (trimmed.size() > MAX_ADDRESS_BYTES)
        return std::nullopt;
    for (std::size_t i = 0; i < trimmed.size();) {
        char32_t c = 0;
        std::size_t length = 0;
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

std::optional<DonationLink> read_donation_link(const json::Value& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto provider = text_rule(json::find(value, "provider"));
    if (!provider)
        return std::nullopt;
    std::string lowered = text::to_lower_full(*provider);
    std::string default_label;
    if (lowered == "paypal")
        default_label = "PayPal";
    else if (lowered == "patreon")
        default_label = "Patreon";
    else if (lowered == "buymeacoffee")
        default_label = "Buy Me a Coffee";
    else
        return std::nullopt;
    auto label = text_rule(json::find(value, "label"));
    auto url = checked_url(json::find(value, "url"), "https://");
    if (!url)
        return std::nullopt;
    return DonationLink { std::move(lowered), label ? std::move(*label) : std::move(default_label), std::move(*url) };
}

std::optional<Creator> read_creator(const json::Value& value, const AddressPrefixes& prefixes)
{
    if (value.is_string()) {
        auto name = text_rule(&value);
        if (!name)
            return std::nullopt;
        Creator creator;
        creator.name = std::move(*name);
        return creator;
    }
    if (!value.is_object())
        return std::nullopt;
    Creator creator;
    creator.username = text_rule(json::find(value, "username"));
    auto name = text_rule(json::find(value, "name"));
    if (!name)
        name = creator.username;
    if (!name)
        return std::nullopt;
    creator.name = std::move(*name);
    if (const auto* donation = json::find(value, "donation"); donation && donation->is_array()) {
        for (const auto& element : *donation) {
            if (auto link = read_donation_link(element))
                creator.donation.push_back(std::move(*link));
        }
    }
    creator.id = count_rule(json::find(value, "id"));
    creator.profile_url = checked_url(json::find(value, "profile_url"), prefixes.site);
    creator.avatar = checked_url(json::find(value, "avatar"), prefixes.images);
    creator.cover = checked_url(json::find(value, "cover"), prefixes.images);
    creator.pro_creator = flag_rule(json::find(value, "pro_creator"));
    creator.addon_count = count_rule(json::find(value, "addon_count"));
    creator.follower_count = count_rule(json::find(value, "follower_count"));
    return creator;
}

std::optional<Creator> read_optional_creator(const json::Value& value, const AddressPrefixes& prefixes)
{
    if (value.is_null())
        return std::nullopt;
    return read_creator(value, prefixes);
}

json::Value strings_json(const std::vector<std::string>& list)
{
    json::Value out = json::Value::array();
    for (const auto& s : list)
        out.push_back(s);
    return out;
}

json::Value donation_link_json(const DonationLink& link)
{
    json::Value out = json::Value::object();
    out["provider"] = link.provider;
    out["label"] = link.label;
    out["url"] = link.url;
    return out;
}

json::Value creator_json(const Creator& creator)
{
    json::Value out = json::Value::object();
    // Room for every member first: growing would copy the members already in, nested ones too.
    out.get_ref<json::Value::object_t&>().reserve(10);
    out["id"] = json::or_null(creator.id);
    out["name"] = creator.name;
    out["username"] = json::or_null(creator.username);
    out["profileUrl"] = json::or_null(creator.profile_url);
    out["avatar"] = json::or_null(creator.avatar);
    out["cover"] = json::or_null(creator.cover);
    out["proCreator"] = creator.pro_creator;
    json::Value donation = json::Value::array();
    for (const auto& link : creator.donation)
        donation.push_back(donation_link_json(link));
    out["donation"] = std::move(donation);
    out["addonCount"] = json::or_null(creator.addon_count);
    out["followerCount"] = json::or_null(creator.follower_count);
    return out;
}

}  // namespace skyloft::site
