#pragma once

// The toolkit side of DesktopShell, shared by its .cpp files only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/window/bridge_protocol.h"
#include "main/window/desktop_shell.h"

namespace skyloft::window {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// Answers one bridge request exactly once, on the main thread; a reply never sent resolves the
// page's promise with undefined when the owner goes away.
using SendReply = std::function<void(const std::string& envelope)>;

struct PickerRequest;

struct DesktopShell::Impl {
    ShellOptions options;
    std::string origin;
    commands::MainQueue& queue;
    commands::WorkerPool& blocking;
    const commands::Cancels& cancels;
    std::unique_ptr<Autostart> autostart;
    std::unique_ptr<Updater> updater;
    commands::Dispatcher* dispatcher = nullptr;
    DesktopShell* owner = nullptr;
    std::shared_ptr<int> alive = std::make_shared<int>(0);  // expires with the shell

    // GTK owns the toplevel; it is destroyed explicitly with the shell.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<GObject> indicator;
    GtkWidget* tray_menu = nullptr;
    TrayPresence tray = TrayPresence::Absent;
    bool tray_ever_shown = false;  // a host has taken the tray icon at least once

    std::optional<std::vector<std::string>> deep_link;
    bool intercept_close = false;
    int page_restarts = 0;
    bool loaded = false;
    bool loop_running = false;
    int exit_code = 0;
    bool exit_requested = false;

    // The last button press on the page, which a drag of the frameless window starts from.
    struct Press {
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press;

    std::mutex pickers_mutex;
    std::vector<std::shared_ptr<PickerRequest>> pickers;  // asked for and not yet answered
    bool pickers_closed = false;                           // the loop has ended: answer none

    Impl(ShellOptions options_, commands::MainQueue& queue_, commands::WorkerPool& blocking_, const commands::Cancels& cancels_)
        : options(std::move(options_))
        , queue(queue_)
        , blocking(blocking_)
        , cancels(cancels_)
    {
    }

    // web_view.cpp
    [[nodiscard]] Result<> make_web_view();
    // bridge_operations.cpp
    void handle_request(std::string_view text, SendReply send);
    // tray.cpp
    [[nodiscard]] Result<> make_tray();
    // desktop_services.cpp
    [[nodiscard]] Result<> notify(const std::string& title, const std::string& body);
    [[nodiscard]] Result<> open_address(const std::string& uri);
    void show_picker(const std::shared_ptr<PickerRequest>& request);
    void close_pending_pickers();
    // desktop_shell.cpp
    void show_window();
    void hide_window();
    void request_exit(int code);
};

}  // namespace skyloft::window
