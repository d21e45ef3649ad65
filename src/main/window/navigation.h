#pragma once

// Which loads the web view may make. The page's bridge is reachable only from the top frame of
// the application's own origin, so the view must never show anything else: every other load is
// refused, and a link the user clicked towards an outside web, mail or phone address goes to the
// system's default handler instead. Pure; any thread.

#include <string_view>

namespace skyloft::window {

enum class NavigationTarget { SameView, NewWindow };
enum class Trigger { LinkClick, Other };  // a link the user activated, or anything else
enum class NavigationDecision { Allow, Refuse, OpenExternally };

// True when `uri` lies within `origin` ("scheme://host", no trailing slash): equal to it, or
// continued by "/", "?" or "#". Byte-exact: no other spelling of the origin counts.
[[nodiscard]] bool is_within_origin(std::string_view uri, std::string_view origin);

// Loads within the origin are allowed in the view itself (the web view does not say which frame
// asks; frames are refused by the page's policy, and the bridge relay exists only in the top
// frame). New windows are never opened (the program has one window). A clicked link to an
// outside address that is_openable_address accepts is opened by the system's default handler;
// every other load is refused, whatever frame asks.
[[nodiscard]] NavigationDecision decide_navigation(
    std::string_view uri, std::string_view origin, NavigationTarget target, Trigger trigger);

}  // namespace skyloft::window
