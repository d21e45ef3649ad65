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

// Builds the value the way nlohmann's own DOM parser does, adding the duplicate-key and depth
// rules. Containers are tracked by pointer; ordered_json keeps them stable while we fill them
// because only the innermost open container ever grows.
class StrictBuilder {
public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    StrictBuilder(const ParseOptions& options, std::string_view text, const char** cursor)
        : m_options(options)
        , m_text(text)
        , m_cursor(cursor)
    {
    }

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
    bool string(string_t& v) { return put(Value(std::move(v))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t)
    {
        if (!enter())
            return false;
        Value* made = place(Value::object());
        m_stack.push_back(made);
        return true;
    }
    bool key(string_t& k)
    {
        Value& object = *m_stack.back();
        if (object.contains(k)) {
            if (m_options.duplicate_keys == DuplicateKeys::Refuse)
                return fail("duplicate field `" + k + "`");
            object.erase(k);
        }
        m_key = std::move(k);
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        --m_depth;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (!enter())
            return false;
        Value* made = place(Value::array());
        m_stack.push_back(made);
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        --m_depth;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        if (m_error)
            return false;
        // nlohmann words it as "[json.exception.parse_error.101] parse error at line L,
        // column C: syntax error while parsing value - ..."; keep only the description.
        std::string what = e.what();
        auto at = what.find(": ");
        std::string message = at == std::string::npos ? what : what.substr(at + 2);
        return fail(std::move(message));
    }

    std::optional<ParseError>& error() { return m_error; }
    Value& result() { return m_root; }

private:
    bool enter()
    {
        if (++m_depth > m_options.max_depth)
            return fail("recursion limit exceeded");
        return true;
    }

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

    bool fail(std::string message)
    {
        if (!m_error) {
            TextPosition at = position_at(m_text, static_cast<std::size_t>(*m_cursor - m_text.data()));
            m_error = ParseError { std::move(message), at.line, at.column };
        }
        return false;
    }

    const ParseOptions& m_options;
    std::string_view m_text;
    const char** m_cursor;
    Value m_root;
    std::vector<Value*> m_stack;
    std::string m_key;
    std::size_t m_depth = 0;
    std::optional<ParseError> m_error;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options)
{
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.starts_with(bom)) {
        // nlohmann skips a byte-order mark on its own, so refusing one is our job.
        if (options.byte_order_mark == ByteOrderMark::Refuse)
            return std::unexpected(ParseError { "expected value", 1, 1 });
        text.remove_prefix(bom.size());
    }
    const char* cursor = text.data();
    StrictBuilder builder(options, text, &cursor);
    bool ok = false;
    try {
        ok = sax_parse_tracking(text, builder, &cursor, true);
    } catch (const std::exception& e) {
        if (!builder.error())
            return std::unexpected(ParseError { e.what(), 1, 0 });
    }
    if (!ok || builder.error()) {
        if (builder.error())
            return std::unexpected(std::move(*builder.error()));
        return std::unexpected(ParseError { "invalid JSON", 1, 0 });
    }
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
