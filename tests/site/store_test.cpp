/*
 * Tests the lenient readers for store, purchase, feed, category and follows values, and the
 * front-end JSON forms written from their records. The item readers give nothing when a required
 * field is missing or a link lies off the site prefix. Optional fields of the wrong type, blank
 * after trimming, or off their expected origin become null instead. Text is trimmed, list entries
 * that cannot be read are left out, and each written form lists its keys in a fixed order with
 * null where a value is absent. read_form joins reading and writing, so one table can give the
 * input and the expected output both as text.
 */
#include "site/store.h"

#include <cmath>

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

// The rating is kept only as a number greater than 0 and at most 5. Here 0, −1, 5.01 and the text
// "4.5" all become null, while 5 is written as 5.0.
TEST(StoreReaders, RatingAndUpdateFlagRules)
{
    struct RatingCase {
        const char* rating;
        const char* written;
    };
    const RatingCase ratings[] = { { "0", "null" }, { "-1", "null" }, { "5.01", "null" }, { "5", "5.0" }, { "0.5", "0.5" }, { "\"4.5\"", "null" } };
    for (const auto& c : ratings) {
        SCOPED_TRACE(c.rating);
        // Splices the rating text into a fixed object that already has the required name and link,
        // so only the rating varies between rows.
        auto item = read_store_item(parse_test_json(std::string(R"({"name":"P","link":"https://skyloft.example/p","rating":)") + c.rating + "}"), PREFIXES);
        ASSERT_TRUE(item);
        EXPECT_EQ(json::to_compact(store_item_json(*item)["rating"]), c.written);
    }
    struct FlagCase {
        const char* value;
        bool flag;
    };
    // The update flag is true for the boolean true, a number other than zero (2 here, 0.5 in the
    // odd values), and the text "true" or " 1 ", which is trimmed first. "True", "yes", 0, 0.0 and
    // null give false.
    const FlagCase flags[] = { { "\"true\"", true }, { "\" 1 \"", true }, { "2", true }, { "true", true }, { "\"True\"", false },
        { "\"yes\"", false }, { "0", false }, { "0.0", false }, { "null", false } };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.value);
        auto item = read_purchase_item(parse_test_json(std::string(R"({"name":"P","link":"https://skyloft.example/p","update_available":)") + c.value + "}"), PREFIXES);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->update_available, c.flag);
    }
}

// With no file_id, the item's id fills fileId, and the name is trimmed. A publisher logo off the
// image prefix becomes null. Simulator entries that are not text are dropped, as are items whose
// item_id cannot be read, which leaves items 1 and 2. The purchase form appends downloadedVersion
// and updateAvailable after the store keys.
TEST(StoreReaders, StoreItemFormAndRequiredFields)
{
    auto item = read_store_item(parse_test_json(R"({"id":9,"name":" P ","link":"https://skyloft.example/p","publisher":{"name":"Pub","logo":"https://evil.example/l.png"},)"
                                      R"("simulator":["msfs2020",3],"items":[{"item_id":1},{"item_id":"bad"},{"item_id":2}],"thumbnail":"https://images.skyloft.example/t"})"),
        PREFIXES);
    ASSERT_TRUE(item);
    EXPECT_EQ(json::to_compact(purchase_item_json(PurchaseItem { *item, std::nullopt, false })),
        R"({"fileId":9,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,)"
        R"("version":null,"rating":null,"thumbnail":"https://images.skyloft.example/t","publisher":{"name":"Pub","logo":null,"link":null},"simulator":["msfs2020"],)"
        R"("items":[{"itemId":1,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[],"downloadedVersion":null,"updateAvailable":false},)"
        R"({"itemId":2,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[],"downloadedVersion":null,"updateAvailable":false}],)"
        R"("downloadedVersion":null,"updateAvailable":false})");
    // Name and link are both required, the link must start with the site prefix, and unlike the
    // library reader an array is not read by position.
    const char* refused[] = {
        R"({"link":"https://skyloft.example/p"})",
        R"({"name":"P"})",
        R"({"name":"P","link":"https://elsewhere.example/p"})",
        R"(["P"])",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_store_item(parse_test_json(text), PREFIXES));
    }
    // A publisher without a name is dropped whole. A file_id of −1 is passed over, and the id 4
    // fills fileId instead.
    auto no_publisher = read_store_item(parse_test_json(R"({"name":"P","link":"https://skyloft.example/p","publisher":{"logo":"x"},"file_id":-1,"id":4})"), PREFIXES);
    ASSERT_TRUE(no_publisher);
    EXPECT_FALSE(no_publisher->publisher);
    EXPECT_EQ(no_publisher->file_id, 4u);
}

// A feed item needs a numeric file_id, a title, and an https link on the site prefix. Donations
// are emptied only when is_payware is the boolean true; the number 1 leaves them. An author whose
// name is blank does not make the item unreadable.
TEST(FeedReaders, RequiredFieldsAndPaywareAuthors)
{
    const char* author = R"({"name":"Ann","donation":[{"provider":"paypal","url":"https://p.example/a"}]})";
    struct Case {
        std::string text;
        bool read;
        std::size_t donations;
    };
    const Case cases[] = {
        { std::string(R"({"file_id":1,"title":"T","link":"https://skyloft.example/f","author":)") + author + "}", true, 1 },
        { std::string(R"({"file_id":1,"title":"T","link":"https://skyloft.example/f","is_payware":true,"author":)") + author + "}", true, 0 },
        { std::string(R"({"file_id":1,"title":"T","link":"https://skyloft.example/f","is_payware":1,"author":)") + author + "}", true, 1 },
        { R"({"file_id":1,"title":"T","link":"https://skyloft.example/f","author":{"name":" "}})", true, 0 },
        { R"({"file_id":1,"title":"T"})", false, 0 },
        { R"({"file_id":1,"link":"https://skyloft.example/f"})", false, 0 },
        { R"({"file_id":"1","title":"T","link":"https://skyloft.example/f"})", false, 0 },
        { R"({"file_id":1,"title":"T","link":"http://skyloft.example/f"})", false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto item = read_feed_item(parse_test_json(c.text), PREFIXES);
        ASSERT_EQ(item.has_value(), c.read);
        if (item && item->author) {
            EXPECT_EQ(item->author->donation.size(), c.donations);
        }
    }
}

// Every text is trimmed, the link included, and unknown keys such as extra are ignored. The
// written form uses its own key order whatever the input order.
TEST(FeedReaders, FrontEndForm)
{
    auto item = read_feed_item(parse_test_json(R"({"published_at":" 2026-01-02 ","simulator":["msfs2024"],"category":"Sceneries","thumbnail":"https://images.skyloft.example/t.jpg",)"
                                     R"("link":" https://skyloft.example/f ","title":" T ","file_id":3,"extra":{"x":1}})"),
        PREFIXES);
    ASSERT_TRUE(item);
    EXPECT_EQ(json::to_compact(feed_item_json(*item)),
        R"({"fileId":3,"title":"T","link":"https://skyloft.example/f","thumbnail":"https://images.skyloft.example/t.jpg","category":"Sceneries",)"
        R"("simulator":["msfs2024"],"isPayware":false,"publishedAt":"2026-01-02","author":null})");
}

// A category needs both name and url, so the entry with only a name is dropped, and a new_count of
// −1 becomes null. A creator given as plain text, such as "Bo", becomes a creator of that name,
// while one with only a blank username is dropped. Donation links gain a label in the written
// form, and a blank new_since becomes null.
TEST(FollowsReader, ListsAndNewSince)
{
    auto follows = read_follows(parse_test_json(R"({"categories":[{"name":"Airports","url":"https://skyloft.example/c/1","new_count":-1},{"name":"x"}],)"
                                      R"("creators":[{"name":"Ann","donation":[{"provider":"patreon","url":"https://pt.example"}]},{"username":" "},"Bo"],"meta":{"new_since":"  "}})"),
        PREFIXES);
    EXPECT_EQ(json::to_compact(follows_json(follows)),
        R"({"categories":[{"id":null,"name":"Airports","url":"https://skyloft.example/c/1","image":null,"newCount":null}],"creators":[)"
        R"({"id":null,"name":"Ann","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"patreon","label":"Patreon","url":"https://pt.example"}],"addonCount":null,"followerCount":null},)"
        R"({"id":null,"name":"Bo","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}],"newSince":null})");
    // read_follows always returns a value, so wrong types at any level, or a top-level array, give
    // empty lists and no newSince instead of failing.
    for (const char* text : { R"({"meta":{"new_since":20}})", R"({"categories":{},"creators":"x"})", R"([])" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json::to_compact(follows_json(read_follows(parse_test_json(text), PREFIXES))), R"({"categories":[],"creators":[],"newSince":null})");
    }
}

// The front-end forms written straight from records built in code: every key in its place, nulls
// and empty lists, text that JSON must escape, invalid UTF-8 and numbers at their limits.
TEST(StoreForms, WrittenExactly)
{
    // Records built in code rather than read, so the writers meet values the readers would not
    // produce: a u64 maximum id, control characters, an empty simulator entry, and ratings that
    // are not finite or are negative.
    Creator author;
    author.id = 0;
    author.name = "Zo\xC3\xAB \xE2\x9C\x88";
    author.donation = { DonationLink { "paypal", "PayPal", "https://p.example/a" } };
    SiteItem site_item;
    site_item.item_id = 3;
    site_item.packages = { Package { "pkg-a", "ab" } };
    StoreItem full;
    // Must come out as the full integer 18446744073709551615, which a double could not hold
    // exactly.
    full.file_id = UINT64_MAX;
    full.name = "P \"q\" \\ \x01";
    full.slug = "p-q";
    full.link = "https://skyloft.example/p?a=1&b=<2>";
    full.short_description = "line\nnext";
    full.released_at = "2026-01-02";
    full.updated_at = "";
    full.version = "1.0";
    full.rating = 0.1;
    full.thumbnail = "https://images.skyloft.example/t";
    full.publisher = Publisher { "Pub \xE6\x9D\xB1", "https://images.skyloft.example/l", std::nullopt };
    full.simulator = { "msfs2020", "" };
    full.items = { site_item, SiteItem {} };
    StoreItem bare;
    // NaN has no JSON number form, so the rating is written as null.
    bare.rating = std::nan("");
    StoreItem infinite;
    // Infinity is written as null too. A default publisher, unlike an absent one, is written as an
    // object with an empty name.
    infinite.rating = INFINITY;
    infinite.publisher = Publisher {};
    StoreItem below;
    // The writer does not apply the reader's range, so −2 is written as -2.0.
    below.rating = -2;
    FeedItem feed;
    feed.file_id = 0;
    // A lone UTF-8 lead byte with no continuation is written as the replacement character, so the
    // output stays valid UTF-8.
    feed.title = "bad \xC3 byte";
    feed.simulator = { "msfs2024" };
    feed.is_payware = true;
    feed.author = author;
    struct Case {
        const char* name;
        json::Value form;
        const char* text;
    };
    // The defaults show which fields are required text, written as empty strings, and which are
    // optional, written as null. A feed item's fileId defaults to 0, while a store item's defaults
    // to null.
    const Case cases[] = {
        { "category, full", category_json(Category { UINT64_MAX, "Z\xC3\xBCrich \"S\" \\", "https://skyloft.example/c", "https://images.skyloft.example/i", 0 }),
            R"({"id":18446744073709551615,"name":"Zürich \"S\" \\","url":"https://skyloft.example/c","image":"https://images.skyloft.example/i","newCount":0})" },
        { "category, defaults", category_json(Category {}),
            R"({"id":null,"name":"","url":"","image":null,"newCount":null})" },
        { "feed item, defaults", feed_item_json(FeedItem {}),
            R"({"fileId":0,"title":"","link":"","thumbnail":null,"category":null,"simulator":[],"isPayware":false,"publishedAt":null,"author":null})" },
        { "feed item, full", feed_item_json(feed),
            R"({"fileId":0,"title":"bad � byte","link":"","thumbnail":null,"category":null,"simulator":["msfs2024"],"isPayware":true,"publishedAt":null,"author":{"id":0,"name":"Zoë ✈","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"paypal","label":"PayPal","url":"https://p.example/a"}],"addonCount":null,"followerCount":null}})" },
        { "publisher, defaults", publisher_json(Publisher {}),
            R"({"name":"","logo":null,"link":null})" },
        { "store item, full", store_item_json(full),
            R"({"fileId":18446744073709551615,"name":"P \"q\" \\ \u0001","slug":"p-q","link":"https://skyloft.example/p?a=1&b=<2>","shortDescription":"line\nnext","releasedAt":"2026-01-02","updatedAt":"","version":"1.0","rating":0.1,"thumbnail":"https://images.skyloft.example/t","publisher":{"name":"Pub 東","logo":"https://images.skyloft.example/l","link":null},"simulator":["msfs2020",""],"items":[{"itemId":3,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[{"folder":"pkg-a","layoutHash":"ab"}],"downloadedVersion":null,"updateAvailable":false},{"itemId":0,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[],"downloadedVersion":null,"updateAvailable":false}]})" },
        { "store item, defaults, no rating", store_item_json(bare),
            R"({"fileId":null,"name":"","slug":null,"link":"","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { "store item, infinite rating", store_item_json(infinite),
            R"({"fileId":null,"name":"","slug":null,"link":"","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":{"name":"","logo":null,"link":null},"simulator":[],"items":[]})" },
        { "store item, negative rating", store_item_json(below),
            R"({"fileId":null,"name":"","slug":null,"link":"","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":-2.0,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { "purchase, full", purchase_item_json(PurchaseItem { full, "0.9", true }),
            R"({"fileId":18446744073709551615,"name":"P \"q\" \\ \u0001","slug":"p-q","link":"https://skyloft.example/p?a=1&b=<2>","shortDescription":"line\nnext","releasedAt":"2026-01-02","updatedAt":"","version":"1.0","rating":0.1,"thumbnail":"https://images.skyloft.example/t","publisher":{"name":"Pub 東","logo":"https://images.skyloft.example/l","link":null},"simulator":["msfs2020",""],"items":[{"itemId":3,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[{"folder":"pkg-a","layoutHash":"ab"}],"downloadedVersion":null,"updateAvailable":false},{"itemId":0,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[],"downloadedVersion":null,"updateAvailable":false}],"downloadedVersion":"0.9","updateAvailable":true})" },
        { "purchase, defaults", purchase_item_json(PurchaseItem {}),
            R"({"fileId":null,"name":"","slug":null,"link":"","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[],"downloadedVersion":null,"updateAvailable":false})" },
        { "follows, defaults", follows_json(Follows {}),
            R"({"categories":[],"creators":[],"newSince":null})" },
        { "follows, full", follows_json(Follows { { Category { 1, "C", "u", std::nullopt, 5 } }, { author, Creator {} }, "2026-01-01" }),
            R"({"categories":[{"id":1,"name":"C","url":"u","image":null,"newCount":5}],"creators":[{"id":0,"name":"Zoë ✈","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"paypal","label":"PayPal","url":"https://p.example/a"}],"addonCount":null,"followerCount":null},{"id":null,"name":"","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}],"newSince":"2026-01-01"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::to_compact(c.form), c.text);
    }
}

// Chooses the reader and writer pair that read_form applies.
enum class Reader { Category, Feed, Store, Purchase, Follows };

// What a reader makes of a value, as the front end receives it; "none" when it gives nothing.
std::string read_form(Reader reader, const std::string& text)
{
    // parse_test_json fails the test on a syntax error in the table's own text, but still returns
    // an empty value so the reader runs.
    auto value = parse_test_json(text);
    // The generic lambda pairs each reader that returns an optional with its writer. A refusal
    // becomes "none", so refusals and forms share one text column. Follows is handled apart
    // because its reader always returns a value.
    auto form = [](const auto& read, auto writer) { return read ? json::to_compact(writer(*read)) : std::string("none"); };
    switch (reader) {
    case Reader::Category:
        return form(read_category(value, PREFIXES), category_json);
    case Reader::Feed:
        return form(read_feed_item(value, PREFIXES), feed_item_json);
    case Reader::Store:
        return form(read_store_item(value, PREFIXES), store_item_json);
    case Reader::Purchase:
        return form(read_purchase_item(value, PREFIXES), purchase_item_json);
    case Reader::Follows:
        return json::to_compact(follows_json(read_follows(value, PREFIXES)));
    }
    // Reached only for a value outside the five enumerators.
    return "unknown reader";
}

// The readers on odd values: keys in any order, values of the wrong type, blank or padded texts,
// addresses off their origin, fallbacks and the payware rule.
TEST(StoreReaders, OddValues)
{
    // Categories: a text id and a fractional new_count become null, and an image on the site
    // prefix instead of the image prefix is dropped. A url that is exactly the site prefix, an
    // empty name, or an array refuses the category. A new_count of -0 is not taken as 0 but
    // becomes null, and NBSP padding is trimmed.
    struct Case {
        Reader reader;
        std::string text;
        // Feed items: a simulator given as text becomes an empty list, and a numeric published_at
        // becomes null. An author given as text becomes a named creator, while one given as an
        // array becomes null. A thumbnail that is exactly the image prefix is dropped, ideographic
        // space is trimmed, and a file_id past u64 refuses the item.
        const char* form;
    };
    // Store items: a valid file_id wins over id. When file_id is not a non-negative integer, a
    // non-negative integer id fills in, and otherwise fileId is null. A wrong-typed publisher,
    // items or rating is dropped, as is a blank publisher name. The publisher link must be on the
    // site prefix and the logo on the image prefix, each nulled on its own. A numeric slug and an
    // empty released_at become null, non-object items are skipped, and 1e-300 stays a valid
    // rating.
    const Case cases[] = {
        { Reader::Category, R"({"new_count":0,"image":"https://images.skyloft.example/i.png","url":"https://skyloft.example/c/3","name":" Airports ","id":3})",
            R"({"id":3,"name":"Airports","url":"https://skyloft.example/c/3","image":"https://images.skyloft.example/i.png","newCount":0})" },
        { Reader::Category, R"({"url":" https://skyloft.example/c\t","name":"\u00a0St\u00e4dte\u00a0","id":"3","image":"https://skyloft.example/i.png","new_count":2.0})",
            R"({"id":null,"name":"Städte","url":"https://skyloft.example/c","image":null,"newCount":null})" },
        { Reader::Category, R"({"name":"A","url":"https://skyloft.example/"})",
            "none" },
        { Reader::Category, R"({"name":"","url":"https://skyloft.example/c"})",
            "none" },
        { Reader::Category, R"({"name":"A","url":"https://skyloft.example/c","id":null,"image":null,"new_count":-0})",
            R"({"id":null,"name":"A","url":"https://skyloft.example/c","image":null,"newCount":null})" },
        { Reader::Category, R"(["A","https://skyloft.example/c"])",
            "none" },
        { Reader::Feed, R"({"file_id":0,"title":"\u2708 Flug","link":"https://skyloft.example/f","simulator":"msfs2020","category":" ","published_at":5,"author":"  Ann "})",
            R"({"fileId":0,"title":"✈ Flug","link":"https://skyloft.example/f","thumbnail":null,"category":null,"simulator":[],"isPayware":false,"publishedAt":null,"author":{"id":null,"name":"Ann","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}})" },
        { Reader::Feed, R"({"author":{"name":"A","donation":[{"provider":"paypal","url":"https://p.example/x"}]},"is_payware":true,"file_id":2,"title":"T","link":"https://skyloft.example/f"})",
            R"({"fileId":2,"title":"T","link":"https://skyloft.example/f","thumbnail":null,"category":null,"simulator":[],"isPayware":true,"publishedAt":null,"author":{"id":null,"name":"A","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}})" },
        { Reader::Feed, R"({"is_payware":false,"author":[{"name":"A"}],"file_id":2,"title":"T","link":"https://skyloft.example/f","thumbnail":"https://images.skyloft.example/"})",
            R"({"fileId":2,"title":"T","link":"https://skyloft.example/f","thumbnail":null,"category":null,"simulator":[],"isPayware":false,"publishedAt":null,"author":null})" },
        { Reader::Feed, R"({"file_id":18446744073709551616,"title":"T","link":"https://skyloft.example/f"})",
            "none" },
        { Reader::Feed, R"({"file_id":2,"title":"T","link":"https://skyloft.example/f","author":null,"simulator":[1,"msfs2024",null],"category":"\u3000Scenery"})",
            R"({"fileId":2,"title":"T","link":"https://skyloft.example/f","thumbnail":null,"category":"Scenery","simulator":["msfs2024"],"isPayware":false,"publishedAt":null,"author":null})" },
        { Reader::Store, R"({"id":4,"file_id":5,"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":5,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"file_id":"x","id":4,"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":4,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"id":4,"file_id":-1,"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":4,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"file_id":6,"id":"x","name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":6,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"id":-4,"file_id":null,"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"name":"P","link":"https://skyloft.example/p","publisher":"Pub","items":{"item_id":1},"rating":true})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"name":"P","link":"https://skyloft.example/p","publisher":{"name":"  ","logo":"https://images.skyloft.example/l"}})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"publisher":{"x":1,"link":"https://skyloft.example/pub","logo":"https://images.skyloft.example/l.png","name":" Pub "},"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":{"name":"Pub","logo":"https://images.skyloft.example/l.png","link":"https://skyloft.example/pub"},"simulator":[],"items":[]})" },
        { Reader::Store, R"({"name":"P","link":"https://skyloft.example/p","publisher":{"name":"Pub","link":"https://images.skyloft.example/pub","logo":"https://skyloft.example/l"}})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":{"name":"Pub","logo":null,"link":null},"simulator":[],"items":[]})" },
        { Reader::Store, R"({"name":" \u00e9t\u00e9 ","link":"https://skyloft.example/p","slug":5,"version":" 1.0 ","short_description":" a\nb ","released_at":"","updated_at":" x ","rating":4.999,)"
                         R"("thumbnail":"https://images.skyloft.example/t.png ","items":[{"item_id":1,"packages":[{"folder":"f","layout_hash":null}]},5,{"item_id":2,"size":3}]})",
            R"({"fileId":null,"name":"été","slug":null,"link":"https://skyloft.example/p","shortDescription":"a\nb","releasedAt":null,"updatedAt":"x","version":"1.0","rating":4.999,"thumbnail":"https://images.skyloft.example/t.png","publisher":null,"simulator":[],"items":[{"itemId":1,"title":null,"latestVersion":null,"size":null,"sizeBytes":null,"format":null,"scanStatus":null,"installable":null,"packages":[{"folder":"f","layoutHash":null}],"downloadedVersion":null,"updateAvailable":false}]})" },
        { Reader::Store, R"({"name":"P","link":"https://skyloft.example/p","rating":1e-300})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":1e-300,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Store, R"({"name":"P","link":"https://skyloft.example/p","simulator":null,"items":null,"publisher":null})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[]})" },
        { Reader::Purchase, R"({"name":"P","link":"https://skyloft.example/p","downloaded_version":" 2.0 ","update_available":"1.0"})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[],"downloadedVersion":"2.0","updateAvailable":false})" },
        { Reader::Purchase, R"({"update_available":0.5,"downloaded_version":"","name":"P","link":"https://skyloft.example/p","id":1})",
            R"({"fileId":1,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[],"downloadedVersion":null,"updateAvailable":true})" },
        { Reader::Purchase, R"({"update_available":[],"name":"P","link":"https://skyloft.example/p"})",
            R"({"fileId":null,"name":"P","slug":null,"link":"https://skyloft.example/p","shortDescription":null,"releasedAt":null,"updatedAt":null,"version":null,"rating":null,"thumbnail":null,"publisher":null,"simulator":[],"items":[],"downloadedVersion":null,"updateAvailable":false})" },
        { Reader::Purchase, R"({"update_available":true,"name":"P"})",
            "none" },
        { Reader::Follows, R"({"meta":{"new_since":" 2026-01-01T00:00:00Z "},"creators":[{"username":"u","name":" "},7,null],"categories":[{"name":"C","url":"https://skyloft.example/c"},[]]})",
            R"({"categories":[{"id":null,"name":"C","url":"https://skyloft.example/c","image":null,"newCount":null}],"creators":[{"id":null,"name":"u","username":"u","profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}],"newSince":"2026-01-01T00:00:00Z"})" },
        { Reader::Follows, R"({"meta":"x","categories":null})",
            R"({"categories":[],"creators":[],"newSince":null})" },
        { Reader::Follows, R"({"meta":null,"creators":{}})",
            R"({"categories":[],"creators":[],"newSince":null})" },
        { Reader::Follows, R"("x")",
            R"({"categories":[],"creators":[],"newSince":null})" },
    };
    // Purchases trim downloaded_version and turn an empty one into null; the text "1.0" and []
    // give false, 0.5 gives true, and a missing link refuses. In follows, a blank creator name
    // falls back to the username, and entries that are not objects are dropped. A meta that is not
    // an object, or a top-level text, gives empty lists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_form(c.reader, c.text), c.form);
    }
}

}  // namespace
}  // namespace skyloft::site
