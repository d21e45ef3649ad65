#pragma once

// Whether the desktop shows tray icons at all.
//
// A tray icon is a StatusNotifierItem: it is shown only where a notification area (a
// StatusNotifier host) runs, and such a host makes itself known through the watcher
// "org.kde.StatusNotifierWatcher" on the session bus. GNOME without its indicator extension and
// bare window managers have none: there an icon is never seen, so nothing may hide into it.

namespace skyloft::platform {

// True when the session bus has an owner of "org.kde.StatusNotifierWatcher" and that watcher does
// not report its host list empty (IsStatusNotifierHostRegistered false); a watcher that cannot
// say counts as having a host. False without a session bus or without a watcher. Blocking for at
// most about a second (one round trip to the bus, two when a watcher exists); any thread.
[[nodiscard]] bool tray_host_present();

}  // namespace skyloft::platform
