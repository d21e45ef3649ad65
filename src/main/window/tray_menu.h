#pragma once

// The tray menu's entries and what choosing one does, apart from any toolkit, so the rules are
// tested without a desktop. The toolkit layer (tray.h) builds the menu from TRAY_MENU and calls
// on_tray_menu on the main thread.

#include <array>
#include <string_view>

namespace skyloft::window {

struct TrayEntry {
    std::string_view id;
    std::string_view text;
};

// In this order, all enabled, no separators. AppIndicator has no left click of its own, so
// "open" (the left click's action) is the first entry.
inline constexpr std::array<TrayEntry, 3> TRAY_MENU { {
    { "open", "Open Skyloft Manager" },
    { "check", "Check for updates now" },
    { "quit", "Quit" },
} };

inline constexpr std::string_view TRAY_TOOLTIP = "Skyloft Manager";

// Sent to the page (payload true or false) when a notification area starts or stops showing the
// tray icon; the page asks for the state at its start with app.hasTray.
inline constexpr std::string_view TRAY_CHANGED_EVENT = "tray-changed";

// What the tray handlers need of the application. Main thread only.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Shows, unminimizes and focuses the window; never fails.
    virtual void show_main_window() = 0;
    // Sends an event with the payload null to the front end; a failure is ignored.
    virtual void emit_event(std::string_view event) = 0;
    // True while at least one install is registered (one short look under the registry's lock).
    [[nodiscard]] virtual bool installs_running() const = 0;
    // Ends the event loop after the current event with this exit code.
    virtual void request_exit(int code) = 0;
};

// "open": show the window. "check": send "check-updates", window untouched. "quit": with an
// install running, show the window and send "quit-requested" (the front end asks the user);
// otherwise request exit with code 0. Any other id does nothing.
void on_tray_menu(std::string_view id, TrayHost& host);

// Whether a window the page asks to hide may really be hidden: only while a tray icon is shown
// by a tray host, else it is minimized so the user can still reach it.
enum class TrayPresence { Shown, Absent };
enum class HideAction { Hide, Minimize };
[[nodiscard]] HideAction hide_action(TrayPresence presence);

}  // namespace skyloft::window
