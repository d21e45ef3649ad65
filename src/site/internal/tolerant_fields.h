#pragma once

// What the field tables of the tolerant site readers share (common/json_record.h, read
// leniently): the address readers that check against the caller's origins, the list reader, and
// the one table of a record that its writer uses.

#include <string>

#include "common/json.h"
#include "common/json_record.h"
#include "site/creator.h"

namespace skyloft::site::internal {

// A field reader of an address on `prefix` (checked_url). It holds `prefix`: a table made with it
// lives no longer than the caller's origins.
[[nodiscard]] inline auto address_on(const std::string& prefix)
{
    return json::record::by_rule([&prefix](const json::Value* value) { return checked_url(value, prefix); });
}

// A field reader of a list: not a list reads as absent, and the elements `rule` gives none for are
// left out.
template <class T, class Rule>
[[nodiscard]] auto list_by(Rule rule)
{
    return [rule](const json::Value& value, json::record::ReadContext& context) {
        return json::record::read_list<T>(value, context, json::record::by_rule(rule));
    };
}

// A record whose table checks addresses against the caller's origins has its table built by
// `build(prefixes)` for each reading. Writing reads nothing, so one table, built once, serves
// every writing.
template <auto build>
[[nodiscard]] const auto& writing_table()
{
    static const AddressPrefixes no_origins;
    static const auto table = build(no_origins);
    return table;
}

}  // namespace skyloft::site::internal
