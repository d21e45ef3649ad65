/*
 * Checks how the window decides where a page may go: each URI, with where it would open and what
 * started it, must map to the expected decision against the application's origin. The table shows
 * that only the exact origin loads in the view, that an outside page opens elsewhere only on a
 * link click, and that no second window is made. A second test pins down that an empty origin or
 * an empty URI never counts as inside.
 */
#include "main/window/navigation.h"

#include <gtest/gtest.h>

namespace skyloft::window {
namespace {

constexpr std::string_view ORIGIN = "skyloft://localhost";

TEST(Navigation, OnlyTheApplicationOriginLoadsInTheView)
{
    using enum NavigationDecision;
    // One row of the table: the URI, where it would open, what started it, and the decision
    // expected.
    struct Case {
        std::string_view uri;
        NavigationTarget target;
        Trigger trigger;
        NavigationDecision expected;
    };
    // Query strings and fragments after the origin are allowed, but a longer host, user info, a
    // port or an upper-case scheme is refused. Even a click is refused for file, javascript, about
    // and data URIs.
    const Case cases[] = {
        { "skyloft://localhost/index.html", NavigationTarget::SameView, Trigger::Other, Allow },
        { "skyloft://localhost", NavigationTarget::SameView, Trigger::Other, Allow },
        { "skyloft://localhost/?x=1#top", NavigationTarget::SameView, Trigger::LinkClick, Allow },
        { "skyloft://localhost#top", NavigationTarget::SameView, Trigger::Other, Allow },
        // Spellings that only look like the origin.
        { "skyloft://localhost.evil.example/", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "skyloft://localhost@evil.example/", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "skyloft://localhost:8080/", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "SKYLOFT://localhost/", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "skyloft://other/index.html", NavigationTarget::SameView, Trigger::Other, Refuse },
        // Outside pages: a click opens them outside, anything else (scripts, redirects, forms,
        // subframes) is refused.
        { "https://skyloft.example/addon/1", NavigationTarget::SameView, Trigger::LinkClick, OpenExternally },
        { "https://skyloft.example/addon/1", NavigationTarget::NewWindow, Trigger::LinkClick, OpenExternally },
        { "mailto:help@skyloft.example", NavigationTarget::SameView, Trigger::LinkClick, OpenExternally },
        { "https://evil.example/", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "https://evil.example/", NavigationTarget::NewWindow, Trigger::Other, Refuse },
        { "file:///etc/passwd", NavigationTarget::SameView, Trigger::LinkClick, Refuse },
        { "javascript:alert(1)", NavigationTarget::SameView, Trigger::LinkClick, Refuse },
        { "about:blank", NavigationTarget::SameView, Trigger::Other, Refuse },
        { "data:text/html,<script>1</script>", NavigationTarget::SameView, Trigger::Other, Refuse },
        // A second window is never made, not even of the application's own pages.
        { "skyloft://localhost/index.html", NavigationTarget::NewWindow, Trigger::LinkClick, Refuse },
    };
    for (const Case& c : cases) {
        // Names the URI of a failing row in the test output.
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(decide_navigation(c.uri, ORIGIN, c.target, c.trigger), c.expected);
    }
}

TEST(Navigation, AnEmptyOriginContainsNothing)
{
    // An empty origin must not act as a prefix that every URI starts with.
    EXPECT_FALSE(is_within_origin("skyloft://localhost/", ""));
    EXPECT_FALSE(is_within_origin("", ORIGIN));
}

}  // namespace
}  // namespace skyloft::window
