// The tray icon through AppIndicator (StatusNotifierItem). It has no left click of its own, so
// the menu's first entry carries the left click's action.

#include <libayatana-appindicator/app-indicator.h>

#include "log/log.h"
#include "platform/known_folders.h"
#include "platform/tray_host.h"
#include "main/window/internal/shell_impl.h"

namespace skyloft::window {
namespace {

using Impl = DesktopShell::Impl;

// The indicator without its fallback. With no StatusNotifier host, AppIndicator would put a
// GtkStatusIcon into an old-style (XEmbed) tray instead, and at once unrealize and realize it
// again to rename its window, while the tray is still embedding the first one: the toolkit then
// prints criticals on the terminal. That icon would also be a tray the program does not count
// (it hides into a StatusNotifier host only), so without a host there is no icon at all.
struct HostOnlyIndicator {
    AppIndicator parent;
};

struct HostOnlyIndicatorClass {
    AppIndicatorClass parent;
};

void host_only_indicator_class_init(gpointer klass, gpointer)
{
    auto* indicator = static_cast<AppIndicatorClass*>(klass);
    indicator->fallback = nullptr;
    indicator->unfallback = nullptr;
}

GType host_only_indicator_type()
{
    static const GType type = g_type_register_static_simple(APP_INDICATOR_TYPE, "SkyloftHostOnlyIndicator",
        sizeof(HostOnlyIndicatorClass), host_only_indicator_class_init, sizeof(HostOnlyIndicator), nullptr, GTypeFlags {});
    return type;
}

AppIndicator* new_indicator(const char* icon, const std::filesystem::path& icon_folder)
{
    // The properties app_indicator_new_with_path sets; "category" takes its nick.
    GObject* made = icon_folder.empty()
        ? G_OBJECT(g_object_new(host_only_indicator_type(), "id", platform::APP_IDENTIFIER, "category", "ApplicationStatus",
              "icon-name", icon, nullptr))
        : G_OBJECT(g_object_new(host_only_indicator_type(), "id", platform::APP_IDENTIFIER, "category", "ApplicationStatus",
              "icon-name", icon, "icon-theme-path", icon_folder.c_str(), nullptr));
    return APP_INDICATOR(made);
}

void on_entry_activated(GtkMenuItem* item, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "skyloft-id"));
    if (id != nullptr)
        on_tray_menu(id, *impl.owner);
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    const bool was_shown = impl.tray_ever_shown;
    const TrayPresence before = impl.tray;
    // The indicator is connected once a watcher took it; whether a host shows it is the
    // watcher's to say.
    impl.tray = connected && platform::tray_host_present() ? TrayPresence::Shown : TrayPresence::Absent;
    impl.tray_ever_shown = impl.tray_ever_shown || connected;
    write_log(LogLevel::Info, connected ? "tray: a StatusNotifier watcher took the icon" : "tray: no StatusNotifier watcher holds the icon");
    if (impl.tray != before)
        impl.owner->deliver_event(TRAY_CHANGED_EVENT, impl.tray == TrayPresence::Shown ? "true" : "false");
    // A window hidden into a tray that has just gone away could never be reached again. The
    // same holds for a start in the background on a desktop that has no tray at all (the
    // indicator says so once it has looked for a host), which deserves its own plain words.
    if (!connected && impl.loaded && !gtk_widget_get_visible(impl.window)) {
        write_log(LogLevel::Warn, was_shown ? "the tray went away while the window was hidden; minimizing it instead"
                                            : "no tray host runs on this desktop, so the window cannot start hidden; minimizing it instead");
        gtk_widget_show(impl.window);
        gtk_window_iconify(GTK_WINDOW(impl.window));
    }
}

}  // namespace

Result<> Impl::make_tray()
{
    // Known before the indicator has looked for a host (it tells only later, if at all), so that
    // the page decides the very first close right.
    tray = platform::tray_host_present() ? TrayPresence::Shown : TrayPresence::Absent;
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr)
        return std::unexpected(Error::system(0, "the tray menu could not be made"));
    for (const TrayEntry& entry : TRAY_MENU) {
        const std::string text(entry.text);
        GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
        if (item == nullptr)
            return std::unexpected(Error::system(0, "the tray menu entry " + std::string(entry.id) + " could not be made"));
        // The ids are constants of static storage duration.
        g_object_set_data(G_OBJECT(item), "skyloft-id", const_cast<char*>(entry.id.data()));
        g_signal_connect(item, "activate", G_CALLBACK(on_entry_activated), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    // The program's own icon, from the icon theme or the program's folder (the window added
    // that to the theme's search path; the tray host is told it as the icon theme path). A
    // generic one when neither has it, since a tray entry without any image cannot be found.
    const bool own = !options.icon_name.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), options.icon_name.c_str());
    const char* icon = own ? options.icon_name.c_str() : "application-x-executable";
    AppIndicator* tray = new_indicator(icon, own ? options.icon_folder : std::filesystem::path());
    if (tray == nullptr)
        return std::unexpected(Error::system(0, "the tray icon could not be made"));
    const std::string tooltip(TRAY_TOOLTIP);
    app_indicator_set_title(tray, tooltip.c_str());
    app_indicator_set_menu(tray, GTK_MENU(menu));
    app_indicator_set_status(tray, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(tray, "connection-changed", G_CALLBACK(on_connection_changed), this);
    // Our own reference: the indicator may drop the menu before we do.
    tray_menu = GTK_WIDGET(g_object_ref_sink(menu));
    indicator.reset(G_OBJECT(tray));
    return {};
}

}  // namespace skyloft::window
