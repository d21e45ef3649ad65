#include "main/commands/args.h"

namespace skyloft::commands {

namespace {

std::expected<Change, std::string> read_change(const json::Value& element)
{
    const std::string expected_struct = "struct Change with 2 elements";
    if (element.is_object()) {
        const json::Value* folder = json::find(element, "folder");
        const json::Value* enabled = json::find(element, "enabled");
        if (folder && !folder->is_string())
            return std::unexpected(json::type_error(*folder, "a string"));
        if (enabled && !enabled->is_boolean())
            return std::unexpected(json::type_error(*enabled, "a boolean"));
        if (!folder)
            return std::unexpected(std::string("missing field `folder`"));
        if (!enabled)
            return std::unexpected(std::string("missing field `enabled`"));
        return Change { folder->get<std::string>(), enabled->get<bool>() };
    }
    if (element.is_array()) {
        auto length_error = [](std::size_t n, const std::string& expected) {
            return "invalid length " + std::to_string(n) + ", expected " + expected;
        };
        if (element.empty())
            return std::unexpected(length_error(0, expected_struct));
        if (!element[0].is_string())
            return std::unexpected(json::type_error(element[0], "a string"));
        if (element.size() == 1)
            return std::unexpected(length_error(1, expected_struct));
        if (!element[1].is_boolean())
            return std::unexpected(json::type_error(element[1], "a boolean"));
        if (element.size() > 2)
            return std::unexpected(length_error(element.size(), "fewer elements in array"));
        return Change { element[0].get<std::string>(), element[1].get<bool>() };
    }
    return std::unexpected(json::type_error(element, "struct Change"));
}

}  // namespace

std::expected<std::vector<Change>, std::string> read_changes(const json::Value& value)
{
    if (!value.is_array())
        return std::unexpected(json::type_error(value, "a sequence"));
    std::vector<Change> changes;
    changes.reserve(value.size());
    for (const auto& element : value) {
        auto change = read_change(element);
        if (!change)
            return std::unexpected(change.error());
        changes.push_back(std::move(*change));
    }
    return changes;
}

std::string Args::missing(std::string_view key) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) + "`: command "
        + std::string(m_command) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) + "`: " + std::string(reason);
}

std::expected<const json::Value*, std::string> Args::required(std::string_view key) const
{
    const json::Value* value = json::find(m_object, key);
    if (!value)
        return std::unexpected(missing(key));
    return value;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const
{
    auto value = required(key);
    if (!value)
        return std::unexpected(value.error());
    auto text = json::read_string(**value);
    if (!text)
        return std::unexpected(invalid(key, text.error()));
    return *text;
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const
{
    const json::Value* value = json::find(m_object, key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    auto text = json::read_string(*value);
    if (!text)
        return std::unexpected(invalid(key, text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::uint64_t, std::string> Args::u64(std::string_view key) const
{
    auto value = required(key);
    if (!value)
        return std::unexpected(value.error());
    auto number = json::read_u64(**value);
    if (!number)
        return std::unexpected(invalid(key, number.error()));
    return *number;
}

std::expected<std::vector<std::string>, std::string> Args::text_list(std::string_view key) const
{
    auto value = required(key);
    if (!value)
        return std::unexpected(value.error());
    if (!(*value)->is_array())
        return std::unexpected(invalid(key, json::type_error(**value, "a sequence")));
    std::vector<std::string> texts;
    for (const auto& element : **value) {
        auto text = json::read_string(element);
        if (!text)
            return std::unexpected(invalid(key, text.error()));
        texts.push_back(std::move(*text));
    }
    return texts;
}

std::expected<std::vector<Change>, std::string> Args::changes(std::string_view key) const
{
    auto value = required(key);
    if (!value)
        return std::unexpected(value.error());
    auto changes = read_changes(**value);
    if (!changes)
        return std::unexpected(invalid(key, changes.error()));
    return changes;
}

}  // namespace skyloft::commands
