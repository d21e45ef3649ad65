#pragma once

// Strict JSON reading and ordered JSON writing on top of nlohmann/json.
//
// Values keep their keys in the order they were read or inserted (ordered_json), so records
// are written with the key order of their declaration. Absent and null stay apart: a lookup
// returns nullptr for an absent key and a null Value for a JSON null.

#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace skyloft::json {

using Value = nlohmann::ordered_json;

enum class DuplicateKeys { Refuse, LastWins };
enum class ByteOrderMark { Refuse, Skip };

struct ParseOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
    ByteOrderMark byte_order_mark = ByteOrderMark::Refuse;
    std::size_t max_depth = 128;
};

struct ParseError {
    std::string message;  // lower-case fragment, e.g. "duplicate field `id`"
    std::size_t line = 0;
    std::size_t column = 0;

    // "{message} at line {line} column {column}"
    [[nodiscard]] std::string text() const;
};

// An input iterator over a text that keeps *cursor at the byte the reader has taken so far, so
// that a SAX handler can tell where in the text it is (nlohmann tells its handlers no positions).
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** cursor)
        : m_at(at)
        , m_cursor(cursor)
    {
    }
    reference operator*() const { return *m_at; }
    TrackingIterator& operator++()
    {
        ++m_at;
        if (m_cursor)
            *m_cursor = m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const TrackingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    const char** m_cursor = nullptr;
};

// Runs nlohmann's SAX parser over the whole text with *cursor following the reader. Exceptions of
// the parser propagate; callers catch them.
template<typename Handler>
bool sax_parse_tracking(std::string_view text, Handler& handler, const char** cursor, bool strict)
{
    *cursor = text.data();
    TrackingIterator first(text.data(), cursor);
    TrackingIterator last(text.data() + text.size(), nullptr);
    return nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, strict);
}

// Runs nlohmann's SAX parser over a package file's text, as the simulator reads it: leading
// UTF-8 byte-order marks are skipped and a parser exception counts as a failed parse.
template<typename Handler>
bool sax_parse_lenient(std::string_view text, Handler& handler)
{
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (text.starts_with(BOM))
        text.remove_prefix(BOM.size());
    try {
        return nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &handler, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception&) {
        return false;
    }
}

// 1-based line and the count of bytes read on that line, after `consumed` bytes of the text.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};
[[nodiscard]] TextPosition position_at(std::string_view text, std::size_t consumed);

// Parses exactly one JSON value with only JSON white space around it. Strings must be valid
// UTF-8. Refuses nesting deeper than options.max_depth ("recursion limit exceeded"), and
// duplicate keys in one object when asked ("duplicate field `{key}`"). A leading UTF-8
// byte-order mark is refused or skipped as asked. Line and column are 1-based lines and the
// count of bytes read on that line, as of the point where the reader stopped.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

// Compact form: no blanks, keys in stored order, non-ASCII kept as UTF-8. Invalid UTF-8 in
// a string is written as U+FFFD rather than failing.
[[nodiscard]] std::string to_compact(const Value& value);

// Pretty form with a two-space indent and no line feed after the last closing bracket.
[[nodiscard]] std::string to_pretty(const Value& value);

// The value, or JSON null when absent: how the records write their optional fields.
template<typename T>
[[nodiscard]] Value or_null(const std::optional<T>& value)
{
    return value ? Value(*value) : Value(nullptr);
}

// What a value is, in the words of type errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", 'string "abc"', "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

// "invalid type: {found}, expected {expected}"
[[nodiscard]] std::string type_error(const Value& found, std::string_view expected);

// Typed reads with the standard refusal texts.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_u64(const Value& value);
[[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Value& value);
[[nodiscard]] std::expected<std::string, std::string> read_string(const Value& value);
[[nodiscard]] std::expected<bool, std::string> read_bool(const Value& value);

// The member of an object, or nullptr when the value is no object or has no such key.
[[nodiscard]] const Value* find(const Value& object, std::string_view key);

}  // namespace skyloft::json
