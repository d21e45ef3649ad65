#pragma once

// Creators and their donation links, the value rules of the tolerant site readers and the
// address rule. These readers take what they can use from a parsed value and give none instead
// of failing; they never log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace skyloft::site {

struct DonationLink {
    std::string provider;  // "paypal", "patreon" or "buymeacoffee"
    std::string label;
    std::string url;  // starts with "https://"
};

struct Creator {
    std::optional<std::uint64_t> id;
    std::string name;
    std::optional<std::string> username;
    std::optional<std::string> profile_url;  // on the site origin
    std::optional<std::string> avatar;       // on the image origin
    std::optional<std::string> cover;        // on the image origin
    bool pro_creator = false;
    std::vector<DonationLink> donation;
    std::optional<std::uint64_t> addon_count;
    std::optional<std::uint64_t> follower_count;
};

// The address prefixes the tolerant readers check against: the site and image origins each
// followed by "/".
struct AddressPrefixes {
    std::string site;
    std::string images;
};

// Value rules. text: a string, trimmed of Unicode white space, not empty. count: a whole JSON
// number without sign, fraction or exponent that fits 64 bits. flag: true or false, else false.
// strings: the string elements of an array, unchanged.
[[nodiscard]] std::optional<std::string> text_rule(const json::Value* value);
[[nodiscard]] std::optional<std::uint64_t> count_rule(const json::Value* value);
[[nodiscard]] bool flag_rule(const json::Value* value);
[[nodiscard]] std::vector<std::string> strings_rule(const json::Value* value);

// Keeps a string address when, trimmed, it is at most 2000 bytes, holds no white space or
// control character, starts with the prefix byte for byte and is longer than it.
[[nodiscard]] std::optional<std::string> checked_url(const json::Value* value, std::string_view prefix);

// A string (its trimmed text as name) or an object with a usable name or username; else none.
[[nodiscard]] std::optional<Creator> read_creator(const json::Value& value, const AddressPrefixes& prefixes);
// null gives none; anything else goes to read_creator.
[[nodiscard]] std::optional<Creator> read_optional_creator(const json::Value& value, const AddressPrefixes& prefixes);
[[nodiscard]] std::optional<DonationLink> read_donation_link(const json::Value& value);

// Front-end forms: every key, in declaration order, absent values as null.
[[nodiscard]] json::Value creator_json(const Creator& creator);
[[nodiscard]] json::Value donation_link_json(const DonationLink& link);

// Helpers of the front-end writers.
[[nodiscard]] json::Value strings_json(const std::vector<std::string>& list);

}  // namespace skyloft::site
