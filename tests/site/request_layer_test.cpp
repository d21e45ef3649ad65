/*
 * Exercises the request layer against a local HTTPS site set up by SiteTest: the headers every
 * call sends, tokens refused before sending, redirect rules, gzip bodies, malformed or oversized
 * answers, network failures and the download-ticket calls. Each test registers replies on the site
 * by method and target, then calls a request function with context.config. It then checks the
 * returned error kind and text together with the requests the site recorded. Those recorded
 * requests show what actually left the process, so a test can prove that a token was never sent or
 * was dropped after a redirect.
 */
#include "site/request.h"

#include "site/account_tasks.h"
#include "site_fixture.h"

#include "site_values.h"

namespace skyloft::site {
namespace {

using skyloft::testing::json_reply;
using skyloft::testing::redirect_reply;
using skyloft::testing::Reply;

// An empty subclass, so these tests share SiteTest's site, configuration, token store and log
// under a name of their own.
class RequestLayer : public SiteTest {};

// A GET and a POST carry the same bearer, accept, user-agent and gzip headers; only the POST adds
// a JSON content type. post_file_id sends the id as {"file_id":42} and returns the answer's
// version field.
TEST_F(RequestLayer, SendsTheHeadersOfTheProcedure)
{
    reply_json("GET", api("/user/me"), ME);
    reply_json("POST", api("/user/downloads-skip-update"), R"({"version":"2.0"})");
    auto user = get_me(context.config, TOKEN);
    ASSERT_TRUE(user) << user.error().text();
    EXPECT_EQ(user->user_id, 7u);
    auto version = post_file_id(context.config, site->origin() + api("/user/downloads-skip-update"), TOKEN, 42);
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ(*version, "2.0");

    auto requests = site->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + TOKEN);
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_EQ(request.header("user-agent"), "SkyloftManager/0.1.7");
        EXPECT_EQ(request.header("accept-encoding"), "gzip");
    }
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("content-type"), "application/json");
    EXPECT_EQ(requests[1].body, R"({"file_id":42})");
}

// The token is checked before any connection is made. An empty token, one longer than 512
// characters, or one with a space, a tab or non-ASCII bytes each gives Unauthorized, and the site
// records nothing. A token of exactly 512 characters is still accepted and reaches the site, which
// takes the request count from zero to one.
TEST_F(RequestLayer, MalformedTokensNeverLeaveTheMachine)
{
    reply_json("GET", api("/user/me"), ME);
    for (std::string token : { std::string(), std::string(513, 'a'), std::string("a b"), std::string("a\tb"), std::string("caf\xC3\xA9") }) {
        SCOPED_TRACE(token.substr(0, 20));
        auto user = get_me(context.config, token);
        ASSERT_FALSE(user);
        EXPECT_TRUE(user.error().is<Unauthorized>());
    }
    EXPECT_TRUE(site->requests().empty());
    EXPECT_TRUE(get_me(context.config, std::string(512, 'a')));
    EXPECT_EQ(site->requests().size(), 1u);
}

// Each case serves a chain of replies and lists, for every request the site receives, whether it
// carried an authorization header. The token goes only on the first request. Any redirect, even a
// relative one or one to the same origin, drops it. A 401 from the redirected address still reads
// as an invalid sign-in. A redirect to plain http is refused without being followed. Four
// redirects in a row are followed, but a fifth is not, so both of those cases record five
// requests.
TEST_F(RequestLayer, RedirectsFollowTheirRules)
{
    const std::string same = site->origin();
    // The same server and port reached through another host name, so the redirect goes to a
    // different origin.
    const std::string other = "https://localhost:" + std::to_string(site->port());
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Reply>> chain;  // target -> reply, first is "/api/v1/user/me"
        std::string outcome;                               // "ok" or the error text
        std::vector<bool> authorized;                      // per request sent
    };
    const Case cases[] = {
        { "same origin drops the sign-in too", { { api("/user/me"), redirect_reply(same + "/r1", 301) }, { "/r1", json_reply(ME) } }, "ok", { true, false } },
        { "relative location", { { api("/user/me"), redirect_reply("/r1", 307) }, { "/r1", json_reply(ME) } }, "ok", { true, false } },
        { "same origin answering 401", { { api("/user/me"), redirect_reply("/r1", 307) }, { "/r1", json_reply("{}", 401) } },
            "Your sign-in is no longer valid.", { true, false } },
        { "other host drops it", { { api("/user/me"), redirect_reply(other + "/r1") }, { "/r1", json_reply(ME) } }, "ok", { true, false } },
        { "other host answering 401", { { api("/user/me"), redirect_reply(other + "/r1") }, { "/r1", json_reply("{}", 401) } },
            "Your sign-in is no longer valid.", { true, false } },
        { "to http is refused", { { api("/user/me"), redirect_reply("http://127.0.0.1:" + std::to_string(site->port()) + "/r1") } },
            "Skyloft could not be reached: a redirect to an address that is not https was refused.", { true } },
        { "four in a row are followed",
            { { api("/user/me"), redirect_reply("/r1") }, { "/r1", redirect_reply("/r2") }, { "/r2", redirect_reply("/r3") }, { "/r3", redirect_reply("/r4") },
                { "/r4", json_reply(ME) } },
            "ok", { true, false, false, false, false } },
        { "a fifth is not",
            { { api("/user/me"), redirect_reply("/r1") }, { "/r1", redirect_reply("/r2") }, { "/r2", redirect_reply("/r3") }, { "/r3", redirect_reply("/r4") },
                { "/r4", redirect_reply("/r5") }, { "/r5", json_reply(ME) } },
            "Skyloft could not be reached: too many redirects (more than 4).", { true, false, false, false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replies and recorded requests persist on the site between cases, so both are cleared to
        // make each case's list start empty.
        site->clear();
        site->clear_requests();
        for (const auto& [target, reply] : c.chain)
            site->set("GET", target, reply);
        auto user = get_me(context.config, TOKEN);
        EXPECT_EQ(user ? std::string("ok") : user.error().text(), c.outcome);
        auto requests = site->requests();
        ASSERT_EQ(requests.size(), c.authorized.size());
        for (std::size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].header("authorization").has_value(), c.authorized[i]) << i;
    }
}

// The site compresses this reply, and the layer must decode it before parsing, since every request
// advertises gzip.
TEST_F(RequestLayer, GzipBodiesAreDecoded)
{
    Reply reply = json_reply(ME);
    reply.gzip = true;
    site->set("GET", api("/user/me"), reply);
    auto user = get_me(context.config, TOKEN);
    ASSERT_TRUE(user) << user.error().text();
    EXPECT_EQ(user->username, "ann");
}

// Each broken body must become an Unexpected error whose text starts with the case's prefix and
// ends with a full stop. The oversized case pads an array with MAX_ANSWER_BYTES spaces, so with
// its two brackets it is two bytes over the limit; it is refused once decompressed, though it
// travels compressed. The NUL case gives an explicit length of 16, so the bytes after the NUL stay
// in the body and the reader must refuse them at the NUL.
TEST_F(RequestLayer, BrokenAnswersBecomeUnexpected)
{
    struct Case {
        const char* name;
        Reply reply;
        std::string prefix;
    };
    Reply huge = json_reply("[" + std::string(MAX_ANSWER_BYTES, ' ') + "]");
    huge.gzip = true;  // small on the wire, over the limit once decoded
    // Compressing and decoding 64 MiB can take long on a loaded machine; the deadline is not
    // what these cases are about.
    context.config.request_deadline = std::chrono::minutes(5);
    const Case cases[] = {
        { "empty", json_reply(""), "Skyloft sent an unexpected answer: Failed to read JSON: " },
        { "not json", json_reply("<html></html>"), "Skyloft sent an unexpected answer: Failed to read JSON: " },
        { "too deep", json_reply(std::string(200, '[') + std::string(200, ']')), "Skyloft sent an unexpected answer: Failed to read JSON: recursion limit exceeded at line 1 column 129." },
        { "over 64 MiB once decoded", huge, "Skyloft sent an unexpected answer: the answer is larger than 64 MiB." },
        // nlohmann's reader would take the NUL for the end of the answer.
        { "NUL and more after the value", json_reply(std::string("{\"user\":{}}\0junk", 16)),
            "Skyloft sent an unexpected answer: Failed to read JSON: syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column 12." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->set("GET", api("/x"), c.reply);
        auto value = get_json(context.config, site->origin() + api("/x"), TOKEN);
        ASSERT_FALSE(value);
        EXPECT_TRUE(value.error().is<Unexpected>());
        EXPECT_EQ(value.error().text().substr(0, c.prefix.size()), c.prefix);
        EXPECT_TRUE(value.error().text().ends_with("."));
    }
}

// Whatever keeps the answer from arriving is a failure of the network, said in plain words as a
// whole sentence; what the HTTP library says about it is for the log.
TEST_F(RequestLayer, NetworkFailuresAreSaidInPlainWordsAndTheLibrarysDetailIsLogged)
{
    // Generous against a slow machine: the stalls end early when the site stops.
    context.config.request_deadline = std::chrono::milliseconds(1500);
    // A body long enough that the stall point, the cut point and the dripping all fall part way
    // through it, after the head has arrived.
    const std::string user = std::string("{\"user\":{\"user_id\":7,\"username\":\"") + std::string(5000, 'a') + "\"}}";
    Reply head_late = json_reply(ME);
    head_late.stall_before_head = std::chrono::milliseconds(20000);
    Reply body_late = json_reply(user);
    body_late.stall_at = 100;
    body_late.stall_after_bytes = std::chrono::milliseconds(20000);
    Reply dripping = json_reply(user);
    // Data keeps arriving every 50 ms, yet the case still times out. The deadline therefore bounds
    // the whole exchange, not the time between reads.
    dripping.drip_every = std::chrono::milliseconds(50);
    Reply cut = json_reply(user);
    cut.cut_after = 1000;
    struct Case {
        const char* name;
        Reply reply;
        std::string origin;  // empty: the stand-in's
        bool trusted;
        std::string text;
    };
    const Case cases[] = {
        { "nothing listens", json_reply(ME), "https://127.0.0.1:1", true, "Skyloft could not be reached: no connection could be made." },
        { "certificate not trusted", json_reply(ME), "", false, "Skyloft could not be reached: the server's certificate was refused." },
        { "no answer within the deadline", head_late, "", true, "Skyloft could not be reached: the connection timed out." },
        { "the body stalls", body_late, "", true, "Skyloft could not be reached: the connection timed out." },
        { "the body drips", dripping, "", true, "Skyloft could not be reached: the connection timed out." },
        { "the body breaks off", cut, "", true, "Skyloft could not be reached: the connection was lost." },
    };
    // Each case works on a copy of the configuration, so dropping the extra CA file affects only
    // the untrusted case. The log size is taken before the call, so only lines written by this
    // request are searched. The user sees a plain sentence with the network kind, while the log
    // holds a WARN line with the full address and the curl error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->set("GET", api("/user/me"), c.reply);
        SiteConfig config = context.config;
        if (!c.trusted)
            config.extra_ca_file.reset();
        const std::string origin = c.origin.empty() ? site->origin() : c.origin;
        std::size_t logged = log_text().size();
        auto value = get_json(config, origin + api("/user/me"), TOKEN);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().kind(), "network");
        EXPECT_EQ(value.error().text(), c.text);
        std::string log = log_text().substr(logged);
        EXPECT_NE(log.find("WARN  request " + origin + api("/user/me") + ": "), std::string::npos) << log;
        EXPECT_NE(log.find("(curl error "), std::string::npos) << log;
    }
}

// Both download endpoints are read as tickets: a 200 gives the url and rate-limit fields, and a
// 429 becomes RateLimited. A 600-character token is refused as Unauthorized before sending, which
// is why the site records only two requests.
TEST_F(RequestLayer, DownloadTicketsOfBothEndpoints)
{
    reply_json("GET", api("/addon/5/download?item=3"), R"({"url":"https://cdn.example/a.zip","version":"1.3","format":"ZIP","rate_limit":{"limit":5,"remaining":4}})");
    reply_json("GET", api("/store/download?id=5"), R"({"error":"too often"})", 429);
    auto ticket = get_download_ticket(context.config, site->origin() + api("/addon/5/download?item=3"), TOKEN);
    ASSERT_TRUE(ticket) << ticket.error().text();
    EXPECT_EQ(ticket->url, "https://cdn.example/a.zip");
    EXPECT_EQ(ticket->rate_limit->remaining, 4u);
    auto limited = get_download_ticket(context.config, site->origin() + api("/store/download?id=5"), TOKEN);
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().is<RateLimited>());
    auto unreadable = get_download_ticket(context.config, site->origin() + api("/addon/5/download?item=3"), std::string(600, 'a'));
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().is<Unauthorized>());
    EXPECT_EQ(site->requests().size(), 2u);
}

// Without the site's CA file the TLS handshake fails before any request is recorded, and a port
// where nothing listens fails as well; both are reported with the network kind.
TEST_F(RequestLayer, UnreachableSiteAndUntrustedCertificate)
{
    SiteConfig untrusted = context.config;
    untrusted.extra_ca_file.reset();
    reply_json("GET", api("/user/me"), ME);
    auto refused = get_me(untrusted, TOKEN);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), "network");
    EXPECT_TRUE(site->requests().empty());

    SiteConfig closed = context.config;
    closed.site_origin = "https://127.0.0.1:1";
    auto unreachable = get_me(closed, TOKEN);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind(), "network");
}

}  // namespace
}  // namespace skyloft::site
