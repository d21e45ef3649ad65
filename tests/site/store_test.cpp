#include "site/store.h"

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

TEST(StoreReaders, RatingAndUpdateFlagRules)
{
    struct RatingCase {
        const char* rating;
        const char* written;
    };
    const RatingCase ratings[] = { { "0", "null" }, { "-1", "null" }, { "5.01", "null" }, { "5", "5.0" }, { "0.5", "0.5" }, { "\"4.5\"", "null" } };
    for (const auto& c : ratings) {
        SCOPED_TRACE(c.rating);
        auto item = read_store_item(parse_test_json(std::string(R"({"name":"P","link":"https://skyloft.example/p","rating":)") + c.rating + "}"), PREFIXES);
        ASSERT_TRUE(item);
        EXPECT_EQ(json::to_compact(store_item_json(*item)["rating"]), c.written);
    }
    struct FlagCase {
        const char* value;
        bool flag;
    };
    const FlagCase flags[] = { { "\"true\"", true }, { "\" 1 \"", true }, { "2", true }, { "true", true }, { "\"True\"", false },
        { "\"yes\"", false }, { "0", false }, { "0.0", false }, { "null", false } };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.value);
        auto item = read_purchase_item(parse_test_json(std::string(R"({"name":"P","link":"https://skyloft.example/p","update_available":)") + c.value + "}"), PREFIXES);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->update_available, c.flag);
    }
}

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
    auto no_publisher = read_store_item(parse_test_json(R"({"name":"P","link":"https://skyloft.example/p","publisher":{"logo":"x"},"file_id":-1,"id":4})"), PREFIXES);
    ASSERT_TRUE(no_publisher);
    EXPECT_FALSE(no_publisher->publisher);
    EXPECT_EQ(no_publisher->file_id, 4u);
}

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

TEST(FollowsReader, ListsAndNewSince)
{
    auto follows = read_follows(parse_test_json(R"({"categories":[{"name":"Airports","url":"https://skyloft.example/c/1","new_count":-1},{"name":"x"}],)"
                                      R"("creators":[{"name":"Ann","donation":[{"provider":"patreon","url":"https://pt.example"}]},{"username":" "},"Bo"],"meta":{"new_since":"  "}})"),
        PREFIXES);
    EXPECT_EQ(json::to_compact(follows_json(follows)),
        R"({"categories":[{"id":null,"name":"Airports","url":"https://skyloft.example/c/1","image":null,"newCount":null}],"creators":[)"
        R"({"id":null,"name":"Ann","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[{"provider":"patreon","label":"Patreon","url":"https://pt.example"}],"addonCount":null,"followerCount":null},)"
        R"({"id":null,"name":"Bo","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null}],"newSince":null})");
    for (const char* text : { R"({"meta":{"new_since":20}})", R"({"categories":{},"creators":"x"})", R"([])" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(json::to_compact(follows_json(read_follows(parse_test_json(text), PREFIXES))), R"({"categories":[],"creators":[],"newSince":null})");
    }
}

}  // namespace
}  // namespace skyloft::site
