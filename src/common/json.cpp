#include "common/json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include "common/text.h"

namespace skyloft::json {

TextPosition position_at(std::string_view text, std::size_t consumed)
{
    if (consumed > text.size())
        consumed = text.size();
    TextPosition at;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++at.line;
            line_start = i + 1;
        }
    }
    at.column = consumed - line_start;
    return at;
}

std::string ParseError::text() const
{
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Builds the value the way nlohmann's own DOM parser does, adding the duplicate-key rule.
// Containers are tracked by pointer; ordered_json keeps them stable while we fill them because
// only the innermost open container ever grows.
class StrictBuilder {
public:
    explicit StrictBuilder(DuplicateKeys duplicate_keys)
        : m_duplicate_keys(duplicate_keys)
    {
    }

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
    bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v)); }
    bool string(std::string& v) { return put(Value(std::move(v))); }

    bool start_object(std::size_t)
    {
        m_stack.push_back(place(Value::object()));
        return true;
    }
    bool key(std::string& k)
    {
        Value& object = *m_stack.back();
        if (object.contains(k)) {
            if (m_duplicate_keys == DuplicateKeys::Refuse) {
                m_refusal = "duplicate field `" + k + "`";
                return false;
            }
            object.erase(k);
        }
        m_key = std::move(k);
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        m_stack.push_back(place(Value::array()));
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }

    std::string refusal() const { return m_refusal; }
    Value& result() { return m_root; }

private:
    Value* place(Value&& v)
    {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Value& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        make_room(parent.get_ref<Value::object_t&>());
        Value& slot = parent[m_key];
        slot = std::move(v);
        return &slot;
    }

    // ordered_json keeps an object's members as pairs with a const key, whose move may throw,
    // so std::vector grows by copying them: every member already read, nested values and all,
    // would be copied again each time the object doubles (a page of the site library copied
    // whole when its last key comes). Growing here moves the values and copies only the keys.
    static void make_room(Value::object_t& members)
    {
        if (members.size() < members.capacity())
            return;
        Value::object_t::Container bigger;
        bigger.reserve(std::max<std::size_t>(4, members.capacity() * 2));
        for (auto& member : members)
            bigger.emplace_back(member.first, std::move(member.second));
        static_cast<Value::object_t::Container&>(members).swap(bigger);
    }

    bool put(Value&& v)
    {
        place(std::move(v));
        return true;
    }

    DuplicateKeys m_duplicate_keys;
    Value m_root;
    std::vector<Value*> m_stack;
    std::string m_key;
    std::string m_refusal;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options)
{
    StrictBuilder builder(options.duplicate_keys);
    auto read = parse_events(text, builder, options);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::move(builder.result());
}

std::string to_compact(const Value& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty(const Value& value)
{
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string float_text(double d)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    std::string s(buffer, ec == std::errc() ? end : buffer);
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace

std::string describe(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Value::value_t::string: return "string " + text::debug_quoted(value.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown value";
    }
}

std::string type_error(const Value& found, std::string_view expected)
{
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::expected<std::uint64_t, std::string> read_u64(const Value& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0)
            return static_cast<std::uint64_t>(n);
        return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u64");
    }
    return std::unexpected(type_error(value, "u64"));
}

std::expected<std::uint32_t, std::string> read_u32(const Value& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        return std::unexpected("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected u32");
    if (!value.is_number_integer())
        return std::unexpected(type_error(value, "u32"));
    auto n = value.get<std::uint64_t>();
    if (n > UINT32_MAX)
        return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
}

std::expected<std::string, std::string> read_string(const Value& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return std::unexpected(type_error(value, "a string"));
}

std::expected<bool, std::string> read_bool(const Value& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::unexpected(type_error(value, "a boolean"));
}

const Value* find(const Value& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace skyloft::json
