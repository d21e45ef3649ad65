#pragma once

// The site's records are read by the strict record reader (common/json_record.h); this adds the
// reading of an answer's text. When the value came from as_text, a failure is placed back in the
// text afterwards (locate_failure): the reader records the path to the value it refused, and a
// second pass over the text finds where that value ends.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/json_record.h"

namespace skyloft::site::internal {

using json::Value;
using namespace json::record;

// Parses the body of an answer for the strict readers: one JSON value with white space around
// it, duplicate keys refused, at most 128 levels deep. Fails as Invalid, its text carrying the
// place.
[[nodiscard]] Result<Value> parse_answer(std::string_view as_text);

// Runs a reader over text: parses it, reads the value and, on a refusal, adds the place of the
// refused value in the text ("{message} at line {L} column {C}"), as Invalid.
template <class T>
[[nodiscard]] Result<T> read_from_text(std::string_view as_text, const std::function<Read<T>(const Value&, ReadContext&)>& reader);

// " at line L column C" of the end of the value at the path, found by a second pass over text.
[[nodiscard]] std::string locate_failure(std::string_view as_text, const Path& path);

template <class T>
Result<T> read_from_text(std::string_view as_text, const std::function<Read<T>(const Value&, ReadContext&)>& reader)
{
    auto parsed = TRY(parse_answer(as_text));
    ReadContext context { KeyOrder::Text, {} };
    auto read = reader(parsed, context);
    if (!read)
        return std::unexpected(Error::invalid(read.error().message + locate_failure(as_text, read.error().path)));
    return std::move(*read);
}

}  // namespace skyloft::site::internal
