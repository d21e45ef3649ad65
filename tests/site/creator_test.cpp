/*
 * Checks the site's value rules and creator reader against JSON parsed by parse_test_json.
 * checked_url keeps an address only when it sits on a given prefix, and count_rule, flag_rule,
 * text_rule and strings_rule keep only values of the exact expected type. read_optional_creator
 * and read_creator build a Creator from those rules, and creator_json writes it back. Each table
 * pairs an input with the exact compact text json::to_compact must produce, so a change to key
 * order, defaults or trimming fails as a string mismatch.
 */
#include "site/creator.h"

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

// Surrounding white space is trimmed, but these cases refuse the address: any inner space, tab,
// newline, no-break space, next-line, delete or ideographic space; an address with nothing after
// the host's slash; an upper-case scheme; a host that only begins like the prefix; a host hidden
// after an at sign; and any non-string.
TEST(CheckedUrl, KeepsOnlyCleanAddressesOnThePrefix)
{
    struct Case {
        // Raw JSON text for parse_test_json, so string cases carry their own quotes and escapes.
        std::string value;  // JSON
        // nullopt means the address must be refused.
        std::optional<std::string> kept;
    };
    // Sized so prefix plus tail is exactly 2000 bytes. That address is kept, and the last case,
    // with one more 'a' (2001 bytes), is refused, which pins the length limit at its boundary.
    std::string long_tail(2000 - PREFIXES.site.size(), 'a');
    const Case cases[] = {
        { R"("https://skyloft.example/a")", "https://skyloft.example/a" },
        { R"("  https://skyloft.example/a?b=c#d \n")", "https://skyloft.example/a?b=c#d" },
        { R"("https://skyloft.example/a b")", std::nullopt },
        { R"("https://skyloft.example/a\tb")", std::nullopt },
        { R"("https://skyloft.example/a\nb")", std::nullopt },
        { R"("https://skyloft.example/a\u00a0b")", std::nullopt },
        { R"("https://skyloft.example/a\u0085b")", std::nullopt },
        { R"("https://skyloft.example/a\u007fb")", std::nullopt },
        { R"("https://skyloft.example/a\u3000b")", std::nullopt },
        { R"("https://skyloft.example/")", std::nullopt },
        { R"("HTTPS://skyloft.example/a")", std::nullopt },
        { R"("https://skyloft.example.evil/a")", std::nullopt },
        { R"("https://skyloft.example@evil/a")", std::nullopt },
        { R"(5)", std::nullopt },
        { R"(null)", std::nullopt },
        { "\"" + PREFIXES.site + long_tail + "\"", PREFIXES.site + long_tail },
        { "\"" + PREFIXES.site + long_tail + "a\"", std::nullopt },
    };
    for (const auto& c : cases) {
        // Only the first 60 characters are traced, which keeps the 2000-byte cases readable in
        // failure output.
        SCOPED_TRACE(c.value.substr(0, 60));
        auto value = parse_test_json(c.value);
        // checked_url takes a pointer so an absent key can be passed as null; the call after the
        // loop checks that null gives nullopt.
        EXPECT_EQ(checked_url(&value, PREFIXES.site), c.kept);
    }
    EXPECT_EQ(checked_url(nullptr, PREFIXES.site), std::nullopt);
}

// count_rule accepts only a non-negative integer literal that fits in 64 bits. -0, 2.0, 1e2 and
// the string "12" are refused although their values are whole, so the rule depends on how the
// number was written, not only on its value.
TEST(ValueRules, CountsFlagsTextsAndStrings)
{
    struct CountCase {
        const char* value;
        std::optional<std::uint64_t> count;
    };
    // The UINT64_MAX text checks that the top of the range is kept rather than refused as
    // overflow.
    const CountCase counts[] = { { "0", 0 }, { "12", 12 }, { "-1", std::nullopt }, { "-0", std::nullopt }, { "2.5", std::nullopt }, { "\"12\"", std::nullopt },
        { "2.0", std::nullopt }, { "1e2", std::nullopt }, { "18446744073709551615", UINT64_MAX }, { "true", std::nullopt } };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.value);
        auto value = parse_test_json(c.value);
        EXPECT_EQ(count_rule(&value), c.count);
    }
    // flag_rule is true only for the JSON literal true; the number 1, the string "true" and null
    // all give false.
    for (const char* truthy : { "1", "\"true\"", "null" }) {
        SCOPED_TRACE(truthy);
        auto value = parse_test_json(truthy);
        EXPECT_FALSE(flag_rule(&value));
    }
    auto yes = parse_test_json("true");
    EXPECT_TRUE(flag_rule(&yes));
    // text_rule trims white space, including the em space in the next case, and gives nullopt when
    // nothing remains.
    auto blank = parse_test_json("\" \\t \"");
    EXPECT_EQ(text_rule(&blank), std::nullopt);
    auto padded = parse_test_json("\"\\u2003 x \"");
    EXPECT_EQ(text_rule(&padded), "x");
    // strings_rule keeps string elements as they are, neither trimmed nor dropped when empty, and
    // skips numbers and nulls; a non-array gives an empty list.
    auto mixed = parse_test_json(R"([" a ","",3,null,"b"])");
    EXPECT_EQ(strings_rule(&mixed), (std::vector<std::string> { " a ", "", "b" }));
    auto not_list = parse_test_json(R"("a")");
    EXPECT_TRUE(strings_rule(&not_list).empty());
}

// read_optional_creator accepts a bare string, taken as the trimmed name, or an object. Blank
// names, an empty object, numbers, null and arrays give no creator, and a username alone also
// supplies the name.
TEST(Creator, ReaderForms)
{
    struct Case {
        const char* value;
        const char* form;  // nullptr: no creator
    };
    // In the Bo case each bad field falls back on its own: a negative id, fractional or string
    // counts and the number 1 as flag become null or false. The avatar on the site prefix and the
    // donation object are dropped, the cover on the images host is kept, and the creator still
    // reads. The Cy case keeps id 0, trims and lower-cases providers, and gives a display label
    // when none is set while keeping a given one. It drops the ko-fi entry, the http address and
    // the bare string.
    const Case cases[] = {
        { R"("  Ann  ")", R"({"id":null,"name":"Ann","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"username":" ann "})", R"({"id":null,"name":"ann","username":"ann","profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"name":" ","username":""})", nullptr },
        { R"({})", nullptr },
        { R"("  ")", nullptr },
        { R"(7)", nullptr },
        { R"(null)", nullptr },
        { R"([{"name":"a"}])", nullptr },
        { R"({"name":"Bo","id":-1,"addon_count":2.5,"follower_count":"12","pro_creator":1,"profile_url":"https://skyloft.example/u/bo",)"
          R"("avatar":"https://skyloft.example/a.png","cover":"https://images.skyloft.example/c.png","donation":{"provider":"paypal"}})",
            R"({"id":null,"name":"Bo","username":null,"profileUrl":"https://skyloft.example/u/bo","avatar":null,"cover":"https://images.skyloft.example/c.png","proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"name":"Cy","id":0,"pro_creator":true,"donation":[{"provider":" PAYPAL ","url":"https://p.example/x"},{"provider":"ko-fi","url":"https://k.example"},)"
          R"({"provider":"Patreon","label":"Support","url":"https://pt.example"},{"provider":"buymeacoffee","url":"http://b.example"},{"provider":"buymeacoffee","url":"https://b.example/c"},"x"]})",
            R"({"id":0,"name":"Cy","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":true,"donation":[{"provider":"paypal","label":"PayPal","url":"https://p.example/x"},)"
            R"({"provider":"patreon","label":"Support","url":"https://pt.example"},{"provider":"buymeacoffee","label":"Buy Me a Coffee","url":"https://b.example/c"}],"addonCount":null,"followerCount":null})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The parsed value is passed straight in; creator_json and json::to_compact turn the
        // result back into the front-end text compared below.
        auto creator = read_optional_creator(parse_test_json(c.value), PREFIXES);
        if (!c.form) {
            EXPECT_FALSE(creator);
            continue;
        }
        ASSERT_TRUE(creator);
        // Comparing the whole text also fixes key order and shows absent optionals written as null
        // and no donation links as an empty array.
        EXPECT_EQ(json::to_compact(creator_json(*creator)), c.form);
    }
}

// The creator's front-end forms written straight from records built in code.
TEST(Creator, FormsWrittenExactly)
{
    // The full record holds values the reader would not give, such as an empty username and a
    // cover with an invalid byte, so the writer is checked on whatever the record holds.
    Creator full;
    full.id = UINT64_MAX;
    full.name = "Zo\xC3\xAB \"\\\x01 \xE2\x9C\x88";
    full.username = "";
    full.profile_url = "https://skyloft.example/u/z";
    full.avatar = "https://images.skyloft.example/a";
    // The expected text shows the invalid byte replaced by U+FFFD instead of the write failing.
    full.cover = "bad \xFF";
    full.pro_creator = true;
    // A default DonationLink is written with three empty strings rather than skipped.
    full.donation = { DonationLink { "patreon", "Support \xE2\x99\xA5", "https://pt.example/z?a=1&b=2" }, DonationLink {} };
    // A count of 0 must appear as 0, not null, so a set zero stays distinct from an absent count.
    full.addon_count = 0;
    full.follower_count = 12;
    struct Case {
        const char* name;
        json::Value form;
        const char* text;
    };
    const Case cases[] = {
        { "creator, defaults", creator_json(Creator {}),
            R"({"id":null,"name":"","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { "creator, full", creator_json(full),
            R"({"id":18446744073709551615,"name":"Zoë \"\\\u0001 ✈","username":"","profileUrl":"https://skyloft.example/u/z","avatar":"https://images.skyloft.example/a","cover":"bad �","proCreator":true,"donation":[{"provider":"patreon","label":"Support ♥","url":"https://pt.example/z?a=1&b=2"},{"provider":"","label":"","url":""}],"addonCount":0,"followerCount":12})" },
        { "donation link, defaults", donation_link_json(DonationLink {}),
            R"({"provider":"","label":"","url":""})" },
        { "strings", strings_json({ "a", "", "\xC3\xA9" }),
            R"(["a","","é"])" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_compact(c.form), c.text);
    }
}

// The creator reader on odd values: keys in any order, the name's fallback, donation links'
// providers, labels and addresses, and addresses off their origin.
TEST(Creator, OddValues)
{
    struct Case {
        const char* value;
        const char* form;
    };
    const Case cases[] = {
        { R"({"name":" ","username":" u "})",
            R"({"id":null,"name":"u","username":"u","profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"username":"u","name":"\u3000N\u3000"})",
            R"({"id":null,"name":"N","username":"u","profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"username":5,"name":"N","id":1.0,"pro_creator":"true","addon_count":18446744073709551615,"follower_count":-0})",
            R"({"id":null,"name":"N","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":18446744073709551615,"followerCount":null})" },
        { R"({"username":" ","name":5})",
            "none" },
        { R"({"name":"N","avatar":"https://skyloft.example/a","profile_url":"https://images.skyloft.example/u","cover":"https://images.skyloft.example/c c"})",
            R"({"id":null,"name":"N","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
        { R"({"name":"N","donation":[{"provider":"PayPal","label":" ","url":" https://p.example/x "},{"provider":"patreon","label":5,"url":"https://pt.example"},)"
          R"({"url":"https://p.example/y"},{"provider":"paypal"},{"provider":"BuyMeACoffee","label":"\u2615","url":"https://b.example"},null]})",
            R"({"id":null,"name":"N","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"paypal","label":"PayPal","url":"https://p.example/x"},{"provider":"patreon","label":"Patreon","url":"https://pt.example"},{"provider":"buymeacoffee","label":"☕","url":"https://b.example"}],"addonCount":null,"followerCount":null})" },
        { R"({"name":"N","donation":[{"provider":"paypal","url":"https://"},{"provider":"\u00a0patreon","url":"https://pt.example/\u0085"}],"donation_extra":1})",
            R"({"id":null,"name":"N","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"patreon","label":"Patreon","url":"https://pt.example/"}],"addonCount":null,"followerCount":null})" },
        { R"({"name":"N","donation":"x"})",
            R"({"id":null,"name":"N","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A null result is written as "none" so refusal compares like any other form.
        auto creator = read_creator(parse_test_json(c.value), PREFIXES);
        EXPECT_EQ(creator ? json::to_compact(creator_json(*creator)) : std::string("none"), c.form);
    }
}

}  // namespace
}  // namespace skyloft::site
