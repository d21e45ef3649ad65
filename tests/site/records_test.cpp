/*
 * Checks how library items and downloads pages are read from JSON text: which inputs are accepted,
 * the exact message for each refusal, the defaults filled in for absent fields, and the compact
 * form written back for the front end. Two helpers reduce each reading to either "accepted" or the
 * reader's error text, so each table case compares one string. Page refusals carry a line and
 * column in the raw text. Item refusals, read from an already parsed value, carry none. The
 * payware rule is tested as its own step after reading.
 */
#include "site/records.h"

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

// Reads the whole text as a page, so syntax errors, trailing text and field errors all come back
// as the page error's text; any successful page, whatever it holds, becomes "accepted".
std::string page_error(std::string_view text)
{
    auto page = read_downloads_page(text, PREFIXES);
    return page ? std::string("accepted") : page.error().text;
}

// Parses first with the general JSON parser, so a syntax slip in a case's own text reads
// "unparsable test input" instead of a reader message; only a well-formed value reaches
// read_library_item.
std::string item_error(std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return "unparsable test input";
    auto item = read_library_item(*value, PREFIXES);
    return item ? std::string("accepted") : item.error().text;
}

// With only file_id given, every other key still appears in the written form: null for absent
// optional values, an empty title, false for both flags and empty lists. Keys go from snake_case
// in the input to camelCase in the output.
TEST(LibraryItem, OnlyFileIdGivesEveryAbsentValueAndAFullForm)
{
    auto item = read_library_item(*json::parse(R"({"file_id":7})"), PREFIXES);
    ASSERT_TRUE(item) << item.error().text;
    EXPECT_EQ(item->file_id, 7u);
    EXPECT_EQ(library_item_json_text(*item),
        R"({"fileId":7,"title":"","slug":null,"author":null,"category":null,"simulator":[],"thumbnail":null,"link":null,"icao":null,)"
        R"("isPayware":false,"version":null,"latestVersion":null,"autoInstall":null,"size":null,"updateAvailable":false,"items":[]})");
}

// file_id is the one required field, and key matching is case-sensitive, so File_Id counts as
// missing. 18446744073709551615 (2^64 − 1) is accepted, while one more is reported as floating
// point. Fields with defaults, such as title, the two flags, simulator, items, packages and
// folder, refuse an explicit null, but size_bytes, title and installable inside an item take it.
// Unknown keys and an author of an unchecked type pass. An array is read by position: one element
// is enough, and 17 is too many for the 16 fields.
TEST(LibraryItem, FieldRulesOfAbsentNullAndWrongTypes)
{
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        { R"({"title":"x"})", "missing field `file_id`" },
        { R"({"file_id":"7"})", "invalid type: string \"7\", expected u64" },
        { R"({"File_Id":7})", "missing field `file_id`" },
        { R"({"file_id":-1})", "invalid value: integer `-1`, expected u64" },
        { R"({"file_id":1.5})", "invalid type: floating point `1.5`, expected u64" },
        { R"({"file_id":18446744073709551615})", "accepted" },
        { R"({"file_id":18446744073709551616})", "invalid type: floating point `18446744073709551616.0`, expected u64" },
        { R"({"file_id":1,"title":null})", "invalid type: null, expected a string" },
        { R"({"file_id":1,"size":12})", "invalid type: integer `12`, expected a string" },
        { R"({"file_id":1,"is_payware":null})", "invalid type: null, expected a boolean" },
        { R"({"file_id":1,"update_available":null})", "invalid type: null, expected a boolean" },
        { R"({"file_id":1,"simulator":null})", "invalid type: null, expected a sequence" },
        { R"({"file_id":1,"items":null})", "invalid type: null, expected a sequence" },
        { R"({"file_id":1,"items":[{"item_id":null}]})", "invalid type: null, expected u64" },
        { R"({"file_id":1,"items":[{"size_bytes":"5"}]})", "invalid type: string \"5\", expected u64" },
        { R"({"file_id":1,"items":[{"size_bytes":-5}]})", "invalid value: integer `-5`, expected u64" },
        { R"({"file_id":1,"items":[{"size_bytes":2.5}]})", "invalid type: floating point `2.5`, expected u64" },
        { R"({"file_id":1,"items":[{"packages":null}]})", "invalid type: null, expected a sequence" },
        { R"({"file_id":1,"items":[{"packages":[{"folder":null}]}]})", "invalid type: null, expected a string" },
        { R"({"file_id":1,"items":[{"size_bytes":null,"title":null,"installable":null}]})", "accepted" },
        { R"({"file_id":1,"rating":[1,{"a":null}],"id":"x"})", "accepted" },
        { R"({"file_id":1,"author":17})", "accepted" },
        { R"(7)", "invalid type: integer `7`, expected struct LibraryItem" },
        { R"([])", "invalid length 0, expected struct LibraryItem with 16 elements" },
        { R"([7])", "accepted" },
        { R"([7,"t",null,null,null,[],null,null,null,false,null,null,null,null,false,[],1])", "invalid length 17, expected struct LibraryItem with 16 elements" },
        { R"({"file_id":1,"items":[[3,"t"]]})", "accepted" },
        { R"({"file_id":1,"items":["x"]})", "invalid type: string \"x\", expected struct SiteItem" },
    };
    // SCOPED_TRACE puts the input text into any failure message, so a failing row can be found in
    // the table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(item_error(c.text), c.result);
    }
}

// An item holding only an empty package shows the inner defaults: item_id 0, no title, and a
// folder of empty text. The written site item also carries downloadedVersion and updateAvailable,
// which were never in the input.
TEST(LibraryItem, DefaultsOfSiteItemAndPackage)
{
    auto item = read_library_item(*json::parse(R"({"file_id":1,"items":[{"packages":[{}]}]})"), PREFIXES);
    ASSERT_TRUE(item) << item.error().text;
    ASSERT_EQ(item->items.size(), 1u);
    EXPECT_EQ(item->items[0].item_id, 0u);
    EXPECT_FALSE(item->items[0].title);
    ASSERT_EQ(item->items[0].packages.size(), 1u);
    EXPECT_EQ(item->items[0].packages[0].folder, "");
    EXPECT_EQ(json::to_compact(site_item_json(item->items[0])),
        R"({"itemId":0,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,)"
        R"("installable":null,"packages":[{"folder":"","layoutHash":null}],"downloadedVersion":null,"updateAvailable":false})");
}

TEST(DownloadsPage, RefusalsCarryTheirPlaceInTheText)
{
    struct Case {
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        { "{}", "accepted" },
        { "  {\"downloads\":[]}\n\t ", "accepted" },
        { "{\"meta\":null}", "accepted" },
        { "{\"meta\":{}}", "accepted" },
        { "{\"downloads\":[]} x", "syntax error while parsing value - invalid literal; last read: '\"downloads\":[]} x'; expected end of input at line 1 column 18" },
        { "", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0" },
        { "{\"meta\":{\"total_pages\":4294967296}}", "invalid value: integer `4294967296`, expected u32 at line 1 column 34" },
        { "{\"downloads\":null}", "invalid type: null, expected a sequence at line 1 column 17" },
        { "{\"downloads\":[{\"file_id\":1,\n\"file_id\":2}]}", "duplicate field `file_id` at line 2 column 9" },
        { "{\"downloads\":[{\"file_id\":null,\"file_id\":2}]}", "duplicate field `file_id` at line 1 column 39" },
        { "{\"downloads\":[\n  {\"file_id\": 1},\n  {\"title\": \"x\"}\n]}", "missing field `file_id` at line 3 column 16" },
        { "{\"downloads\":[{\"file_id\":1,\"items\":[{\"packages\":[{\"folder\":5}]}]}]}", "invalid type: integer `5`, expected a string at line 1 column 61" },
        { "{\"downloads\":\"x\"}", "invalid type: string \"x\", expected a sequence at line 1 column 16" },
        { "[]", "accepted" },
        { "[[],null]", "accepted" },
        { "\"page\"", "invalid type: string \"page\", expected struct DownloadsPage at line 1 column 6" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(page_error(c.text), c.result);
    }
}

// Two hundred nested arrays under an unknown key are refused with a recursion limit error instead
// of being descended. Even skipped values therefore stay within the depth limit. Only the start of
// the message is compared because its end holds a position.
TEST(DownloadsPage, DeepNestingIsRefusedNotRecursed)
{
    std::string deep = "{\"downloads\":[{\"file_id\":1,\"x\":" + std::string(200, '[') + std::string(200, ']') + "}]}";
    EXPECT_EQ(page_error(deep).substr(0, 25), "recursion limit exceeded ");
}

// Downloads keep the order of the text. An author given as plain text becomes an author with that
// text trimmed as its name, so " Ann " gives "Ann". meta is read when present.
TEST(DownloadsPage, ReadsItemsAndMetaInOrder)
{
    auto page = read_downloads_page(R"({"downloads":[{"file_id":3,"title":"A","author":" Ann ","is_payware":true},{"file_id":1}],"meta":{"total_pages":2}})", PREFIXES);
    ASSERT_TRUE(page) << page.error().text;
    ASSERT_EQ(page->downloads.size(), 2u);
    EXPECT_EQ(page->downloads[0].file_id, 3u);
    ASSERT_TRUE(page->downloads[0].author);
    EXPECT_EQ(page->downloads[0].author->name, "Ann");
    EXPECT_EQ(page->downloads[1].file_id, 1u);
    ASSERT_TRUE(page->meta);
    EXPECT_EQ(page->meta->total_pages, 2u);
}

// Reading alone keeps donations. Only apply_payware_rule, called on an item whose is_payware is
// true, empties the author's donation list, while the item that is not payware keeps its single
// link.
TEST(LibraryItem, PaywareRuleEmptiesOnlyPaywareDonations)
{
    const char* text = R"({"file_id":1,"is_payware":%s,"author":{"name":"Ann","donation":[{"provider":"paypal","url":"https://pay.example/a"}]}})";
    for (const char* payware : { "true", "false" }) {
        SCOPED_TRACE(payware);
        char buffer[256];
        // snprintf fills %s with the literal true or false, so the two runs differ only in
        // is_payware; 256 bytes hold the template with either word.
        std::snprintf(buffer, sizeof buffer, text, payware);
        auto item = read_library_item(*json::parse(buffer), PREFIXES);
        ASSERT_TRUE(item && item->author);
        apply_payware_rule(*item);
        EXPECT_EQ(item->author->donation.size(), std::string(payware) == "true" ? 0u : 1u);
    }
}

}  // namespace
}  // namespace skyloft::site
