/*
 * Tests the HTTP client's perform, resolve_url and origin_of against a local StandInSite serving
 * canned Reply values with its own CA file. The Http fixture starts one site per test, and
 * request_for aims a Request at that site and trusts its CA. fetch gathers the streamed body, and
 * failures come back as a TransferError whose head_received and head show how far the exchange
 * got.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "standin/standin_site.h"

namespace skyloft::platform::http {
namespace {

using skyloft::testing::Reply;
using skyloft::testing::StandInSite;

struct Received {
    ResponseHead head;
    std::string body;
};

class Http : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A site that fails to start ends the test here, so every TEST_F can use site without
        // checking it.
        auto started = StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
    }

    Request request_for(const std::string& target) const
    {
        Request request;
        request.url = site->origin() + target;
        request.extra_ca_file = site->ca_file();
        // Ten seconds bounds each transfer, so a hung exchange fails the test instead of blocking
        // it.
        request.total_timeout = std::chrono::milliseconds(10000);
        return request;
    }

    std::expected<Received, TransferError> fetch(const Request& request, std::size_t stop_after = SIZE_MAX)
    {
        Received received;
        // The callback gets the body in pieces. Returning Flow::Stop once stop_after bytes are
        // held makes perform end the transfer and report a Stopped failure; with the default
        // SIZE_MAX the whole body is read.
        auto head = perform(request, {}, [&](std::string_view piece) {
            received.body.append(piece);
            return received.body.size() >= stop_after ? Flow::Stop : Flow::Continue;
        });
        if (!head)
            return std::unexpected(head.error());
        received.head = std::move(*head);
        return received;
    }

    std::unique_ptr<StandInSite> site;
};

TEST_F(Http, RangesAndIfRange)
{
    Reply file;
    file.body = "0123456789";
    file.ranges = true;
    file.headers.push_back({ "ETag", "\"v1\"" });
    site->set("GET", "/file", file);
    struct Case {
        std::vector<Header> headers;
        int status;
        const char* body;
        const char* content_range;
    };
    const Case cases[] = {
        { {}, 200, "0123456789", "" },
        { { { "Range", "bytes=4-" } }, 206, "456789", "bytes 4-9/10" },
        { { { "Range", "bytes=2-3" } }, 206, "23", "bytes 2-3/10" },
        { { { "Range", "bytes=4-" }, { "If-Range", "\"v1\"" } }, 206, "456789", "bytes 4-9/10" },
        { { { "Range", "bytes=4-" }, { "If-Range", "\"v0\"" } }, 200, "0123456789", "" },
        { { { "Range", "bytes=20-" } }, 416, "", "bytes */10" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto request = request_for("/file");
        request.headers = c.headers;
        // Decoding::None keeps the body as sent, so the byte ranges compare exactly.
        request.decoding = Decoding::None;
        auto received = fetch(request);
        ASSERT_TRUE(received) << received.error().text;
        EXPECT_EQ(received->head.status, c.status);
        EXPECT_EQ(received->body, c.body);
        EXPECT_EQ(received->head.header("content-range").value_or(""), c.content_range);
    }
}

TEST_F(Http, StopsCutsAndHeads)
{
    Reply big;
    big.body = std::string(1 << 20, 'x');
    site->set("GET", "/big", big);
    auto stopped = fetch(request_for("/big"), 1000);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().failure, TransferFailure::Stopped);
    EXPECT_TRUE(stopped.error().head_received);
    EXPECT_EQ(stopped.error().head.status, 200);

    Reply cut;
    cut.body = std::string(100000, 'y');
    // The site is set to cut the reply at 5000 of its 100000 bytes; the client must report
    // ConnectionLost with the head already received.
    cut.cut_after = 5000;
    site->set("GET", "/cut", cut);
    auto short_body = fetch(request_for("/cut"));
    ASSERT_FALSE(short_body);
    EXPECT_EQ(short_body.error().failure, TransferFailure::ConnectionLost);
    EXPECT_TRUE(short_body.error().head_received);

    Reply redirect = skyloft::testing::redirect_reply("/elsewhere", 302);
    site->set("GET", "/moved", redirect);
    auto moved = fetch(request_for("/moved"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->head.status, 302);
    EXPECT_EQ(moved->head.header("LOCATION"), "/elsewhere");
    EXPECT_EQ(site->requests().size(), 3u);  // the redirect was not followed
}

// The trusted certificates are loaded once per extra CA file and shared by every handle: the
// store of one file must never let another site's certificate through, nor the lack of a file.
TEST_F(Http, EachExtraCaFileTrustsOnlyItsOwnSiteAcrossManyHandles)
{
    auto started = StandInSite::start();
    ASSERT_TRUE(started) << started.error();
    std::unique_ptr<StandInSite> other = std::move(*started);
    Reply hello;
    hello.body = "hello";
    site->set("GET", "/hello", hello);
    other->set("GET", "/hello", hello);

    auto to_other = [&](std::optional<std::filesystem::path> ca_file) {
        Request request = request_for("/hello");
        request.url = other->origin() + "/hello";
        request.extra_ca_file = std::move(ca_file);
        return request;
    };
    // The second round runs against trust stores already loaded by the first, so reuse must still
    // keep each file's trust separate.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto own = fetch(request_for("/hello"));
        ASSERT_TRUE(own) << own.error().text;
        EXPECT_EQ(own->body, "hello");
        auto own_other = fetch(to_other(other->ca_file()));
        ASSERT_TRUE(own_other) << own_other.error().text;
        auto wrong = fetch(to_other(site->ca_file()));
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().failure, TransferFailure::CertificateRefused);
        EXPECT_FALSE(wrong.error().head_received);
        auto none = fetch(to_other(std::nullopt));
        ASSERT_FALSE(none);
        EXPECT_FALSE(none.error().head_received);
    }
    EXPECT_EQ(other->requests().size(), 2u);  // the refused ones never got to ask

    // Handles on several threads at once share the store.
    std::vector<std::thread> threads;
    // Atomic because four threads count into it; 4 threads times 3 fetches gives the 12 expected.
    std::atomic<int> succeeded = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                if (auto received = fetch(request_for("/hello")); received && received->body == "hello")
                    ++succeeded;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded, 12);
}

TEST(HttpUrls, ResolveAndOrigin)
{
    struct Case {
        const char* base;
        const char* location;
        const char* resolved;
    };
    // The base's query is dropped, and a relative location replaces the last path segment. A
    // scheme-relative location keeps https, and an absolute one with its own scheme and port
    // stands as given.
    const Case cases[] = {
        { "https://a.example/x/y?q=1", "/z", "https://a.example/z" },
        { "https://a.example/x/y", "z", "https://a.example/x/z" },
        { "https://a.example/x", "//b.example/p", "https://b.example/p" },
        { "https://a.example/x", "http://c.example:8080/p?t=1", "http://c.example:8080/p?t=1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        EXPECT_EQ(resolve_url(c.base, c.location), c.resolved);
    }
    // origin_of lowercases the scheme and host and fills in the default port. So an explicit 443
    // equals no port, 8443 differs, and http gets 80; text that is not a URL gives no value.
    EXPECT_EQ(origin_of("HTTPS://A.Example/x"), (Origin { "https", "a.example", 443 }));
    EXPECT_EQ(origin_of("https://a.example:443/"), origin_of("https://a.example/"));
    EXPECT_NE(origin_of("https://a.example:8443/"), origin_of("https://a.example/"));
    EXPECT_EQ(origin_of("http://a.example/")->port, 80u);
    EXPECT_FALSE(origin_of("not a url"));
}

}  // namespace
}  // namespace skyloft::platform::http
