/*
 * Builds and runs the program's window: a frameless GTK window holding the web view, whose state
 * lives in the Impl that the free callbacks below receive as their data pointer. create assembles
 * the view, the window and the signal handlers, and routes the command queue's wake-ups to idle
 * sources on the main loop. run then loads the page once and runs the loop until request_exit
 * quits it. Closing goes through request_close, which either tells the page or ends the loop, and
 * the destructor answers pending pickers before destroying the widgets.
 */
#include "main/window/desktop_shell.h"

#include <cairo.h>

#include "log/log.h"
#include "main/window/bridge_scripts.h"
#include "main/window/internal/shell_impl.h"

namespace skyloft::window {
namespace {

using Impl = DesktopShell::Impl;

// Carried by one queued wake-up; alive expires once the shell's Impl is gone.
struct Drain {
    std::weak_ptr<int> alive;
    commands::MainQueue* queue;
};

gboolean drain_queue(gpointer data)
{
    std::unique_ptr<Drain> drain(static_cast<Drain*>(data));
    // A wake-up may outlive the shell when a later loop runs (tests run several).
    if (drain->alive.lock())
        drain->queue->run_pending();
    return G_SOURCE_REMOVE;
}

// Returning TRUE stops GTK from destroying the window, whatever request_close decides.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<Impl*>(data)->owner->request_close();
    // The window itself goes with the shell; the loop's end is what closes the program.
    return TRUE;
}

// The page closing its own view ends the loop with code 0.
void on_view_close(WebKitWebView*, gpointer data) { static_cast<Impl*>(data)->request_exit(0); }

struct SnapshotCall {
    std::filesystem::path png;
    std::function<void(Result<>)> done;
};

// Takes ownership of the SnapshotCall, so it is freed on every path; done receives the failure of
// either the snapshot or the PNG write.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
    GError* raw = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    if (surface == nullptr) {
        GErrorPtr error(raw);
        call->done(std::unexpected(Error::system(error ? error->code : 0, "the snapshot failed: " + std::string(error ? error->message : "unknown error"))));
        return;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, call->png.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        call->done(std::unexpected(Error::system(status, "the snapshot could not be written: " + std::string(cairo_status_to_string(status)))));
        return;
    }
    call->done({});
}

GtkWidget* make_window(const ShellOptions& options)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(window);
    gtk_window_set_title(gtk, options.title.c_str());
    gtk_window_set_decorated(gtk, FALSE);
    gtk_window_set_default_size(gtk, options.width, options.height);
    GdkGeometry limits {};
    limits.min_width = options.min_width;
    limits.min_height = options.min_height;
    // Only a minimum size is hinted, so the window can grow without limit.
    gtk_window_set_geometry_hints(gtk, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    // The folder's icons count for the whole process, so the tray finds them too. A missing
    // icon leaves the window without one; that is no reason not to run.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!options.icon_folder.empty())
        gtk_icon_theme_append_search_path(theme, options.icon_folder.c_str());
    // The icon is set only when the theme has it, after the given folder has joined the search
    // path.
    if (!options.icon_name.empty() && gtk_icon_theme_has_icon(theme, options.icon_name.c_str())) {
        gtk_window_set_icon_name(gtk, options.icon_name.c_str());
        gtk_window_set_default_icon_name(options.icon_name.c_str());
    }
    return window;
}

}  // namespace

bool init_toolkit(int& argc, char**& argv)
{
    // The page is painted without accelerated compositing, so the DMA-BUF renderer would only
    // cost start-up time (probing the GL display takes about 75 ms here) and memory. A value
    // already in the environment wins.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Unlike gtk_init, this returns false instead of ending the process when no display can be
    // opened.
    return gtk_init_check(&argc, &argv);
}

bool automation_built_in()
{
#ifdef SKYLOFT_AUTOMATION
    return true;
#else
    return false;
#endif
}

void Impl::show_window()
{
    // Each step is a request the window manager may ignore; none stops the next.
    gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
}

void Impl::hide_window()
{
    // With a tray to hide into, the window is hidden; otherwise it is only minimized.
    if (hide_action(tray) == HideAction::Hide)
        gtk_widget_hide(window);
    else
        gtk_window_iconify(GTK_WINDOW(window));
}

void Impl::request_exit(int code)
{
    // Only the first request counts: request_exit(2) followed by request_exit(0) ends with code 2.
    // Before the loop starts, the flag alone makes run skip it.
    if (exit_requested)
        return;
    exit_requested = true;
    exit_code = code;
    if (loop_running)
        gtk_main_quit();
}

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(ShellOptions options, commands::MainQueue& queue,
    commands::WorkerPool& blocking, const commands::Cancels& cancels, std::unique_ptr<Autostart> autostart,
    std::unique_ptr<Updater> updater)
{
    auto impl = std::make_unique<Impl>(std::move(options), queue, blocking, cancels);
    impl->origin = impl->options.scheme + "://" + impl->options.host;
    // A null service is replaced by the object that unavailable_autostart or unavailable_updater
    // returns.
    impl->autostart = autostart ? std::move(autostart) : unavailable_autostart();
    impl->updater = updater ? std::move(updater) : unavailable_updater();
    // A failed web view ends create before any window is made.
    TRY(impl->make_web_view());
    impl->window = make_window(impl->options);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
    gtk_widget_show(GTK_WIDGET(impl->view));
    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete_event), impl.get());
    g_signal_connect(impl->view, "close", G_CALLBACK(on_view_close), impl.get());
    // Always through an idle source, even from the main thread, so that work posted while the
    // queue is being drained runs after what was queued before it.
    queue.set_wakeup([alive = std::weak_ptr<int>(impl->alive), &queue] { g_idle_add(drain_queue, new Drain { alive, &queue }); });
    auto shell = std::unique_ptr<DesktopShell>(new DesktopShell(std::move(impl)));
    // Set after construction, because request_close reaches the shell through this pointer.
    shell->m_impl->owner = shell.get();
    return shell;
}

DesktopShell::DesktopShell(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

DesktopShell::~DesktopShell()
{
    // Pending pickers are answered first, which releases workers waiting in pick_folder. The
    // wake-up is then cleared, so the queue stops scheduling drains for this shell.
    m_impl->close_pending_pickers();
    m_impl->queue.set_wakeup(nullptr);
    m_impl->indicator.reset();
    if (m_impl->tray_menu != nullptr) {
        gtk_widget_destroy(m_impl->tray_menu);
        g_object_unref(m_impl->tray_menu);
    }
    if (m_impl->window != nullptr)
        gtk_widget_destroy(m_impl->window);
}

void DesktopShell::set_dispatcher(commands::Dispatcher& dispatcher) { m_impl->dispatcher = &dispatcher; }

void DesktopShell::set_current_deep_link(std::optional<std::vector<std::string>> links) { m_impl->deep_link = std::move(links); }

Result<> DesktopShell::build_tray() { return m_impl->make_tray(); }

int DesktopShell::run()
{
    // The page is loaded on the first run only; later runs reuse it.
    if (!m_impl->loaded) {
        m_impl->loaded = true;
        const std::string uri = m_impl->origin + m_impl->options.start_path;
        webkit_web_view_load_uri(m_impl->view, uri.c_str());
    }
    // Work already queued runs once before the loop starts; if it requests an exit, the loop is
    // skipped.
    m_impl->queue.run_pending();
    if (!m_impl->exit_requested) {
        m_impl->loop_running = true;
        gtk_main();
        m_impl->loop_running = false;
    }
    // Any picker still open when the loop ends is answered "nothing chosen".
    m_impl->close_pending_pickers();
    return m_impl->exit_code;
}

void DesktopShell::request_close()
{
    // With interception on, the page receives the close-requested event with a null payload, and
    // the window stays open.
    if (m_impl->intercept_close)
        deliver_event(CLOSE_REQUESTED_EVENT, "null");
    else
        m_impl->request_exit(0);
}

void DesktopShell::snapshot(std::filesystem::path png, std::function<void(Result<>)> done)
{
    // Only the visible region is captured; on_snapshot calls done when it finishes.
    webkit_web_view_get_snapshot(m_impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
        new SnapshotCall { std::move(png), std::move(done) });
}

WindowState DesktopShell::window_state() const
{
    WindowState state;
    gtk_window_get_position(GTK_WINDOW(m_impl->window), &state.x, &state.y);
    gtk_window_get_size(GTK_WINDOW(m_impl->window), &state.width, &state.height);
    // Before the window is realised it has no GdkWindow, so the monitor size stays 0.
    if (GdkWindow* surface = gtk_widget_get_window(m_impl->window)) {
        GdkRectangle area {};
        gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface), &area);
        state.monitor_width = area.width;
        state.monitor_height = area.height;
    }
    state.decorated = gtk_window_get_decorated(GTK_WINDOW(m_impl->window));
    state.visible = gtk_widget_get_visible(m_impl->window);
    if (const char* icon = gtk_window_get_icon_name(GTK_WINDOW(m_impl->window)))
        state.icon_name = icon;
    return state;
}

std::string DesktopShell::origin() const { return m_impl->origin; }

void DesktopShell::deliver_event(std::string_view event, const std::string& payload)
{
    auto script = event_script(event, payload);
    // A payload that is not JSON is logged and dropped, so the page receives nothing.
    if (!script) {
        write_log(LogLevel::Warn, "event not delivered: " + script.error().text);
        return;
    }
    // Into the relay's world: only it holds the delivery function, the page cannot fake it away.
    webkit_web_view_evaluate_javascript(m_impl->view, script->c_str(), static_cast<gssize>(script->size()), BRIDGE_WORLD, nullptr,
        nullptr, nullptr, nullptr);
}

Result<> DesktopShell::open_folder(const std::filesystem::path& folder)
{
    GError* raw = nullptr;
    // The path becomes a file URI; GLib fails for a relative path, and its error text is returned.
    GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, &raw));
    if (!uri) {
        GErrorPtr error(raw);
        return std::unexpected(Error::system(error ? error->code : 0, error ? error->message : "the folder has no address"));
    }
    return m_impl->open_address(uri.get());
}

void DesktopShell::request_exit(int code) { m_impl->request_exit(code); }

void DesktopShell::show_main_window() { m_impl->show_window(); }

void DesktopShell::emit_event(std::string_view event) { deliver_event(event, "null"); }

// True while the cancels registry holds any entry.
bool DesktopShell::installs_running() const { return !m_impl->cancels.empty(); }

}  // namespace skyloft::window
