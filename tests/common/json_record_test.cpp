/*
 * Checks json_record's field tables: each Field gives the key read, the key written, the member, a
 * reader and whether the field is required. The same table drives read_lenient, which turns
 * misfits into absence, read_record and read_from_value, which refuse them, and write_record,
 * which writes keys in table order under their written names. outer_fields reuses a record's
 * fields inside another through within and reads a list of records through read_list and each_by.
 * A strict error carries a message and a Path to the refused value.
 */
#include "common/json_record.h"

#include <array>

#include <gtest/gtest.h>

namespace skyloft::json::record {
namespace {

struct Sample {
    std::uint64_t id = 0;
    std::optional<std::string> name;
    bool flag = false;
    std::vector<std::string> tags;
    std::optional<std::uint64_t> even;
};

// A rule of a lenient reader: an even count, else none.
std::optional<std::uint64_t> even_rule(const Value* value)
{
    // Accepts only an unsigned even number; 3 and the string "2" both give none.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() % 2 != 0)
        return std::nullopt;
    return value->get<std::uint64_t>();
}

std::span<const Field<Sample>> sample_fields()
{
    // Static so the span returned below stays valid.
    static const std::array<Field<Sample>, 5> fields = {
        field("id", "id", &Sample::id, as_u64, true),
        field("name", "name", &Sample::name, as_opt_text),
        field("flag", "flag", &Sample::flag, as_bool),
        field("tags", "tags", &Sample::tags, as_text_list),
        field("even", "evenCount", &Sample::even, by_rule(even_rule)),
    };
    return fields;
}

Read<Sample> read_sample(const Value& value, ReadContext& context)
{
    // Strict reader for one Sample, passed as a function to read_from_value and read_list.
    return read_record<Sample>(value, context, "Sample", sample_fields());
}

Value parse_value(const std::string& text)
{
    auto value = parse(text);
    EXPECT_TRUE(value) << text;
    // After recording a parse failure it returns an empty Value so the case still runs.
    return value ? *value : Value();
}

// The same table read both ways: leniently a value that does not fit reads as absent, and only a
// required field that is absent or does not fit, or a value that is no object, gives none;
// strictly each of these refuses the record.
TEST(JsonRecord, LenientReadingTakesMisfitsAsAbsent)
{
    struct Case {
        const char* text;
        const char* lenient;  // the written form, or "none"
        const char* strict;   // "accepted" or the refusal
    };
    // Output follows table order whatever the input order, the unknown key other is ignored, and
    // the key read as even is written as evenCount.
    const Case cases[] = {
        { R"({"id":1,"name":"a","flag":true,"tags":["x"],"even":2})", R"({"id":1,"name":"a","flag":true,"tags":["x"],"evenCount":2})", "accepted" },
        { R"({"even":4,"tags":[],"flag":false,"name":null,"id":0,"other":{"x":1}})", R"({"id":0,"name":null,"flag":false,"tags":[],"evenCount":4})", "accepted" },
        { R"({"id":1,"name":5})", R"({"id":1,"name":null,"flag":false,"tags":[],"evenCount":null})", "invalid type: integer `5`, expected a string" },
        { R"({"id":1,"flag":null,"even":3})", R"({"id":1,"name":null,"flag":false,"tags":[],"evenCount":null})", "unusable value: integer `3`" },
        { R"({"id":1,"even":"2"})", R"({"id":1,"name":null,"flag":false,"tags":[],"evenCount":null})", "unusable value: string \"2\"" },
        { R"({"id":1,"tags":["x",2,null,"y"]})", R"({"id":1,"name":null,"flag":false,"tags":["x","y"],"evenCount":null})", "invalid type: integer `2`, expected a string" },
        { R"({"id":1,"tags":"x"})", R"({"id":1,"name":null,"flag":false,"tags":[],"evenCount":null})", "invalid type: string \"x\", expected a sequence" },
        { R"({"id":"1","name":"a"})", "none", "invalid type: string \"1\", expected u64" },
        { R"({"id":-1})", "none", "invalid value: integer `-1`, expected u64" },
        { R"({"name":"a"})", "none", "missing field `id`" },
        { R"([1,"a"])", "none", "accepted" },
        { R"("x")", "none", "invalid type: string \"x\", expected struct Sample" },
        { R"(null)", "none", "invalid type: null, expected struct Sample" },
    };
    // In the tags case the lenient reader keeps x and y and drops 2 and null, while the strict
    // reader stops at 2; the array input is accepted by the strict reader only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_value(c.text);
        auto lenient = read_lenient<Sample>(value, "Sample", sample_fields());
        // Writing the lenient result back shows which values survived and which fell back to their
        // defaults.
        EXPECT_EQ(lenient ? to_compact(write_record(*lenient, sample_fields())) : std::string("none"), c.lenient);
        auto strict = read_from_value<Sample>(value, read_sample);
        EXPECT_EQ(strict ? std::string("accepted") : strict.error().text, c.strict);
    }
}

struct Outer {
    Sample sample;
    std::vector<Sample> more;
    bool last = false;
};

std::span<const Field<Outer>> outer_fields()
{
    // Built once by an immediately called lambda; the vector is static so the returned span stays
    // valid.
    static const std::vector<Field<Outer>> fields = [] {
        std::vector<Field<Outer>> out;
        for (const auto& inner : sample_fields())
            out.push_back(within(&Outer::sample, inner));
        // Not required; each element is read by the strict Sample reader and written by
        // write_record.
        out.push_back(field("more", "more", &Outer::more, [](const Value& v, ReadContext& c) { return read_list<Sample>(v, c, read_sample); }, false,
            each_by([](const Sample& s) { return write_record(s, sample_fields()); })));
        out.push_back(field("last", "last", &Outer::last, as_bool));
        return out;
    }();
    return fields;
}

// A record's fields serve an outer record that holds it, and a list of records drops, read
// leniently, the elements that do not read; the strict reading names the refused place.
TEST(JsonRecord, NestedRecordsAndLists)
{
    struct Case {
        const char* text;
        const char* lenient;
        const char* strict;
    };
    // Leniently more keeps only {"id":4}, dropping the string id, the array and the number; in the
    // second case last is 1 and also a misfit, but the strict error names the tag 1 inside more,
    // which the table reads first.
    const Case cases[] = {
        { R"({"last":true,"id":3,"more":[{"id":4},{"id":"x"},[5],7]})",
            R"({"id":3,"name":null,"flag":false,"tags":[],"evenCount":null,"more":[{"id":4,"name":null,"flag":false,"tags":[],"evenCount":null}],"last":true})",
            "invalid type: string \"x\", expected u64" },
        { R"({"id":3,"more":[{"id":4,"tags":[1]}],"last":1})",
            R"({"id":3,"name":null,"flag":false,"tags":[],"evenCount":null,"more":[{"id":4,"name":null,"flag":false,"tags":[],"evenCount":null}],"last":false})",
            "invalid type: integer `1`, expected a string" },
        { R"({"more":[]})", "none", "missing field `id`" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_value(c.text);
        auto lenient = read_lenient<Outer>(value, "Outer", outer_fields());
        EXPECT_EQ(lenient ? to_compact(write_record(*lenient, outer_fields())) : std::string("none"), c.lenient);
        ReadContext context;
        auto strict = read_record<Outer>(value, context, "Outer", outer_fields());
        EXPECT_EQ(strict ? std::string("accepted") : strict.error().message, c.strict);
    }
    // The path of a refusal inside a list element leads to the refused value.
    auto value = parse_value(R"({"id":1,"more":[{"id":2},{"tags":["a",3],"id":4}]})");
    ReadContext context;
    auto strict = read_record<Outer>(value, context, "Outer", outer_fields());
    ASSERT_FALSE(strict);
    // Path entries are positions in the input: more is key 1 of the outer object, then its element
    // 1, tags is key 0 of that element, and 3 is element 1 of tags.
    EXPECT_EQ(strict.error().path, (Path { 1, 1, 0, 1 }));
}

}  // namespace
}  // namespace skyloft::json::record
