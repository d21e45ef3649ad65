/*
 * Tests the argument reader for commands. An Args built from a command name and a parsed JSON
 * object pulls one key out as a u64, a text, an optional text or a text list. read_changes turns a
 * JSON sequence into change records. Every failure text is compared in full, so the tests fix both
 * the shared prefix "invalid args `key` for command `name`:" and the detail that follows it.
 */
#include "main/commands/args.h"

#include <gtest/gtest.h>

namespace skyloft::commands {
namespace {

// Unwraps the parse with value(), so a malformed literal in a case table fails here instead of
// reaching Args.
json::Value object(std::string_view text)
{
    return json::parse(text).value();
}

template<typename Result>
std::string outcome(const Result& result)
{
    // Turns any extraction result into one string: "ok" on success, otherwise the error text.
    // Success rows and failure rows can then share one expected column.
    return result ? std::string("ok") : result.error().text;
}

TEST(Args, ExtractionTexts)
{
    struct Case {
        const char* args;
        const char* kind;
        const char* expected;
    };
    // The rows show these rules. A missing key and null are both fine for optional text, but not
    // for text or u64. u64 accepts 18446744073709551615 but rejects -1, 1.5 and "7". Extra keys
    // are ignored. A list reports the first element that is not a string.
    const Case cases[] = {
        { R"({})", "u64", "invalid args `fileId` for command `remove_download`: command remove_download missing required key fileId" },
        { R"({"fileId":-1})", "u64", "invalid args `fileId` for command `remove_download`: invalid value: integer `-1`, expected u64" },
        { R"({"fileId":1.5})", "u64", "invalid args `fileId` for command `remove_download`: invalid type: floating point `1.5`, expected u64" },
        { R"({"fileId":"7"})", "u64", "invalid args `fileId` for command `remove_download`: invalid type: string \"7\", expected u64" },
        { R"({"fileId":null})", "u64", "invalid args `fileId` for command `remove_download`: invalid type: null, expected u64" },
        { R"({"fileId":18446744073709551615})", "u64", "ok" },
        { R"({"fileId":0,"extra":true})", "u64", "ok" },
        { R"({"fileId":null})", "text", "invalid args `fileId` for command `remove_download`: invalid type: null, expected a string" },
        { R"({"fileId":""})", "text", "ok" },
        { R"({})", "optional", "ok" },
        { R"({"fileId":null})", "optional", "ok" },
        { R"({"fileId":3})", "optional", "invalid args `fileId` for command `remove_download`: invalid type: integer `3`, expected a string" },
        { R"({"fileId":["a","b"]})", "list", "ok" },
        { R"({"fileId":"a"})", "list", "invalid args `fileId` for command `remove_download`: invalid type: string \"a\", expected a sequence" },
        { R"({"fileId":["a",1]})", "list", "invalid args `fileId` for command `remove_download`: invalid type: integer `1`, expected a string" },
        { R"({})", "list", "invalid args `fileId` for command `remove_download`: command remove_download missing required key fileId" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.args);
        auto value = object(c.args);
        // Every row uses command remove_download and key fileId, so only the detail after the
        // prefix differs between rows.
        Args args("remove_download", value);
        std::string kind = c.kind;
        // Any kind other than the three named falls through to text_list, which is how the "list"
        // rows reach it.
        std::string result = kind == "u64" ? outcome(args.u64("fileId"))
            : kind == "text"               ? outcome(args.text("fileId"))
            : kind == "optional"           ? outcome(args.optional_text("fileId"))
                                           : outcome(args.text_list("fileId"));
        EXPECT_EQ(result, c.expected);
    }
}

TEST(Args, ReadingChanges)
{
    struct Case {
        const char* value;
        const char* error;  // empty: accepted
    };
    // A change is either an object with folder and enabled (extra keys ignored) or an array of
    // exactly two elements. Array length is checked before the elements are, so [] reports its
    // length while [[1]] reports its first element's type. In objects, a wrong-typed field is
    // reported as it is met, while a missing field is reported only when no such error came first.
    const Case cases[] = {
        { R"([])", "" },
        { R"([{"folder":"a","enabled":true,"more":1},["b",false]])", "" },
        { R"({})", "invalid type: map, expected a sequence" },
        { R"(null)", "invalid type: null, expected a sequence" },
        { R"([{"enabled":true}])", "missing field `folder`" },
        { R"([{}])", "missing field `folder`" },
        { R"([{"folder":"a"}])", "missing field `enabled`" },
        { R"([{"folder":1,"enabled":true}])", "invalid type: integer `1`, expected a string" },
        { R"([{"enabled":"yes"}])", "invalid type: string \"yes\", expected a boolean" },
        { R"([[]])", "invalid length 0, expected struct Change with 2 elements" },
        { R"([["a"]])", "invalid length 1, expected struct Change with 2 elements" },
        { R"([[1]])", "invalid type: integer `1`, expected a string" },
        { R"([["a",1]])", "invalid type: integer `1`, expected a boolean" },
        { R"([["a",true,3]])", "invalid length 3, expected fewer elements in array" },
        { R"(["a"])", "invalid type: string \"a\", expected struct Change" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto changes = read_changes(object(c.value));
        // Success maps to an empty string, which matches the rows whose error column is empty.
        EXPECT_EQ(changes ? std::string() : changes.error().text, c.error);
    }
    // The object form and the array form of the same change must read to equal folder and enabled
    // values.
    auto both = read_changes(object(R"([{"folder":"a","enabled":true},["a",true]])")).value();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].folder, both[1].folder);
    EXPECT_EQ(both[0].enabled, both[1].enabled);

    // Args::changes wraps the same read_changes detail in the args prefix for key changes and
    // command apply_states.
    auto value = object(R"({"changes":[["a"]]})");
    EXPECT_EQ(Args("apply_states", value).changes("changes").error().text,
        "invalid args `changes` for command `apply_states`: invalid length 1, expected struct Change with 2 elements");
}

}  // namespace
}  // namespace skyloft::commands
