/*
 * Parses JSON text into nlohmann ordered_json values and reads typed fields out of them, with
 * error texts in one fixed style. parse drives StrictBuilder through parse_events; the builder
 * puts each value into the innermost open container and applies the duplicate-key choice. Helpers
 * turn a byte offset into a line and column, reword an end-of-input error caused by a NUL byte,
 * and find numbers too large for a double, blanking them in a same-length copy so that offsets
 * stay valid.
 */
#include "common/json.h"

#include <algorithm>
#include <charconv>

#include <iterator>
#include <vector>

#include "common/text.h"

namespace skyloft::json {

TextPosition position_at(std::string_view text, std::size_t consumed)
{
    // An offset past the end is clamped to the end. Only '\n' starts a line: for "a", newline,
    // "bc" with 3 bytes consumed, the line goes up once and the column is 1, counted in bytes.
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

namespace internal {

void refuse_nul(std::string_view text, std::size_t nul, std::size_t stopped, std::optional<ParseError>& error)
{
    // A parse that stopped at or before the NUL never reached it, so its own outcome stands.
    if (stopped <= nul)
        return;
    static constexpr std::string_view END = "unexpected end of input";
    std::string message = "syntax error while parsing value - unexpected NUL byte; expected end of input";
    // An error not about the end of input is kept as it is; an end-of-input error is reworded to
    // name the NUL, and with no error the default message is used.
    if (error) {
        if (error->message.find("end of input") == std::string::npos)
            return;
        message = error->message;
        if (std::size_t at = message.find(END); at != std::string::npos)
            message.replace(at, END.size(), "unexpected NUL byte");
    }
    TextPosition at = position_at(text, nul + 1);
    error = ParseError { std::move(message), at.line, at.column };
}

namespace {

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token)
{
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;
        return i > start;
    };
    if (i < token.size() && token[i] == '-')
        ++i;
    // A leading zero takes no more integer digits, so "01" stops after the zero and fails the
    // final length check; a bare "-" fails in digits().
    if (i < token.size() && token[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == token.size();
}

// Whether a JSON number is too large for a double. from_chars (unlike strtod) ignores the locale;
// it tells overflow and underflow alike as out of range, so the side is told by the power of ten
// of the first significant digit.
bool overflows_double(std::string_view token)
{
    double value = 0;
    // A value a double can hold ends the check at once; only out-of-range tokens go on to tell
    // overflow from underflow.
    if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range)
        return false;
    std::size_t exponent_at = token.find_first_of("eE");
    std::string_view mantissa = token.substr(0, exponent_at);
    if (mantissa.starts_with('-'))
        mantissa.remove_prefix(1);
    long long power = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view exponent = token.substr(exponent_at + 1);
        const bool negative = exponent.starts_with('-');
        if (negative || exponent.starts_with('+'))
            exponent.remove_prefix(1);
        for (char digit : exponent)
            power = std::min<long long>(power * 10 + (digit - '0'), 1'000'000'000);
        if (negative)
            power = -power;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos)
        return false;
    // power becomes the decimal exponent of the first significant digit. For "12.5e308": point 2,
    // first 0, power 309, so it overflows; for "0.001e-400": point 1, first 4, power -403, an
    // underflow, which is not reported.
    power += first < point ? static_cast<long long>(point - first - 1) : -static_cast<long long>(first - point);
    return power > 0;
}

}  // namespace

std::vector<HugeNumber> patch_huge_numbers(std::string_view text, std::string& patched)
{
    std::vector<HugeNumber> huge;
    bool in_string = false;
    // Inside strings a backslash skips the next character, so digits in keys or string values are
    // never taken for numbers.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        // The whole run of characters that can appear in a number is checked as one token. A run
        // that is not a valid number is left unchanged.
        std::size_t end = i;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
            ++end;
        const std::string token(text.substr(i, end - i));
        if (is_json_number(token) && overflows_double(token))
            huge.push_back(HugeNumber { i, token });
        i = end - 1;
    }
    if (huge.empty())
        return huge;
    patched.assign(text);
    for (const HugeNumber& number : huge) {
        // Every number too large for a double has at least five characters ("1e309").
        patched.replace(number.start, number.written.size(), "0.0" + std::string(number.written.size() - 3, ' '));
    }
    return huge;
}

}  // namespace internal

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
        // A repeated key either stops the parse and records the refusal, or erases the earlier
        // member, so the later value is kept and goes at the end of the object.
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
        // All members already in this object are closed values, so moving them while growing keeps
        // every pointer on the stack valid.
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
        // Only a full object grows: eight members with room for eight get room for sixteen, and an
        // object with no room gets four.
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
        // Every scalar event succeeds; only key() can stop the parse.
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
    TRY(parse_events(text, builder, options));
    return std::move(builder.result());
}

std::string to_compact(const Value& value)
{
    // Indent -1 writes no whitespace, and invalid UTF-8 in strings is replaced rather than thrown
    // on.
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
    // to_chars writes the shortest text that reads back as the same double, so 3.0 gives "3" and
    // gets ".0" appended; text with a point, an exponent or the 'n' of inf or nan is kept as it
    // is.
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

Result<std::uint64_t> read_u64(const Value& value)
{
    // Unsigned and non-negative signed integers are accepted alike; a float, even 3.0, is refused
    // as the wrong type.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0)
            return static_cast<std::uint64_t>(n);
        return std::unexpected(Error::invalid("invalid value: integer `" + std::to_string(n) + "`, expected u64"));
    }
    return std::unexpected(Error::invalid(type_error(value, "u64")));
}

Result<std::uint32_t> read_u32(const Value& value)
{
    // nlohmann counts unsigned numbers as integers too, so they are excluded before
    // get<std::int64_t>, where a huge one would read as negative; 4294967296 passes both type
    // tests and is refused by the bound below.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0)
        return std::unexpected(Error::invalid("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected u32"));
    if (!value.is_number_integer())
        return std::unexpected(Error::invalid(type_error(value, "u32")));
    auto n = value.get<std::uint64_t>();
    if (n > UINT32_MAX)
        return std::unexpected(Error::invalid("invalid value: integer `" + std::to_string(n) + "`, expected u32"));
    return static_cast<std::uint32_t>(n);
}

Result<std::string> read_string(const Value& value)
{
    if (value.is_string())
        return value.get<std::string>();
    return std::unexpected(Error::invalid(type_error(value, "a string")));
}

Result<bool> read_bool(const Value& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return std::unexpected(Error::invalid(type_error(value, "a boolean")));
}

const Value* find(const Value& object, std::string_view key)
{
    // A non-object and an absent key both give null, so the result cannot tell them apart.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace skyloft::json
