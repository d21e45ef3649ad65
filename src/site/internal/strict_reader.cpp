/*
 * Parses site answers strictly and, when a value read from that parse is refused, finds where the
 * refused value ends in the text. parse_answer turns away duplicate keys, a byte-order mark and
 * nesting deeper than 128. locate_failure walks the same text again with Locator, tracking each
 * value's position path, and gives a " at line L column C" suffix for the message.
 */
#include "site/internal/strict_reader.h"

#include <iterator>

namespace skyloft::site::internal {

Result<Value> parse_answer(std::string_view text)
{
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::Refuse;
    options.byte_order_mark = json::ByteOrderMark::Refuse;
    // Equal to the event reader's MAX_DEPTH, which leaves deeper texts to this parse.
    options.max_depth = 128;
    auto parsed = json::parse(text, options);
    if (!parsed)
        return std::unexpected(Error::invalid(parsed.error().text()));
    return std::move(*parsed);
}

namespace {

// Walks the text's events and notes where the value at the target path ends.
class Locator : public json::SaxTypes {
public:

    // cursor is moved forward by the tracking parse, so reading it when a value finishes gives
    // that value's end.
    Locator(const Path& target, const char** cursor)
        : m_target(target)
        , m_cursor(cursor)
    {
    }

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool string(string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool key(string_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    [[nodiscard]] const char* found() const { return m_found; }

private:
    // The path of the value that starts now: the next child of the innermost open container.
    void begin_value()
    {
        if (!m_children.empty()) {
            // Object members are counted by position like array elements. In [5,[7,8]], the 7 has
            // path {1,0}: second child of the root, then first child.
            m_path.push_back(m_children.back()++);
        }
    }
    bool finish_value()
    {
        if (m_path == m_target) {
            m_found = *m_cursor;
            // Returning false stops the walk at the first match; the refused parse leaves the
            // found position in place.
            return false;
        }
        // The root value has an empty path, so there is nothing to pop.
        if (!m_path.empty())
            m_path.pop_back();
        return true;
    }
    bool scalar()
    {
        begin_value();
        return finish_value();
    }
    bool open()
    {
        begin_value();
        m_children.push_back(0);
        return true;
    }
    bool close()
    {
        m_children.pop_back();
        return finish_value();
    }

    const Path& m_target;
    const char** m_cursor;
    Path m_path;
    std::vector<std::size_t> m_children;
    const char* m_found = nullptr;
};

}  // namespace

std::string locate_failure(std::string_view text, const Path& path)
{
    const char* cursor = text.data();
    Locator locator(path, &cursor);
    try {
        (void)json::sax_parse_tracking(text, locator, &cursor, false);
    } catch (const std::exception&) {
        // The text parsed before, so this cannot happen; without a place the message still holds.
    }
    // If the path is never reached, the end of the text is reported instead.
    const char* end = locator.found() ? locator.found() : text.data() + text.size();
    json::TextPosition at = json::position_at(text, static_cast<std::size_t>(end - text.data()));
    return " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

}  // namespace skyloft::site::internal
