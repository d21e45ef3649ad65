#include "main/window/tray_menu.h"

namespace skyloft::window {

void on_tray_menu(std::string_view id, TrayHost& host)
{
    if (id == "open") {
        host.show_main_window();
    } else if (id == "check") {
        host.emit_event("check-updates");
    } else if (id == "quit") {
        // The registry is read once; its lock is not held while the window is shown.
        if (host.installs_running()) {
            host.show_main_window();
            host.emit_event("quit-requested");
        } else {
            host.request_exit(0);
        }
    }
}

HideAction hide_action(TrayPresence presence)
{
    return presence == TrayPresence::Shown ? HideAction::Hide : HideAction::Minimize;
}

}  // namespace skyloft::window
