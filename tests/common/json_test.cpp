/*
 * Tests common/json's parser and writer. Strict parsing refuses duplicate keys, a byte order mark,
 * nesting deeper than 128, trailing text, NUL bytes and number overflow, each message ending in a
 * line and column, while ParseOptions can keep the last duplicate or skip the mark. Other tests
 * pin that depth counts nesting, that find tells an absent key from a null, and that objects keep
 * insertion and parsed order when written. read_u64, read_u32, read_string and read_bool word
 * their refusals in one fixed style.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace skyloft::json {
namespace {

std::string nested(std::size_t depth)
{
    // depth opening brackets and as many closing ones, e.g. nested(2) is "[[]]".
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Json, StrictParseRefusals)
{
    struct Case {
        std::string text;
        ParseOptions options;
        std::string error;  // empty: accepted
    };
    ParseOptions last_wins;
    last_wins.duplicate_keys = DuplicateKeys::LastWins;
    ParseOptions skip_bom;
    skip_bom.byte_order_mark = ByteOrderMark::Skip;
    const Case cases[] = {
        { "{}", {}, "" },
        { " \t\r\n{\"a\":1}\n ", {}, "" },
        { "{\"a\":1,\"a\":2}", {}, "duplicate field `a` at line 1 column 10" },
        { "{\n  \"a\": null,\n  \"a\": 2\n}", {}, "duplicate field `a` at line 3 column 5" },
        { "{\"a\":1,\"a\":2}", last_wins, "" },
        { "[{\"x\":{\"y\":1,\"y\":1}}]", {}, "duplicate field `y` at line 1 column 16" },
        { "\xEF\xBB\xBF{}", {}, "expected value at line 1 column 1" },
        { "\xEF\xBB\xBF{}", skip_bom, "" },
        { nested(128), {}, "" },
        { nested(129), {}, "recursion limit exceeded at line 1 column 129" },
        // Depth is the nesting, not the number of containers: siblings do not add up.
        { "[" + [] { std::string many; for (int i = 0; i < 200; ++i) many += (i ? ",[]" : "[]"); return many; }() + "]", {}, "" },
        { "{} x", {}, "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4" },
        { "", {}, "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0" },
        { "\"\xFF\"", {}, "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF' at line 1 column 2" },
        // nlohmann's reader takes a NUL outside a string for the end of the text.
        { std::string("{}\0junk", 7), {}, "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 3" },
        { std::string("{\"a\": [1,\0]}", 11), {},
            "syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal at line 1 column 10" },
        { std::string("[1]\n\0", 5), {}, "syntax error while parsing value - unexpected NUL byte; expected end of input at line 2 column 1" },
        { std::string("\"a\0\"", 4), {},
            "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>' at line 1 column 3" },
        { std::string("{} x\0", 5), {}, "syntax error while parsing value - invalid literal; last read: '{} x'; expected end of input at line 1 column 4" },
        { "1e400", {}, "[json.exception.out_of_range.406] number overflow parsing '1e400' at line 1 column 5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto result = parse(c.text, c.options);
        if (c.error.empty()) {
            // result.error() is read only when the check fails, to show the message.
            EXPECT_TRUE(result.has_value()) << result.error().text();
        } else {
            // ASSERT ends this case on an unexpected success before error() is read.
            ASSERT_FALSE(result.has_value()) << to_compact(*result);
            EXPECT_EQ(result.error().text(), c.error);
        }
    }
}

TEST(Json, DepthCountsNestingNotContainers)
{
    // Many containers side by side are one level deep each; only nesting counts.
    std::string wide = "[";
    // 300 objects, each three levels deep counting the outer array.
    for (int i = 0; i < 300; ++i)
        wide += std::string(i ? "," : "") + "{\"a\":[1]}";
    wide += "]";
    auto value = parse(wide);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(value->size(), 300u);
    // The outer bracket plus nested(127) gives 128 levels, the limit; nested(128) makes 129 and is
    // refused.
    std::string deep_after_wide = "[" + wide + "," + nested(127) + "]";
    EXPECT_TRUE(parse(deep_after_wide));
    EXPECT_FALSE(parse("[" + wide + "," + nested(128) + "]"));
}

TEST(Json, LastWinsKeepsTheLaterValue)
{
    ParseOptions options;
    options.duplicate_keys = DuplicateKeys::LastWins;
    auto value = parse("{\"a\":1,\"b\":2,\"a\":3}", options);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"], 3);
    // The later value replaces the first under a, so the object has two keys.
    EXPECT_EQ(value->size(), 2u);
}

TEST(Json, AbsentAndNullStayApart)
{
    auto value = parse("{\"present\":null}");
    ASSERT_TRUE(value);
    const Value* present = find(*value, "present");
    ASSERT_NE(present, nullptr);
    EXPECT_TRUE(present->is_null());
    EXPECT_EQ(find(*value, "absent"), nullptr);
    // find on an array returns nullptr instead of failing.
    EXPECT_EQ(find(Value::array(), "present"), nullptr);
}

TEST(Json, WritingKeepsDeclaredOrder)
{
    Value record;
    record["folder"] = "b-folder";
    record["error"] = nullptr;
    record["filesKept"] = false;
    record["title"] = "Caf\xC3\xA9 \"quoted\"";
    // Keys come out in insertion order, not sorted.
    EXPECT_EQ(to_compact(record), "{\"folder\":\"b-folder\",\"error\":null,\"filesKept\":false,\"title\":\"Caf\xC3\xA9 \\\"quoted\\\"\"}");
    // to_pretty indents by two spaces and puts a space after each colon.
    EXPECT_EQ(to_pretty(record), "{\n  \"folder\": \"b-folder\",\n  \"error\": null,\n  \"filesKept\": false,\n  \"title\": \"Caf\xC3\xA9 \\\"quoted\\\"\"\n}");
    EXPECT_EQ(to_pretty(Value::array()), "[]");
    EXPECT_EQ(to_compact(Value("\xFF")), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(to_compact(Value("\x01")), "\"\\u0001\"");
}

TEST(Json, ParsedOrderIsKept)
{
    auto value = parse("{\"z\":1,\"a\":2,\"m\":3}");
    ASSERT_TRUE(value);
    // Parsed objects keep their input order, z before a.
    EXPECT_EQ(to_compact(*value), "{\"z\":1,\"a\":2,\"m\":3}");
}

TEST(Json, TypedReadsUseStandardWording)
{
    struct Case {
        const char* text;
        const char* u64;
        const char* u32;
        const char* string;
        const char* boolean;
    };
    // 1e3 reads as floating point even though 1000 is whole; 4294967296 is one more than the
    // largest u32.
    const Case cases[] = {
        { "5", "", "", "invalid type: integer `5`, expected a string", "invalid type: integer `5`, expected a boolean" },
        { "-1", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u32", "invalid type: integer `-1`, expected a string", "" },
        { "1.5", "invalid type: floating point `1.5`, expected u64", "invalid type: floating point `1.5`, expected u32", "", "" },
        { "1e3", "invalid type: floating point `1000.0`, expected u64", "", "", "" },
        { "4294967296", "", "invalid value: integer `4294967296`, expected u32", "", "" },
        { "null", "invalid type: null, expected u64", "invalid type: null, expected u32", "invalid type: null, expected a string", "invalid type: null, expected a boolean" },
        { "\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected u64", "", "", "" },
        { "true", "invalid type: boolean `true`, expected u64", "", "", "" },
        { "[1]", "invalid type: sequence, expected u64", "", "", "" },
        { "{}", "invalid type: map, expected u64", "", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse(c.text);
        ASSERT_TRUE(value);
        // Compares only when the expected text is not empty, so a blank cell leaves that reading
        // unchecked.
        auto check = [](const auto& result, const char* expected) {
            if (*expected) {
                EXPECT_EQ(result ? std::string("accepted") : result.error().text, expected);
            }
        };
        check(read_u64(*value), c.u64);
        check(read_u32(*value), c.u32);
        check(read_string(*value), c.string);
        check(read_bool(*value), c.boolean);
    }
    // The largest value of each type reads back whole.
    EXPECT_EQ(read_u64(Value(18446744073709551615ull)).value(), 18446744073709551615ull);
    EXPECT_EQ(read_u32(Value(4294967295u)).value(), 4294967295u);
}

}  // namespace
}  // namespace skyloft::json
