/*
 * Decides which loads the web view may make: a byte-exact prefix test against the origin, then a
 * choice between loading in place, handing a clicked outside link to the system, and refusing.
 */
#include "main/window/navigation.h"

#include "main/window/bridge_protocol.h"

namespace skyloft::window {

bool is_within_origin(std::string_view uri, std::string_view origin)
{
    if (origin.empty() || !uri.starts_with(origin))
        return false;
    if (uri.size() == origin.size())
        return true;
    const char next = uri[origin.size()];
    // Anything else would let "scheme://host.evil" or "scheme://host@evil" pass as the origin.
    return next == '/' || next == '?' || next == '#';
}

NavigationDecision decide_navigation(std::string_view uri, std::string_view origin, NavigationTarget target, Trigger trigger)
{
    const bool inside = is_within_origin(uri, origin);
    if (inside && target == NavigationTarget::SameView)
        return NavigationDecision::Allow;
    // A new-window load within the origin fails both tests and is refused.
    if (!inside && trigger == Trigger::LinkClick && is_openable_address(uri))
        return NavigationDecision::OpenExternally;
    return NavigationDecision::Refuse;
}

}  // namespace skyloft::window
