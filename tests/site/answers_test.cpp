/*
 * Tests the readers of the site's JSON answers and the front-end JSON built from them. Each reader
 * returns a value or an error whose text names the problem with its line and column; outcome turns
 * either into one string so expected results fit a table. Structs may also come as arrays of their
 * fields in order, and unknown keys are skipped. The front-end forms write every field in a fixed
 * order, with null where the answer had nothing.
 */
#include "site/answers.h"

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

template <class Read>
std::string outcome(const Read& read)
{
    // "accepted" for a value and the error text otherwise, so one string column holds both
    // outcomes.
    return read ? std::string("accepted") : read.error().text;
}

TEST(MeResponse, RefusalsAndDefaults)
{
    struct Case {
        const char* text;
        const char* result;
    };
    // A missing field is reported at its object's closing brace: column 30 for the 30-character
    // second case, column 10 for {"user":{}}. [7] fails because User needs at least its first two
    // fields, while [7,"a"] is accepted.
    const Case cases[] = {
        { R"({"user":{"user_id":7,"username":"ann"}})", "accepted" },
        { R"({"user_id":7,"username":"ann"})", "missing field `user` at line 1 column 30" },
        { R"({"user":{}})", "missing field `user_id` at line 1 column 10" },
        { R"({"user":{"user_id":7}})", "missing field `username` at line 1 column 21" },
        { R"({"user":{"user_id":"7","username":"a"}})", "invalid type: string \"7\", expected u64 at line 1 column 22" },
        { R"({"user":{"user_id":7,"username":null}})", "invalid type: null, expected a string at line 1 column 36" },
        { R"({"user":{"userId":7,"username":"a"}})", "missing field `user_id` at line 1 column 35" },
        { R"({"user":{"user_id":7,"username":"a","download_quota":{"remaining":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 69" },
        { R"({"user":{"user_id":7,"username":"a","download_quota":{"used":1.5}}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 65" },
        { R"({"user":[7]})", "invalid length 1, expected struct User with 7 elements at line 1 column 11" },
        { R"({"user":[7,"a"]})", "accepted" },
        { R"([])", "invalid length 0, expected struct MeResponse with 1 element at line 1 column 2" },
        { R"({"user":{"user_id":7,"username":"a","user_id":8}})", "duplicate field `user_id` at line 1 column 45" },
        { R"({"user":{"user_id":7,"username":"a"}}   )", "accepted" },
        { R"({"user":{"user_id":7,"username":"a"}};)", "syntax error while parsing value - invalid literal; last read: '\"a\"}};'; expected end of input at line 1 column 38" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(read_me_response(c.text)), c.result);
    }
}

TEST(MeResponse, FrontEndFormKeepsNullsApart)
{
    struct Case {
        const char* text;
        const char* form;
    };
    // Absent optional fields become null and a given false stays false. An empty download_quota
    // becomes an object of nulls, not null. Keys come out camelCase in a fixed order whatever the
    // input order, and the largest u64 survives unchanged.
    const Case cases[] = {
        { R"({"user":{"user_id":7,"username":"ann"}})",
            R"({"userId":7,"username":"ann","avatar":null,"cover":null,"profileUrl":null,"premium":null,"downloadQuota":null})" },
        { R"({"user":{"user_id":7,"username":"ann","premium":false,"download_quota":{}}})",
            R"({"userId":7,"username":"ann","avatar":null,"cover":null,"profileUrl":null,"premium":false,"downloadQuota":{"limit":null,"used":null,"remaining":null,"resetAt":null}})" },
        { R"({"user":{"username":"ann","premium":null,"download_quota":null,"avatar":"x","user_id":7}})",
            R"({"userId":7,"username":"ann","avatar":"x","cover":null,"profileUrl":null,"premium":null,"downloadQuota":null})" },
        { R"({"user":{"user_id":18446744073709551615,"username":"ann","avatar":"a","cover":"c","profile_url":"p","premium":true,)"
          R"("download_quota":{"reset_at":"soon","remaining":0,"used":3,"limit":3}}})",
            R"({"userId":18446744073709551615,"username":"ann","avatar":"a","cover":"c","profileUrl":"p","premium":true,)"
            R"("downloadQuota":{"limit":3,"used":3,"remaining":0,"resetAt":"soon"}})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto me = read_me_response(c.text);
        ASSERT_TRUE(me) << me.error().text;
        EXPECT_EQ(json::to_compact(user_json(me->user)), c.form);
    }
}

TEST(DownloadTicket, Rules)
{
    struct Case {
        const char* text;
        const char* result;
    };
    // url is required, premium must be a boolean when present, and rate_limit may be an empty
    // object.
    const Case cases[] = {
        { R"({"url":"https://x"})", "accepted" },
        { R"({})", "missing field `url` at line 1 column 2" },
        { R"([])", "invalid length 0, expected struct DownloadTicket with 5 elements at line 1 column 2" },
        { R"({"url":"u","premium":null})", "invalid type: null, expected a boolean at line 1 column 25" },
        { R"({"url":"u","premium":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 26" },
        { R"({"url":"u","rate_limit":{"remaining":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 40" },
        { R"({"url":"u","rate_limit":{}})", "accepted" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(outcome(read_download_ticket(c.text)), c.result);
    }
    auto ticket = read_download_ticket(R"({"url":"u","rate_limit":{}})");
    ASSERT_TRUE(ticket);
    // An absent premium reads as false.
    EXPECT_FALSE(ticket->premium);
    // An empty rate_limit shows as an object of nulls, and only a reset one shows as null; its
    // keys keep a fixed order whatever the answer's order.
    InstallResult result { 5, 0, { "a", "b" }, "1.2", ticket->rate_limit };
    EXPECT_EQ(json::to_compact(install_result_json(result)),
        R"({"addonId":5,"itemId":0,"folders":["a","b"],"version":"1.2","rateLimit":{"limit":null,"remaining":null,"resetAt":null}})");
    result.rate_limit = read_download_ticket(R"({"url":"u","rate_limit":{"reset_at":"2026-01-01","limit":5,"remaining":4}})")->rate_limit;
    EXPECT_EQ(json::to_compact(install_result_json(result)),
        R"({"addonId":5,"itemId":0,"folders":["a","b"],"version":"1.2","rateLimit":{"limit":5,"remaining":4,"resetAt":"2026-01-01"}})");
    result.rate_limit.reset();
    EXPECT_EQ(json::to_compact(install_result_json(result)), R"({"addonId":5,"itemId":0,"folders":["a","b"],"version":"1.2","rateLimit":null})");
}

TEST(AddonAnswer, RulesAndDetailsForm)
{
    struct Case {
        const char* text;
        const char* result;
    };
    // changelog may be absent, an object with entries, or an array of arrays of entries, each
    // flattened into one list; null entries and a flat array of entries are refused. Missing entry
    // fields and title become empty strings, and an author given as a string becomes an author
    // object with that name.
    const Case cases[] = {
        { R"({"id":5})", R"({"id":5,"title":"","version":null,"link":null,"autoInstall":null,"author":null,"changelog":[]})" },
        { R"({"id":5,"changelog":{}})", R"({"id":5,"title":"","version":null,"link":null,"autoInstall":null,"author":null,"changelog":[]})" },
        { R"({"id":5,"changelog":{"entries":[{}]}})",
            R"({"id":5,"title":"","version":null,"link":null,"autoInstall":null,"author":null,"changelog":[{"version":"","date":"","content":""}]})" },
        { R"({"id":5,"changelog":[[{"version":"1","date":"d","content":"c"}]]})",
            R"({"id":5,"title":"","version":null,"link":null,"autoInstall":null,"author":null,"changelog":[{"version":"1","date":"d","content":"c"}]})" },
        { R"({"id":5,"changelog":{"entries":null}})", "invalid type: null, expected a sequence at line 1 column 35" },
        { R"({"id":5,"changelog":[{"version":"1"}]})", "invalid type: map, expected a sequence at line 1 column 36" },
        { R"({"id":5,"changelog":{"entries":[{"date":3}]}})", "invalid type: integer `3`, expected a string at line 1 column 42" },
        { R"({"title":"x"})", "missing field `id` at line 1 column 13" },
        { R"({"id":5,"is_payware":true,"author":"Ann"})",
            R"({"id":5,"title":"","version":null,"link":null,"autoInstall":null,"author":{"id":null,"name":"Ann","username":null,"profileUrl":null,"avatar":null,"cover":null,"proCreator":false,"donation":[],"addonCount":null,"followerCount":null},"changelog":[]})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = read_addon_answer(c.text, PREFIXES);
        std::string got = answer ? json::to_compact(addon_details_json(addon_details_of(*answer))) : answer.error().text;
        EXPECT_EQ(got, c.result);
    }
}

TEST(SmallAnswers, ChangeAnswerAndErrorBody)
{
    // An empty object is a change answer without a version; other fields next to version are
    // skipped.
    auto empty = read_change_answer("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->version);
    auto version = read_change_answer(R"({"version":"2.0","other":[1]})");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->version, "2.0");

    // An error body may be an empty array or give its fields by position, e.g. ["slow down",30]
    // sets error and retry_after; text that is not JSON is refused.
    auto none = read_error_body("[]");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->error || none->retry_after || none->reset_at);
    auto positional = read_error_body(R"(["slow down",30])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->error, "slow down");
    EXPECT_EQ(positional->retry_after, 30u);
    EXPECT_FALSE(read_error_body("<html>"));
}

}  // namespace
}  // namespace skyloft::site
