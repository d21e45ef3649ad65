#pragma once

// The two scripts the window injects at document start, top frame only, application origin only:
//   - the page's API, `window.skyloft` (invoke, listen, window, opener, notifications, autostart,
//     updater, deepLink, app), which runs in the page's own script world;
//   - the relay, which runs in an isolated script world, the only world that can reach the
//     privileged message handler. The two meet through DOM events whose details are JSON
//     strings, so no object of one world is ever handed to the other.
// Events reach the page through the relay's delivery function (see event_script).
// Both texts are the front end's ui/src/bridge/page_api.js and relay.js, compiled in verbatim
// (the relay's origin filled in); they are type-checked and tested there.

#include <string>
#include <string_view>

namespace skyloft::window {

inline constexpr const char* BRIDGE_WORLD = "skyloft-bridge";
inline constexpr const char* BRIDGE_HANDLER = "skyloft";

// Internal events of the API object (not seen by listen()).
inline constexpr std::string_view CLOSE_REQUESTED_EVENT = "skyloft://close-requested";
inline constexpr std::string_view UPDATE_DOWNLOAD_EVENT = "skyloft://update-download";

[[nodiscard]] std::string page_api_script();

// The relay does nothing unless it runs in the top frame and `location.origin` equals `origin`.
[[nodiscard]] std::string relay_script(std::string_view origin);

}  // namespace skyloft::window
