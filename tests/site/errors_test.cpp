/*
 * Checks request rules and error mapping. The tests cover the token form check, parsing a
 * Retry-After header, and error_of_answer, which turns a status, an optional header and a body
 * into a SiteError. command_error_from_site then copies kind, text and retry data into the
 * CommandError sent to the front end. The last tests exercise require_token, read_token and
 * delete_token over an in-memory credential store. The status table runs both mappings in
 * sequence, so they must agree on kind and message.
 */
#include "site/command_error.h"
#include "site/request.h"

#include <gtest/gtest.h>

namespace skyloft::site {
namespace {

// A token must be 1 to 512 bytes of printable ASCII; space, tab, newline, NUL, DEL and non-ASCII
// UTF-8 refuse it, while the punctuation case shows each ASCII punctuation mark is allowed.
TEST(TokenRule, OnlyPrintableAsciiOfOneTo512Bytes)
{
    struct Case {
        std::string token;
        bool well_formed;
    };
    const Case cases[] = {
        { "", false },
        { "a", true },
        { std::string(512, '~'), true },
        { std::string(513, 'a'), false },
        { "ab cd", false },
        { "ab\tcd", false },
        { "abc\n", false },
        { "caf\xC3\xA9", false },
        { std::string("a\0b", 3), false },
        { "!#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\"", true },
        { "a\x7F", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.substr(0, 40));
        EXPECT_EQ(is_well_formed_token(c.token), c.well_formed);
    }
}

// Surrounding spaces and one leading plus are accepted; minus, fractions, inner spaces, HTTP
// dates, a doubled plus and anything above UINT64_MAX, checked one past it, give nullopt.
TEST(RetryAfter, OnlyPlainDecimalNumbersThatFit)
{
    struct Case {
        const char* header;
        std::optional<std::uint64_t> number;
    };
    const Case cases[] = {
        { "120", 120 },
        { " 60 ", 60 },
        { "+7", 7 },
        { "0", 0 },
        { "-7", std::nullopt },
        { "", std::nullopt },
        { "+", std::nullopt },
        { "-", std::nullopt },
        { "1.5", std::nullopt },
        { "1 2", std::nullopt },
        { "Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt },
        { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "++1", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(retry_after_number(c.header), c.number);
    }
}

// 401 gives unauthorized with fixed text. 403 gives forbidden, adding the body's error string, or
// the status when the body is not JSON, and nothing when the string is empty. 404 gives not_found
// and ignores the body. Other statuses give other, naming the error string or else the status.
TEST(StatusMapping, ErrorAnswersBecomeTheirSiteErrors)
{
    struct Case {
        int status;
        std::optional<std::string_view> retry_after;
        const char* body;
        const char* kind;
        const char* text;
        std::optional<std::uint64_t> retry;
        std::optional<std::string> reset;
    };
    // For 429 the body's retry_after wins over the header (30 over 60). The header is used when
    // the body has none or is not JSON. A negative or date value gives no retry time, and reset_at
    // comes only from the body.
    const Case cases[] = {
        { 401, std::nullopt, R"({"error":"expired"})", "unauthorized", "Your sign-in is no longer valid.", {}, {} },
        { 403, std::nullopt, R"({"error":"Premium only"})", "forbidden", "Skyloft does not allow this: Premium only.", {}, {} },
        { 403, std::nullopt, R"({"error":""})", "forbidden", "Skyloft does not allow this.", {}, {} },
        { 403, std::nullopt, "<html>no</html>", "forbidden", "Skyloft does not allow this: status 403.", {}, {} },
        { 404, std::nullopt, R"({"error":"gone"})", "not_found", "Skyloft does not know this add-on (anymore).", {}, {} },
        { 500, std::nullopt, "", "other", "Skyloft sent an unexpected answer: status 500.", {}, {} },
        { 502, std::nullopt, R"({"error":"bad gateway"})", "other", "Skyloft sent an unexpected answer: bad gateway.", {}, {} },
        { 400, std::nullopt, R"({"error":null})", "other", "Skyloft sent an unexpected answer: status 400.", {}, {} },
        { 429, "60", R"({"retry_after":30,"reset_at":"2026-12-14T00:00:00Z"})", "rate_limited",
            "The daily download limit of your free account is used up.", 30, "2026-12-14T00:00:00Z" },
        { 429, "120", "not json", "rate_limited", "The daily download limit of your free account is used up.", 120, {} },
        { 429, "+7", R"({"error":"slow"})", "rate_limited", "The daily download limit of your free account is used up.", 7, {} },
        { 429, "-7", "{}", "rate_limited", "The daily download limit of your free account is used up.", {}, {} },
        { 429, "Wed, 21 Oct 2026 07:28:00 GMT", "{}", "rate_limited", "The daily download limit of your free account is used up.", {}, {} },
        { 429, std::nullopt, R"({"retry_after":-1})", "rate_limited", "The daily download limit of your free account is used up.", {}, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        auto error = error_of_answer(c.status, c.retry_after, c.body);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.text(), c.text);
        // The command form must carry the same kind and text as the SiteError; retry and reset are
        // checked only on the command side.
        auto command = command_error_from_site(error);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.message, c.text);
        EXPECT_EQ(command.retry_after, c.retry);
        EXPECT_EQ(command.reset_at, c.reset);
    }
}

// to_json writes kind, message, resetAt and retryAfter in that order with null for absent values;
// Unreachable maps to kind network with its reason appended to the message.
TEST(CommandError, WireFormAlwaysHasFourKeysInOrder)
{
    EXPECT_EQ(json::to_compact(command_error_from_site(SiteError { RateLimited {} }).to_json()),
        R"({"kind":"rate_limited","message":"The daily download limit of your free account is used up.","resetAt":null,"retryAfter":null})");
    EXPECT_EQ(json::to_compact(command_error_from_site(SiteError { RateLimited { 5, "soon" } }).to_json()),
        R"({"kind":"rate_limited","message":"The daily download limit of your free account is used up.","resetAt":"soon","retryAfter":5})");
    EXPECT_EQ(json::to_compact(command_error_from_site(SiteError { Unreachable { "timed out" } }).to_json()),
        R"({"kind":"network","message":"Skyloft could not be reached: timed out.","resetAt":null,"retryAfter":null})");
}

// require_token gives unauthorized on an empty store and returns stored text without checking its
// form. It turns a store failure into kind other, keeping the store's error text and no retry or
// reset data.
TEST(RequireToken, StoredMissingAndFailingStore)
{
    platform::MemoryCredentialStore store;
    // The store is passed by address, so it must outlive every require_token call on this context.
    SiteContext context { {}, &store };
    auto none = require_token(context);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, "unauthorized");
    EXPECT_EQ(none.error().message, "Your sign-in is no longer valid.");

    ASSERT_TRUE(store.write("not checked here"));
    auto stored = require_token(context);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "not checked here");

    // From here on the store's reads fail with this error.
    store.fail_with(Error::system(2, "Platform secure storage failure: locked"));
    auto failed = require_token(context);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, "other");
    EXPECT_EQ(failed.error().message, "The system keyring could not be read: Platform secure storage failure: locked");
    EXPECT_FALSE(failed.error().reset_at || failed.error().retry_after);
}

// Deleting an already absent token still succeeds, and a later read is a success that holds no
// token rather than an error.
TEST(TokenStore, DeleteTwiceSucceedsAndReadOfNothingIsNone)
{
    platform::MemoryCredentialStore store("abc");
    EXPECT_TRUE(delete_token(store));
    EXPECT_TRUE(delete_token(store));
    // Two layers: the outer result reports store failure, the inner optional reports absence.
    auto read = read_token(store);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
}

}  // namespace
}  // namespace skyloft::site
