#pragma once

// The program's window on the desktop: one frameless GTK window holding a WebKit web view that
// shows the front end from the application's own URI scheme, the bridge through which the page
// calls commands and shell operations, event delivery to the page, the tray icon, desktop
// notifications, the folder picker and opening folders and addresses.
//
// Threads: everything runs on the GTK main thread except pick_folder (any other thread) and
// the work the bridge hands to workers. Worker replies and events come back through the
// MainQueue, which the shell drains on the main loop.
//
// No toolkit type appears here, so callers need no GTK headers.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/commands/app_handle.h"
#include "main/commands/cancels.h"
#include "main/commands/dispatcher.h"
#include "main/commands/main_queue.h"
#include "main/commands/worker_pool.h"
#include "main/window/services.h"
#include "main/window/tray_menu.h"

namespace skyloft::window {

// Automation lets WebKitWebDriver drive the window. It exists only in builds configured with
// SKYLOFT_AUTOMATION (never release builds); elsewhere Automation::On is ignored.
enum class Automation { Off, On };

struct ShellOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string version;
    // The site's origin ("https://host") the page sends the user to for the browser sign-in.
    // Asked when the page asks, so it can follow the configuration read during set-up.
    std::function<std::string()> site_origin;
    // The application's origin is "{scheme}://{host}"; the page is loaded from start_path.
    std::string scheme = "skyloft";
    std::string host = "localhost";
    std::string start_path = "/index.html";
    // Where the web view keeps local storage and its cache; empty keeps nothing between runs.
    std::filesystem::path storage_folder;
    FileSource files;
    Automation automation = Automation::Off;
    // The program's icon: looked up by name in the icon theme, with `icon_folder` (a folder
    // laid out as an icon theme path, "hicolor" inside) searched as well when given. Without
    // it anywhere the window has no icon and the tray shows a generic one.
    std::string icon_name = "skyloft-manager";
    std::filesystem::path icon_folder;
};

// Initialises the toolkit; false when no display can be opened. Call once, on the main thread,
// before anything else here.
[[nodiscard]] bool init_toolkit(int& argc, char**& argv);

// True when this build can be driven by WebKitWebDriver.
[[nodiscard]] bool automation_built_in();

struct WindowState {
    int x = 0;  // position on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    int monitor_width = 0;  // the monitor the window is on
    int monitor_height = 0;
    bool decorated = true;
    bool visible = false;
    std::string icon_name;  // the window's icon in the theme; empty: none
};

class DesktopShell final : public commands::Shell, public TrayHost {
public:
    // Creates the window, hidden, and the web view (not yet loading). The queue, the pool and
    // the registry must outlive the shell. Fails (System) when a toolkit object cannot be
    // made.
    [[nodiscard]] static Result<std::unique_ptr<DesktopShell>> create(ShellOptions options,
        commands::MainQueue& queue, commands::WorkerPool& blocking, const commands::Cancels& cancels,
        std::unique_ptr<Autostart> autostart, std::unique_ptr<Updater> updater);
    ~DesktopShell() override;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // Page invocations go to this dispatcher; until it is set they answer "Command {} not found".
    void set_dispatcher(commands::Dispatcher& dispatcher);

    // The deep links the page reads with deepLink.getCurrent (none: null).
    void set_current_deep_link(std::optional<std::vector<std::string>> links);

    // Builds the tray icon with its menu. A desktop without a tray host is no failure: the icon
    // then waits for one, and hiding the window minimizes it instead. Fails (System) only
    // when the toolkit cannot make the menu or the indicator.
    [[nodiscard]] Result<> build_tray();

    // Loads the page (once) and runs the main loop until an exit is requested or the window is
    // closed without a close handler of the page; returns the exit code.
    int run();

    // What the window manager's close button does: with a close handler registered by the page,
    // the page is told and the window stays; otherwise the loop ends with code 0.
    void request_close();

    // Writes what the page shows as a PNG, then calls done on the main thread.
    void snapshot(std::filesystem::path png, std::function<void(Result<>)> done);

    [[nodiscard]] WindowState window_state() const;
    [[nodiscard]] std::string origin() const;

    // commands::Shell
    void deliver_event(std::string_view event, const std::string& payload) override;
    Result<> open_folder(const std::filesystem::path& folder) override;
    Result<std::optional<std::string>> pick_folder(std::string_view title) override;
    void request_exit(int code) override;

    // TrayHost
    void show_main_window() override;
    void emit_event(std::string_view event) override;
    [[nodiscard]] bool installs_running() const override;

    struct Impl;

private:
    explicit DesktopShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace skyloft::window
