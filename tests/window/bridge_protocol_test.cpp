/*
 * Checks the bridge between the page and the native side without a window. parse_request and
 * read_invocation turn page JSON into an id, an Operation and args, and refuse bad input with an
 * error that carries the id once one was readable. reply_envelope and reply_error build the
 * answers, and event_script wraps events into a call to window.__skyloftDeliver.
 * is_openable_address filters addresses before they are opened. page_api_script and relay_script
 * are searched as text for the names and literals they must or must not contain.
 */
#include "main/window/bridge_protocol.h"

#include <gtest/gtest.h>

#include "main/window/bridge_scripts.h"

namespace skyloft::window {
namespace {

TEST(BridgeRequest, ReadsWellFormedRequests)
{
    // For invoke, args holds a command name and nested args; read_invocation reads them in a
    // second step.
    auto request = parse_request(R"({"id":7,"op":"invoke","args":{"command":"sync_addons","args":{"fileId":3}}})");
    ASSERT_TRUE(request) << request.error().text;
    EXPECT_EQ(request->id, 7u);
    EXPECT_EQ(request->operation, Operation::Invoke);
    auto invocation = read_invocation(request->args);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->command, "sync_addons");
    EXPECT_EQ(json::to_compact(invocation->args), R"({"fileId":3})");

    // With no args key, args becomes an empty object rather than null.
    auto bare = parse_request(R"({"id":1,"op":"app.getVersion"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_object());
    EXPECT_TRUE(bare->args.empty());

    // Null nested args also become {}, while a command that is not a string is refused.
    auto no_args = read_invocation(json::parse(R"({"command":"quit_app","args":null})").value());
    ASSERT_TRUE(no_args);
    EXPECT_EQ(json::to_compact(no_args->args), "{}");
    EXPECT_FALSE(read_invocation(json::parse(R"({"command":5})").value()));
}

TEST(BridgeRequest, RefusesMalformedAndUngrantedRequests)
{
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;  // known when the page can still be answered
        std::string_view error_part;
    };
    // The id comes back only once it parsed as a non-negative integer, since only then can the
    // page be answered. A duplicate key makes the whole text invalid JSON, so no id is known. Text
    // longer than MAX_REQUEST_BYTES is refused as too large, even when it is all spaces.
    const Case cases[] = {
        { "not json", std::nullopt, "not JSON" },
        { "[1,2]", std::nullopt, "not an object" },
        { R"({"op":"invoke"})", std::nullopt, "no valid id" },
        { R"({"id":-1,"op":"invoke"})", std::nullopt, "no valid id" },
        { R"({"id":1.5,"op":"invoke"})", std::nullopt, "no valid id" },
        { R"({"id":"1","op":"invoke"})", std::nullopt, "no valid id" },
        { R"({"id":2})", 2, "names no operation" },
        { R"({"id":3,"op":7})", 3, "names no operation" },
        { R"({"id":4,"op":"opener.openPath","args":{"path":"/etc"}})", 4, "`opener.openPath` is not allowed" },
        { R"({"id":5,"op":"process.exit"})", 5, "not allowed" },
        { R"({"id":6,"op":"dialog.open"})", 6, "not allowed" },
        { R"({"id":7,"op":"Invoke"})", 7, "not allowed" },
        { R"({"id":8,"op":"invoke","args":[1]})", 8, "not an object" },
        { R"({"id":9,"op":"invoke","args":"x"})", 9, "not an object" },
        { R"({"id":1,"id":2,"op":"invoke"})", std::nullopt, "not JSON" },
        { std::string(MAX_REQUEST_BYTES + 1, ' '), std::nullopt, "too large" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto request = parse_request(c.text);
        ASSERT_FALSE(request);
        // Compares the optional ids, so an unexpected id, or a missing one, both fail.
        EXPECT_EQ(request.error().id, c.id);
        EXPECT_NE(request.error().text.find(c.error_part), std::string::npos) << request.error().text;
    }
}

TEST(BridgeReply, EnvelopesKeepTheValueAndTheErrorForm)
{
    EXPECT_EQ(reply_envelope(3, json::Value(nullptr)), R"({"id":3,"ok":true,"value":null})");
    // Keys keep the order they were given in, not a sorted order: "b" comes before "a".
    EXPECT_EQ(reply_envelope(4, json::parse(R"({"b":1,"a":[true]})").value()), R"({"id":4,"ok":true,"value":{"b":1,"a":[true]}})");
    // A CommandError keeps its four keys in order, so the page rejects with that object.
    const auto command_error = json::parse(R"({"kind":"rate_limited","message":"Slow down.","resetAt":"x","retryAfter":30})").value();
    EXPECT_EQ(reply_envelope(5, std::unexpected(command_error)),
        R"({"id":5,"ok":false,"error":{"kind":"rate_limited","message":"Slow down.","resetAt":"x","retryAfter":30}})");
    // reply_error puts a plain string under error, unlike the object form above.
    EXPECT_EQ(reply_error(6, "Command nope not found"), R"({"id":6,"ok":false,"error":"Command nope not found"})");
    // Raw bytes from the disk never make the reply fail or pass through unchecked.
    EXPECT_EQ(reply_error(7, "bad \xff byte"), R"({"id":7,"ok":false,"error":"bad \ufffd byte"})");
    EXPECT_EQ(reply_envelope(8, json::Value(std::string("caf\xc3\xa9"))), R"({"id":8,"ok":true,"value":"caf\u00e9"})");
    // An answer written as text goes in as it is (valid JSON, and UTF-8 the page reads as such).
    const std::string written = R"({"library":[{"title":"cafÃ©"}]})";
    // Here the non-ASCII text stays unescaped, unlike the é on the line above.
    EXPECT_EQ(reply_envelope(9, commands::written_answer(std::vector<std::uint8_t>(written.begin(), written.end()))),
        R"({"id":9,"ok":true,"value":{"library":[{"title":"cafÃ©"}]}})");
}

// Takes the single string literal out of an event script and decodes it as the page would.
json::Value delivered(const std::string& script)
{
    // The argument is a JSON string literal whose content is itself the JSON envelope, so it is
    // parsed twice: once as the page's string, then as the envelope.
    const std::string head = "window.__skyloftDeliver(";
    const std::size_t start = script.find(head) + head.size();
    const std::size_t end = script.rfind(");");
    const std::string literal = script.substr(start, end - start);
    // The literal is pure ASCII: nothing in it can end the script early.
    for (unsigned char c : literal)
        EXPECT_LT(c, 0x80);
    EXPECT_EQ(literal.front(), '"');
    auto text = json::parse(literal);
    EXPECT_TRUE(text && text->is_string());
    auto envelope = json::parse(text->get<std::string>());
    EXPECT_TRUE(envelope);
    return *envelope;
}

// Payloads that try to close the string, the script tag or the call, or that hold U+2028 and
// U+2029, must come back as equal JSON values. Older JavaScript treats those two characters as
// line ends. The event name must also arrive unchanged even when it contains quotes.
TEST(BridgeEvent, HostilePayloadsArriveAsData)
{
    struct Case {
        std::string_view event;
        std::string_view payload;
    };
    const Case cases[] = {
        { "install-progress", R"({"id":"1:2","phase":"download","done":5,"total":10,"attempt":1})" },
        { "deep-link://new-url", R"(["skyloft-manager://install?addon=1&item=2"])" },
        { "check-updates", "null" },
        { "x", R"("\"); alert(1); (\"")" },
        { "x", R"(["</script><script>alert(1)</script>"])" },
        { "x", "\"line\\u2028separator\\u2029and \\\\ backslash\"" },
        { "x", "\"\xe2\x80\xa8 raw separators \xe2\x80\xa9\"" },
        { "x');alert(1);('", "1" },
        { "x", "  [1, 2 ,3]  " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " " + std::string(c.payload));
        auto script = event_script(c.event, c.payload);
        ASSERT_TRUE(script) << script.error().text;
        const json::Value envelope = delivered(*script);
        EXPECT_EQ(envelope["event"], std::string(c.event));
        // Compared as parsed values, so "  [1, 2 ,3]  " matches [1,2,3] however the script encodes
        // it.
        EXPECT_EQ(envelope["payload"], json::parse(c.payload).value());
    }
}

TEST(BridgeEvent, PayloadsThatAreNotJsonAreNotDelivered)
{
    // Each of these is invalid JSON, so no script is made; an empty payload is refused as well
    // rather than sent as null.
    for (std::string_view payload : { "", "1); alert(1", "{", "[1,]", "undefined", "'x'" }) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(event_script("install-progress", payload));
    }
}

// Only http, https, mailto and tel addresses open, and the scheme's case does not matter. Web
// addresses need a host and mailto needs a target. A space, a line break or leading whitespace
// refuses the address.
TEST(BridgeOpener, OnlyWebMailAndPhoneAddressesOpen)
{
    struct Case {
        std::string_view address;
        bool openable;
    };
    const Case cases[] = {
        { "https://skyloft.example/addon/1", true },
        { "http://example.com", true },
        { "HTTPS://EXAMPLE.COM/", true },
        { "mailto:help@example.com", true },
        { "tel:+4912345", true },
        { "file:///etc/passwd", false },
        { "/home/user", false },
        { "javascript:alert(1)", false },
        { "skyloft-manager://install?addon=1", false },
        { "https://", false },
        { "https:///etc/passwd", false },
        { "mailto:", false },
        { "https://example.com/a b", false },
        { "https://example.com/\n--help", false },
        { " https://example.com", false },
        { "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_openable_address(c.address), c.openable);
    }
}

TEST(BridgeScripts, ThePageApiOffersEveryOperationTheHandlerKnows)
{
    const std::string api = page_api_script();
    // Walks Operation from 0 up to AppHasTray, so every enumerator up to AppHasTray must have a
    // non-empty name that appears quoted in the page API.
    for (int i = 0; i <= static_cast<int>(Operation::AppHasTray); ++i) {
        const std::string_view name = operation_name(static_cast<Operation>(i));
        SCOPED_TRACE(name);
        ASSERT_FALSE(name.empty());
        EXPECT_NE(api.find("'" + std::string(name) + "'"), std::string::npos);
    }
    // The page never posts to the handler itself: only the relay does, and only the relay
    // reports the policy's refusals.
    EXPECT_EQ(api.find("messageHandlers"), std::string::npos);
    EXPECT_EQ(api.find("page.policyViolation"), std::string::npos);
    EXPECT_NE(relay_script("skyloft://localhost").find("'" + std::string(operation_name(Operation::PagePolicyViolation)) + "'"), std::string::npos);
}

TEST(BridgeScripts, TheRelayPinsTheOriginAsALiteral)
{
    // The origin is embedded as a quoted string literal with its quotes escaped, so a hostile
    // origin such as a";alert(1);" stays inside the string.
    const std::string relay = relay_script("skyloft://localhost");
    EXPECT_NE(relay.find("const ORIGIN = \"skyloft://localhost\";"), std::string::npos);
    // The relay also checks that it runs in the top window rather than in a frame.
    EXPECT_NE(relay.find("window.top !== window"), std::string::npos);
    const std::string hostile = relay_script("a\";alert(1);\"");
    EXPECT_NE(hostile.find(R"(const ORIGIN = "a\";alert(1);\"";)"), std::string::npos);
}

}  // namespace
}  // namespace skyloft::window
