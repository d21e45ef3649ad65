/*
 * Reads a command's arguments out of its JSON object, one key at a time, into typed values. Each
 * error is Invalid, and its text names the key and the command. Lists of Change records go through
 * the shared json::record reader, with the field table declared here.
 */
#include "main/commands/args.h"

#include <vector>

#include "common/json_record.h"

namespace skyloft::commands {

namespace {

using namespace json::record;

// The table is built once, on the first call: "folder" as text and "enabled" as a bool, each given
// the flag true.
const std::vector<Field<Change>>& change_fields()
{
    static const std::vector<Field<Change>> fields = {
        field("folder", &Change::folder, as_text, true),
        field("enabled", &Change::enabled, as_bool, true),
    };
    return fields;
}

Read<Change> read_change(const json::Value& value, ReadContext& context)
{
    return read_record<Change>(value, context, "Change", change_fields());
}

}  // namespace

Result<std::vector<Change>> read_changes(const json::Value& value)
{
    return read_from_value<std::vector<Change>>(
        value, [](const json::Value& v, ReadContext& context) { return read_list<Change>(v, context, read_change); }, LongArray::AsksForFewer);
}

// For key "ids" and command "install", this gives "invalid args `ids` for command `install`:
// command install missing required key ids".
std::string Args::missing(std::string_view key) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) + "`: command "
        + std::string(m_command) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) + "`: " + std::string(reason);
}

Result<const json::Value*> Args::required(std::string_view key) const
{
    // Only an absent key fails here; a present null is returned, and the typed reader that follows
    // rejects it.
    const json::Value* value = json::find(m_object, key);
    if (!value)
        return std::unexpected(Error::invalid(missing(key)));
    return value;
}

Result<std::string> Args::text(std::string_view key) const
{
    auto value = TRY(required(key));
    auto text = json::read_string(*value);
    if (!text)
        return std::unexpected(Error::invalid(invalid(key, text.error().text)));
    return *text;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const
{
    const json::Value* value = json::find(m_object, key);
    // Absent and null both give none; any other value that is not a string is an error.
    if (!value || value->is_null())
        return std::optional<std::string>();
    auto text = json::read_string(*value);
    if (!text)
        return std::unexpected(Error::invalid(invalid(key, text.error().text)));
    return std::optional<std::string>(std::move(*text));
}

Result<std::uint64_t> Args::u64(std::string_view key) const
{
    auto value = TRY(required(key));
    auto number = json::read_u64(*value);
    if (!number)
        return std::unexpected(Error::invalid(invalid(key, number.error().text)));
    return *number;
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const
{
    auto value = TRY(required(key));
    if (!value->is_array())
        return std::unexpected(Error::invalid(invalid(key, json::type_error(*value, "a sequence"))));
    std::vector<std::string> texts;
    // The first element that is not a string fails the whole list; its message does not say which
    // index.
    for (const auto& element : *value) {
        auto text = json::read_string(element);
        if (!text)
            return std::unexpected(Error::invalid(invalid(key, text.error().text)));
        texts.push_back(std::move(*text));
    }
    return texts;
}

Result<std::vector<Change>> Args::changes(std::string_view key) const
{
    auto value = TRY(required(key));
    // The reader's own error text is kept and wrapped with the key and the command.
    auto changes = read_changes(*value);
    if (!changes)
        return std::unexpected(Error::invalid(invalid(key, changes.error().text)));
    return changes;
}

}  // namespace skyloft::commands
