#pragma once

// Strict JSON reading and ordered JSON writing on top of nlohmann/json.
//
// Values keep their keys in the order they were read or inserted (ordered_json), so records
// are written with the key order of their declaration. Absent and null stay apart: a lookup
// returns nullptr for an absent key and a null Value for a JSON null.

#include <cmath>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace skyloft::json {

using Value = nlohmann::ordered_json;

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

enum class DuplicateKeys { Refuse, LastWins };
enum class ByteOrderMark { Refuse, Skip };
// A number too large for a double (1e400, or an integer of hundreds of digits): refused as
// nlohmann refuses it ("number overflow"), or handed to the consumer as an infinite float, for
// readers that skip values they do not use whatever they hold and refuse floats where they
// use them.
enum class HugeNumbers { Refuse, Infinite };

struct ParseOptions {
    DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
    ByteOrderMark byte_order_mark = ByteOrderMark::Refuse;
    std::size_t max_depth = 128;
    HugeNumbers huge_numbers = HugeNumbers::Refuse;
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
    while (text.starts_with(BYTE_ORDER_MARK))
        text.remove_prefix(BYTE_ORDER_MARK.size());
    // nlohmann's reader takes a NUL byte outside a string for the end of the text; JSON allows
    // one nowhere.
    if (text.find('\0') != std::string_view::npos)
        return false;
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

// Reads the text exactly as `parse` does (the same grammar, byte-order mark and depth rules, the
// same errors and positions) but hands the values to `consumer` as they are read instead of
// building a tree, for readers that make their own records of large texts. The consumer has
// these members, each returning false to refuse the text:
//   null(), boolean(bool), number_integer(std::int64_t), number_unsigned(std::uint64_t),
//   number_float(double, const std::string& as_written), string(std::string&),
//   start_object(std::size_t), key(std::string&), end_object(),
//   start_array(std::size_t), end_array()
// (nlohmann's SAX calls; the strings may be moved from), and std::string refusal(), the message
// of the error when one of them refused. Duplicate keys are the consumer's to judge:
// options.duplicate_keys is not looked at. Exceptions the consumer throws are caught and become
// the error. On failure the consumer holds whatever it made before the point of refusal.
template<typename Consumer>
[[nodiscard]] std::expected<void, ParseError> parse_events(std::string_view text, Consumer& consumer, const ParseOptions& options = {});

// The value types of nlohmann's SAX calls, for a class that takes them.
struct SaxTypes {
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;
};

namespace internal {

// nlohmann's reader takes a NUL byte outside a string for the end of the text (inside one it is
// refused as a control character): a text read up to a NUL at `nul`, where the reader stopped
// (`stopped` bytes taken), is refused there, since JSON allows a NUL nowhere; an error the
// reader gave before reaching it stands.
void refuse_nul(std::string_view text, std::size_t nul, std::size_t stopped, std::optional<ParseError>& error);

// A number of the text that no double holds: where it is and what it says.
struct HugeNumber {
    std::size_t start = 0;
    std::string written;
};

// The numbers of `text` (outside strings, valid JSON numbers) that no double holds, in order;
// when there are any, `patched` becomes the text with each of them written as "0.0" and
// blanks, which keeps every position and leaves nothing for nlohmann to refuse.
std::vector<HugeNumber> patch_huge_numbers(std::string_view text, std::string& patched);

// Turns nlohmann's SAX calls into a consumer's calls, adding the depth limit and keeping the
// first error with the position where the reader stopped.
template<typename Consumer>
class StrictEvents : public SaxTypes {
public:

    StrictEvents(Consumer& consumer, std::size_t max_depth, std::string_view text, const char** cursor,
        const std::vector<HugeNumber>* huge = nullptr)
        : m_consumer(consumer)
        , m_max_depth(max_depth)
        , m_text(text)
        , m_cursor(cursor)
        , m_huge(huge)
    {
    }

    bool null() { return check(m_consumer.null()); }
    bool boolean(bool v) { return check(m_consumer.boolean(v)); }
    bool number_integer(number_integer_t v) { return check(m_consumer.number_integer(v)); }
    bool number_unsigned(number_unsigned_t v) { return check(m_consumer.number_unsigned(v)); }
    bool number_float(number_float_t v, const string_t& written)
    {
        // A patched number is the next huge one once the reader has gone past its start.
        if (m_huge && m_next_huge < m_huge->size() && (*m_huge)[m_next_huge].start < static_cast<std::size_t>(*m_cursor - m_text.data())) {
            const HugeNumber& huge = (*m_huge)[m_next_huge++];
            const double infinite = huge.written.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
            return check(m_consumer.number_float(infinite, huge.written));
        }
        return check(m_consumer.number_float(v, written));
    }
    bool string(string_t& v) { return check(m_consumer.string(v)); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t size) { return enter() && check(m_consumer.start_object(size)); }
    bool key(string_t& k) { return check(m_consumer.key(k)); }
    bool end_object()
    {
        --m_depth;
        return check(m_consumer.end_object());
    }
    bool start_array(std::size_t size) { return enter() && check(m_consumer.start_array(size)); }
    bool end_array()
    {
        --m_depth;
        return check(m_consumer.end_array());
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        if (m_error)
            return false;
        // nlohmann words it as "[json.exception.parse_error.101] parse error at line L,
        // column C: syntax error while parsing value - ..."; keep only the description.
        std::string what = e.what();
        auto at = what.find(": ");
        return fail(at == std::string::npos ? what : what.substr(at + 2));
    }

    std::optional<ParseError>& error() { return m_error; }

private:
    bool enter() { return ++m_depth <= m_max_depth || fail("recursion limit exceeded"); }
    bool check(bool accepted) { return accepted || fail(m_consumer.refusal()); }
    bool fail(std::string message)
    {
        if (!m_error) {
            TextPosition at = position_at(m_text, static_cast<std::size_t>(*m_cursor - m_text.data()));
            m_error = ParseError { std::move(message), at.line, at.column };
        }
        return false;
    }

    Consumer& m_consumer;
    std::size_t m_max_depth;
    std::string_view m_text;
    const char** m_cursor;
    const std::vector<HugeNumber>* m_huge;
    std::size_t m_next_huge = 0;
    std::size_t m_depth = 0;
    std::optional<ParseError> m_error;
};

}  // namespace internal

template<typename Consumer>
std::expected<void, ParseError> parse_events(std::string_view text, Consumer& consumer, const ParseOptions& options)
{
    if (text.starts_with(BYTE_ORDER_MARK)) {
        // nlohmann skips a byte-order mark on its own, so refusing one is our job.
        if (options.byte_order_mark == ByteOrderMark::Refuse)
            return std::unexpected(ParseError { "expected value", 1, 1 });
        text.remove_prefix(BYTE_ORDER_MARK.size());
    }
    std::string patched;
    std::vector<internal::HugeNumber> huge;
    if (options.huge_numbers == HugeNumbers::Infinite) {
        huge = internal::patch_huge_numbers(text, patched);
        if (!huge.empty())
            text = patched;
    }
    const char* cursor = text.data();
    internal::StrictEvents<Consumer> events(consumer, options.max_depth, text, &cursor, &huge);
    bool ok = false;
    try {
        ok = sax_parse_tracking(text, events, &cursor, true);
    } catch (const std::exception& e) {
        if (!events.error())
            return std::unexpected(ParseError { e.what(), 1, 0 });
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        internal::refuse_nul(text, nul, static_cast<std::size_t>(cursor - text.data()), events.error());
    if (events.error())
        return std::unexpected(std::move(*events.error()));
    if (!ok)
        return std::unexpected(ParseError { "invalid JSON", 1, 0 });
    return {};
}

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

// An array of each item's `to_json(item)` (found where the item's type is declared), in order.
template<typename Items>
[[nodiscard]] Value array_of(const Items& items)
{
    Value array = Value::array();
    for (const auto& item : items)
        array.push_back(to_json(item));
    return array;
}

// What a value is, in the words of type errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", 'string "abc"', "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

// "invalid type: {found}, expected {expected}"
[[nodiscard]] std::string type_error(const Value& found, std::string_view expected);

// Typed reads; a value of another type or out of range is Invalid, with the standard refusal texts.
[[nodiscard]] Result<std::uint64_t> read_u64(const Value& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const Value& value);
[[nodiscard]] Result<std::string> read_string(const Value& value);
[[nodiscard]] Result<bool> read_bool(const Value& value);

// The member of an object, or nullptr when the value is no object or has no such key.
[[nodiscard]] const Value* find(const Value& object, std::string_view key);

}  // namespace skyloft::json
