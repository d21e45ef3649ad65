#pragma once

// The reading of declared records from JSON values, and their writing from the same tables.
// Strict reading: fields by key (an object) or by position (an array), strict types, duplicate
// and missing keys refused, with the standard refusal texts. Lenient reading (Misfit::ReadsAsAbsent):
// an object's fields by key, a value that does not fit read as if its key were absent. Every
// reader of a declared record uses one of the two.
//
// A failure carries the path to the value it refused, so that a caller that read the value from
// a text can place the failure back in that text.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace skyloft::json::record {

// Member and element indices from the root to a value, in storage order.
using Path = std::vector<std::size_t>;

struct ReadFailure {
    std::string message;
    Path path;  // the refused value, or the record whose end revealed the fault
};

template <class T>
using Read = std::expected<T, ReadFailure>;

// The order in which an object's members are read: as stored (the text's order) or by their
// keys' bytes. It decides which of two faults is reported.
enum class KeyOrder { Text, Bytes };

// What an array with more values than the record has fields is told:
// "invalid length {n}, expected struct {Name} with {count} elements", or
// "invalid length {n}, expected fewer elements in array".
enum class LongArray { NamesTheRecord, AsksForFewer };

// What a field value that does not fit its reader does: it refuses the record (the strict
// reading), or it reads as absent: the member keeps the record's default, a required field so
// read refuses the record as a missing one would, and a list drops that element. A record read
// leniently is an object; any other value refuses it.
enum class Misfit { Refuses, ReadsAsAbsent };

struct ReadContext {
    KeyOrder key_order = KeyOrder::Text;
    Path path;
    LongArray long_array = LongArray::NamesTheRecord;
    Misfit misfit = Misfit::Refuses;
};

// Field value readers. Each refuses with the standard texts and the current path.
[[nodiscard]] Read<std::uint64_t> read_u64(const Value& value, ReadContext& context);
[[nodiscard]] Read<std::uint32_t> read_u32(const Value& value, ReadContext& context);
[[nodiscard]] Read<std::string> read_text(const Value& value, ReadContext& context);
[[nodiscard]] Read<bool> read_bool(const Value& value, ReadContext& context);

// A reader that refuses with a bare error, given the current path: the failure takes its text.
template <class T>
[[nodiscard]] Read<T> at_path(Result<T> read, const ReadContext& context)
{
    if (!read)
        return std::unexpected(ReadFailure { std::move(read.error().text), context.path });
    return std::move(*read);
}

// T?: null gives none, anything else goes to the reader.
template <class T, class Reader>
[[nodiscard]] Read<std::optional<T>> read_optional(const Value& value, ReadContext& context, Reader reader)
{
    if (value.is_null())
        return std::optional<T>();
    return std::optional<T>(TRY(reader(value, context)));
}

// A JSON array whose elements are read in order; the first refusal fails the list, or, read
// leniently, an element that does not fit is left out.
template <class T, class Reader>
[[nodiscard]] Read<std::vector<T>> read_list(const Value& value, ReadContext& context, Reader reader)
{
    if (!value.is_array())
        return std::unexpected(ReadFailure { json::type_error(value, "a sequence"), context.path });
    std::vector<T> out;
    out.reserve(value.size());
    const std::size_t depth = context.path.size();
    std::size_t index = 0;
    for (const auto& element : value) {
        context.path.push_back(index++);
        auto read = reader(element, context);
        context.path.resize(depth);
        if (read)
            out.push_back(std::move(*read));
        else if (context.misfit == Misfit::Refuses)
            return std::unexpected(std::move(read.error()));
    }
    return out;
}

// A reader from a lenient rule: `rule(&value)` gives the value, or, where the rule gives an empty
// optional, the value does not fit. A rule that gives a plain value takes every value.
template <class Rule>
[[nodiscard]] auto by_rule(Rule rule)
{
    return [rule](const Value& value, ReadContext& context) {
        auto taken = rule(&value);
        if constexpr (requires { taken.has_value(); *taken; }) {
            using T = std::remove_cvref_t<decltype(*taken)>;
            if (!taken)
                return Read<T>(std::unexpected(ReadFailure { "unusable value: " + json::describe(value), context.path }));
            return Read<T>(std::move(*taken));
        } else {
            return Read<decltype(taken)>(std::move(taken));
        }
    };
}

// One declared field of a record: its key, whether it is required, and how its value is read
// into the record. A record that is also written (write_record) names the key its member is
// written under and how; a field without one is read only.
template <class Record>
struct Field {
    std::string_view key;
    bool required = false;
    std::function<std::expected<void, ReadFailure>(Record&, const Value&, ReadContext&)> read;
    std::string_view written_key {};
    std::function<Value(const Record&)> write {};
};

namespace detail {

// "struct {Name}" and " with {count} elements", as the refusals name a record.
[[nodiscard]] inline std::string struct_name(std::string_view name)
{
    return "struct " + std::string(name);
}

[[nodiscard]] inline std::string with_count(std::size_t count)
{
    return " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// The strict reading of a record from an array, its fields by position.
template <class Record>
[[nodiscard]] Read<Record> read_by_position(const Value& value, ReadContext& context, std::string_view name, std::span<const Field<Record>> fields)
{
    Record record {};
    if (value.size() > fields.size()) {
        std::string wanted = context.long_array == LongArray::AsksForFewer ? "fewer elements in array" : struct_name(name) + with_count(fields.size());
        return std::unexpected(ReadFailure { "invalid length " + std::to_string(value.size()) + ", expected " + wanted, context.path });
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= value.size()) {
            if (fields[i].required)
                return std::unexpected(ReadFailure { "invalid length " + std::to_string(i) + ", expected " + struct_name(name) + with_count(fields.size()), context.path });
            continue;
        }
        context.path.push_back(i);
        TRY(fields[i].read(record, value[i], context));
        context.path.pop_back();
    }
    return record;
}

}  // namespace detail

// Reads a record from an object (by key) or, strictly, an array (by position). Fields not given
// keep the record's default value. Unknown keys are skipped unread. In an array, the first missing
// required field is reported by its position ("invalid length {i}, expected struct {Name} with
// {count} elements"); a longer array is refused before any value is read (see LongArray). Read
// leniently (see Misfit), a field whose value does not fit counts as not given.
template <class Record>
[[nodiscard]] Read<Record> read_record(const Value& value, ReadContext& context, std::string_view name, std::span<const Field<Record>> fields)
{
    if (value.is_array() && context.misfit == Misfit::Refuses)
        return detail::read_by_position(value, context, name, fields);
    if (!value.is_object())
        return std::unexpected(ReadFailure { json::type_error(value, detail::struct_name(name)), context.path });

    Record record {};
    // Per field: 0 not met, 1 met but not fitting (read leniently), 2 read.
    std::vector<std::uint8_t> met(fields.size(), 0);
    const std::size_t depth = context.path.size();
    auto take = [&](std::size_t position, const Value::object_t::value_type& member) -> std::expected<void, ReadFailure> {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].key != member.first)
                continue;
            if (met[f] != 0)
                return std::unexpected(ReadFailure { "duplicate field `" + member.first + "`", context.path });
            context.path.push_back(position);
            auto read = fields[f].read(record, member.second, context);
            context.path.resize(depth);
            if (!read && context.misfit == Misfit::Refuses)
                return read;
            met[f] = read ? 2 : 1;
            return {};
        }
        return {};
    };
    const auto& object = value.get_ref<const Value::object_t&>();
    if (context.key_order == KeyOrder::Text) {
        std::size_t position = 0;
        for (const auto& member : object)
            TRY(take(position++, member));
    } else {
        // Members by their keys' bytes, with their storage index for the path.
        std::vector<std::pair<std::size_t, const Value::object_t::value_type*>> members;
        members.reserve(object.size());
        std::size_t index = 0;
        for (const auto& member : object)
            members.push_back({ index++, &member });
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.second->first < b.second->first; });
        for (const auto& [position, member] : members)
            TRY(take(position, *member));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].required && met[f] != 2)
            return std::unexpected(ReadFailure { "missing field `" + std::string(fields[f].key) + "`", context.path });
    }
    return record;
}

// Field builders for the common field types, bound to a member of the record.
template <class Record, class T, class Reader>
[[nodiscard]] Field<Record> field(std::string_view key, T Record::*member, Reader reader, bool required = false)
{
    return { key, required, [member, reader](Record& record, const Value& value, ReadContext& context) -> std::expected<void, ReadFailure> {
                record.*member = TRY(reader(value, context));
                return {};
            } };
}

// Writes a member as it is: a text, number, flag or list of texts as that JSON value.
struct AsIs {
    template <class T>
    [[nodiscard]] Value operator()(const T& value) const
    {
        return Value(value);
    }
};

// A field both read (as field() reads it) and written under `written_key` by `writer`; an empty
// optional member is written as null, a present one by the writer.
template <class Record, class T, class Reader, class Writer = AsIs>
[[nodiscard]] Field<Record> field(std::string_view key, std::string_view written_key, T Record::*member, Reader reader, bool required = false,
    Writer writer = {})
{
    Field<Record> out = field(key, member, reader, required);
    out.written_key = written_key;
    out.write = [member, writer](const Record& record) -> Value {
        const T& value = record.*member;
        if constexpr (requires { value.has_value(); *value; }) {
            return value ? writer(*value) : Value(nullptr);
        } else {
            return writer(value);
        }
    };
    return out;
}

// The fields of a record held as a member of an outer record, as fields of the outer record:
// read into and written from that member, under the same keys.
template <class Outer, class Inner>
[[nodiscard]] Field<Outer> within(Inner Outer::*member, Field<Inner> inner)
{
    Field<Outer> out { inner.key, inner.required, {}, inner.written_key, {} };
    out.read = [member, read = std::move(inner.read)](Outer& record, const Value& value, ReadContext& context) {
        return read(record.*member, value, context);
    };
    if (inner.write)
        out.write = [member, write = std::move(inner.write)](const Outer& record) { return write(record.*member); };
    return out;
}

// Writes a list as a JSON array, each element by `writer`.
template <class Writer>
struct EachBy {
    Writer writer;

    template <class T>
    [[nodiscard]] Value operator()(const std::vector<T>& list) const
    {
        Value out = Value::array();
        for (const auto& element : list)
            out.push_back(writer(element));
        return out;
    }
};

template <class Writer>
[[nodiscard]] EachBy<Writer> each_by(Writer writer)
{
    return { std::move(writer) };
}

// The written form of a record: an object of the written fields, in table order.
template <class Record>
[[nodiscard]] Value write_record(const Record& record, std::span<const Field<Record>> fields)
{
    Value out = Value::object();
    // Room for every member first: growing would copy the members already in, nested ones too.
    out.get_ref<Value::object_t&>().reserve(fields.size());
    for (const auto& field : fields) {
        if (field.write)
            out[std::string(field.written_key)] = field.write(record);
    }
    return out;
}

// Readers usable with field(): plain and optional kinds.
inline Read<std::uint64_t> as_u64(const Value& v, ReadContext& c) { return read_u64(v, c); }
inline Read<std::uint32_t> as_u32(const Value& v, ReadContext& c) { return read_u32(v, c); }
inline Read<std::string> as_text(const Value& v, ReadContext& c) { return read_text(v, c); }
inline Read<bool> as_bool(const Value& v, ReadContext& c) { return read_bool(v, c); }
inline Read<std::optional<std::uint64_t>> as_opt_u64(const Value& v, ReadContext& c) { return read_optional<std::uint64_t>(v, c, read_u64); }
inline Read<std::optional<std::string>> as_opt_text(const Value& v, ReadContext& c) { return read_optional<std::string>(v, c, read_text); }
inline Read<std::optional<bool>> as_opt_bool(const Value& v, ReadContext& c) { return read_optional<bool>(v, c, read_bool); }
inline Read<std::vector<std::string>> as_text_list(const Value& v, ReadContext& c) { return read_list<std::string>(v, c, read_text); }

// Reads a record leniently (see Misfit) from a parsed value: none when the value is no object or a
// required field is absent or does not fit.
template <class Record>
[[nodiscard]] std::optional<Record> read_lenient(const Value& value, std::string_view name, std::span<const Field<Record>> fields)
{
    ReadContext context { KeyOrder::Text, {}, LongArray::NamesTheRecord, Misfit::ReadsAsAbsent };
    auto read = read_record<Record>(value, context, name, fields);
    if (!read)
        return std::nullopt;
    return std::move(*read);
}

// Runs a reader over a parsed value (keys in byte order); the failure is Invalid and its text
// has no place.
template <class T>
[[nodiscard]] Result<T> read_from_value(const Value& value, const std::function<Read<T>(const Value&, ReadContext&)>& reader,
    LongArray long_array = LongArray::NamesTheRecord)
{
    ReadContext context { KeyOrder::Bytes, {}, long_array };
    auto read = reader(value, context);
    if (!read)
        return std::unexpected(Error::invalid(std::move(read.error().message)));
    return std::move(*read);
}

}  // namespace skyloft::json::record
