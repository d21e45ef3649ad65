// The web view: its context with persistent storage, the application's URI scheme, the load
// policy and the bridge's isolated message handler.

#include <optional>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "common/dev_overrides.h"
#include "log/log.h"
#include "main/config/config.h"
#include "main/window/bridge_scripts.h"
#include "main/window/internal/shell_impl.h"
#include "main/window/navigation.h"
#include "main/window/window_edges.h"

namespace skyloft::window {
namespace {

using Impl = DesktopShell::Impl;

// How many times on_web_process_terminated reloads the page; the counter it checks,
// impl.page_restarts, is not reset in this file.
constexpr int MAX_PAGE_RESTARTS = 3;

// Turns a ServedFile into a scheme response: the body in a memory stream, the status, and a header
// set holding the content type, the file's own headers and an Access-Control-Allow-Origin of the
// origin.
void finish_with(WebKitURISchemeRequest* request, const Impl& impl, ServedFile file)
{
    // The default ServedFile (status 404, empty body) gets a short text body, so a refused or
    // missing path shows "Not found".
    if (file.status == 404 && file.body.empty())
        file.body = "Not found";
    const gsize size = file.body.size();
    // g_bytes_new copies the body, and the stream keeps its own reference to the bytes, which is
    // why the local reference is dropped at once.
    GBytes* bytes = g_bytes_new(file.body.data(), size);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(file.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once a header set is given, the response's own content type is ignored: it must be here.
    const std::string type = file.content_type.empty() ? std::string("application/octet-stream") : file.content_type;
    soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
    // Replace, not append: a file header with the name of one already set overrides it, and
    // Access-Control-Allow-Origin is set last so that no file header can change it.
    for (const auto& [name, value] : file.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", impl.origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& impl = *static_cast<Impl*>(data);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_within_origin(uri, impl.origin) || !impl.options.files) {
        finish_with(request, impl, {});
        return;
    }
    std::string_view path = uri.substr(impl.origin.size());
    finish_with(request, impl, impl.options.files(path.empty() ? std::string_view("/") : path));
}

// Only navigation and new-window decisions are judged; returning FALSE for the others leaves them
// to the view's default handling, and TRUE marks a judged decision as answered here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A link click counts only when it is also a user gesture, so a click made by script is
    // treated as Other and can open nothing externally.
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
        && webkit_navigation_action_is_user_gesture(action);
    const auto target = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationTarget::NewWindow : NavigationTarget::SameView;
    // A request without a URI becomes the empty string, which is_within_origin never accepts.
    const std::string address = uri != nullptr ? uri : "";
    switch (decide_navigation(address, impl.origin, target, clicked ? Trigger::LinkClick : Trigger::Other)) {
    case NavigationDecision::Allow:
        webkit_policy_decision_use(decision);
        break;
    case NavigationDecision::OpenExternally:
        // The view itself never loads an outside address: the load is ignored first, and a failure
        // of the system handler is only logged.
        webkit_policy_decision_ignore(decision);
        if (auto opened = impl.open_address(address); !opened)
            write_log(LogLevel::Warn, opened.error().text);
        break;
    case NavigationDecision::Refuse:
        webkit_policy_decision_ignore(decision);
        write_log(LogLevel::Warn, "refused to load " + address);
        break;
    }
    return TRUE;
}

// Holds the web view's reply object until the answer is ready, possibly after a worker.
class ReplyOwner {
public:
    // Takes its own references to the reply and the script context; the destructor releases both
    // together.
    ReplyOwner(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_context(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~ReplyOwner()
    {
        // The web view's objects are not thread-safe: a copy released on a worker hands them
        // back to the main loop.
        auto* parts = new Parts { m_reply, m_context };
        // When this thread does not own the default main context, the release is queued there with
        // g_idle_add, and the heap copy carries the two pointers past the object's end.
        if (g_main_context_is_owner(nullptr))
            release(parts);
        else
            g_idle_add(release, parts);
    }
    ReplyOwner(const ReplyOwner&) = delete;
    ReplyOwner& operator=(const ReplyOwner&) = delete;

    // Answers at most once, and later calls are dropped; the envelope becomes a string value in
    // the reply's own script context.
    void send(const std::string& envelope)
    {
        if (m_sent)
            return;
        m_sent = true;
        GObjectPtr<JSCValue> value(jsc_value_new_string(m_context, envelope.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

private:
    struct Parts {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    // Runs once as an idle source (G_SOURCE_REMOVE) or directly, dropping both references and
    // freeing the heap copy.
    static gboolean release(gpointer data)
    {
        auto* parts = static_cast<Parts*>(data);
        webkit_script_message_reply_unref(parts->reply);
        g_object_unref(parts->context);
        delete parts;
        return G_SOURCE_REMOVE;
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    // Set by the first send so that the reply is never answered twice.
    bool m_sent = false;
};

// Receives every bridge message. The view's current URI is checked against the origin again, and a
// payload that is not a string is refused too, both with an error reply. Otherwise the text and a
// shared ReplyOwner go to handle_request.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    // Messages come only from the relay in the top frame of the origin; a view showing anything
    // else (which the load policy prevents) gets no answer at all.
    const char* shown = webkit_web_view_get_uri(impl.view);
    if (shown == nullptr || !is_within_origin(shown, impl.origin) || !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto owner = std::make_shared<ReplyOwner>(reply, jsc_value_get_context(value));
    // The callback holds the ReplyOwner by shared pointer, so any copy kept for a worker keeps the
    // reply alive; when the last copy goes without a send, the reply is released unanswered.
    impl.handle_request(text.get(), [owner](const std::string& envelope) { owner->send(envelope); });
    return TRUE;
}

// Maps the toolkit-free Edge to GDK's; the final return is reached only by a value outside the
// enum's named ones.
GdkWindowEdge gdk_edge(Edge edge)
{
    switch (edge) {
    case Edge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::North: return GDK_WINDOW_EDGE_NORTH;
    case Edge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::West: return GDK_WINDOW_EDGE_WEST;
    case Edge::East: return GDK_WINDOW_EDGE_EAST;
    case Edge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::South: return GDK_WINDOW_EDGE_SOUTH;
    case Edge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// CSS cursor names, one per edge; "default" for a value outside the enum's named ones.
const char* cursor_name(Edge edge)
{
    switch (edge) {
    case Edge::NorthWest: return "nw-resize";
    case Edge::North: return "n-resize";
    case Edge::NorthEast: return "ne-resize";
    case Edge::West: return "w-resize";
    case Edge::East: return "e-resize";
    case Edge::SouthWest: return "sw-resize";
    case Edge::South: return "s-resize";
    case Edge::SouthEast: return "se-resize";
    }
    return "default";
}

// A maximized window offers no resize border, so presses and motion there go to the page;
// otherwise resize_edge decides from the pointer's position within the view and the window's size,
// which the view fills.
std::optional<Edge> edge_under(const Impl& impl, double x, double y)
{
    GtkWindow* window = GTK_WINDOW(impl.window);
    if (gtk_window_is_maximized(window))
        return std::nullopt;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return resize_edge(x, y, width, height);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    // Only single presses count: double and triple presses pass to the page untouched and do not
    // change last_press.
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    // The view fills the frameless window, so its border is the window's only handle to resize.
    if (auto edge = edge_under(impl, event->x, event->y); edge && event->button == GDK_BUTTON_PRIMARY) {
        gtk_window_begin_resize_drag(GTK_WINDOW(impl.window), gdk_edge(*edge), static_cast<gint>(event->button),
            static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        // TRUE keeps the press from the page, so a click on the border does not also click the
        // content under it.
        return TRUE;
    }
    // Any other press, including a primary one away from the border, is remembered for a later
    // move of the window and still reaches the page.
    impl.last_press = Impl::Press { event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time };
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    // The border belongs to the window like a frame would: the page does not see the pointer
    // there, so it cannot put its own cursor back over the resize cursor.
    auto edge = edge_under(*static_cast<Impl*>(data), event->x, event->y);
    // Away from the border the event goes on to the page, which sets its own cursor.
    if (!edge)
        return FALSE;
    GdkWindow* surface = gtk_widget_get_window(widget);
    // The cursor object is needed only for this call, since the window keeps its own reference to
    // the cursor it shows.
    GObjectPtr<GdkCursor> cursor(gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(*edge)));
    gdk_window_set_cursor(surface, cursor.get());
    return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& impl = *static_cast<Impl*>(data);
    // The reason is logged as its enum number.
    const std::string why = "the page's process ended (reason " + std::to_string(static_cast<int>(reason)) + ")";
    // A page that takes its process down every time must not spin the program in reloads.
    if (++impl.page_restarts > MAX_PAGE_RESTARTS) {
        write_log(LogLevel::Error, why + "; not reloaded again");
        return;
    }
    write_log(LogLevel::Error, why + "; reloading");
    webkit_web_view_reload(view);
}

void add_user_scripts(WebKitUserContentManager* content, const std::string& origin)
{
    const std::string pattern = origin + "/*";
    // A null-terminated list of allowed URI patterns; pattern outlives both script constructions.
    const char* allow[] = { pattern.c_str(), nullptr };
    const std::string api = page_api_script();
    const std::string relay = relay_script(origin);
    WebKitUserScript* page = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, allow, nullptr);
    // The relay runs first so the API finds it listening.
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_content_manager_add_script(content, page);
    // The content manager keeps its own references, so the local ones are dropped.
    webkit_user_script_unref(bridge);
    webkit_user_script_unref(page);
}

#ifdef SKYLOFT_AUTOMATION
// WebKitWebDriver asks the session for a browsing context; the program has exactly one.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) { return static_cast<Impl*>(data)->view; }

// Names the application for the WebDriver session and answers each create-web-view request with
// the one existing view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    write_log(LogLevel::Warn, "driven by WebDriver (a test build)");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "skyloft-manager");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

}  // namespace

// A development run points the program at a stand-in site whose certificate no system store
// knows. The site's own requests trust its CA file through libcurl; the web view, which loads
// only the site's pictures, is told to accept exactly the certificates of that file for the
// image host (the stand-in writes its server certificate there after the CA's).
static void trust_development_certificates(WebKitWebContext* context)
{
    // Does nothing unless development image sources exist and SKYLOFT_CA_FILE is overridden.
    const std::vector<std::string> sources = config::development_image_sources();
    const std::optional<std::string> ca = development_override("SKYLOFT_CA_FILE");
    if (sources.empty() || !ca)
        return;
    const char* ca_file = ca->c_str();
    std::string host = sources.front().substr(std::string_view("https://").size());
    if (host.starts_with('['))
        host = host.substr(1, host.find(']') - 1);
    else
        host = host.substr(0, host.find(':'));
    GError* error = nullptr;
    GList* certificates = g_tls_certificate_list_new_from_file(ca_file, &error);
    if (error != nullptr) {
        write_log(LogLevel::Warn, std::string("development override: the certificates of ") + ca_file + " could not be read: " + error->message);
        g_error_free(error);
        return;
    }
    // The file may hold several certificates (the CA, then the server's); each is allowed for the
    // host and its reference dropped, then the list itself is freed.
    for (GList* item = certificates; item != nullptr; item = item->next) {
        webkit_web_context_allow_tls_certificate_for_host(context, G_TLS_CERTIFICATE(item->data), host.c_str());
        g_object_unref(item->data);
    }
    g_list_free(certificates);
    write_log(LogLevel::Warn, "development override: the window trusts the certificates of " + std::string(ca_file) + " for pictures from " + host);
}

// Builds the context, the scheme handler, the bridge handler and scripts, then the view. The
// scheme and the message handler are in place on the context and the content manager before the
// view is created from them.
Result<> Impl::make_web_view()
{
    WebKitWebsiteDataManager* data = nullptr;
    // An empty storage folder gives an ephemeral store that keeps nothing on disk; otherwise data
    // and cache live in "data" and "cache" below the folder.
    if (options.storage_folder.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string base = (options.storage_folder / "data").string();
        const std::string cache = (options.storage_folder / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    }
    context.reset(webkit_web_context_new_with_website_data_manager(data));
    // The context keeps its own reference to the data manager, so the local one is dropped.
    g_object_unref(data);
    if (!context)
        return std::unexpected(Error::system(0, "the web view's context could not be made"));

    trust_development_certificates(context.get());
    // Requests of options.scheme reach on_scheme_request with this Impl and no destroy notify, so
    // the Impl must stay alive as long as the context can call it.
    webkit_web_context_register_uri_scheme(context.get(), options.scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    // Pages of the scheme are treated like HTTPS for mixed content, and cross-origin requests to
    // the scheme are allowed under CORS; each response names the origin in
    // Access-Control-Allow-Origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());

    content.reset(webkit_user_content_manager_new());
    // The handler lives only in BRIDGE_WORLD, so it is reachable from the relay script in that
    // world and not from the page's own scripts.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), BRIDGE_HANDLER, BRIDGE_WORLD))
        return std::unexpected(Error::system(0, "the bridge handler could not be registered"));
    // The signal is detailed with the handler's name, so only messages to that handler reach
    // on_bridge_message.
    const std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_HANDLER;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_bridge_message), this);
    add_user_scripts(content.get(), origin);

    // Automation needs both the option and a build that has it; the same value marks the view as
    // controlled below, so the view and the context agree.
    const gboolean automated = options.automation == Automation::On && automation_built_in();
#ifdef SKYLOFT_AUTOMATION
    if (automated) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
#endif
    // The context, the content manager and is-controlled-by-automation are construct properties,
    // so they are given here and cannot be changed later.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
        content.get(), "is-controlled-by-automation", automated, nullptr));
    if (view == nullptr)
        return std::unexpected(Error::system(0, "the web view could not be made"));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Software compositing costs a third more memory and a slower first paint than none.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Scripts cannot open windows on their own; a new-window request that still arises meets
    // on_decide_policy, which never allows it.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // The view's `create` signal stays unconnected: no second window can appear.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // Handlers connected to these signals run before the view's own handling, so returning TRUE
    // keeps a border press or a border motion from the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), this);
    // Reloads the page after its process ends, up to MAX_PAGE_RESTARTS times.
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    return {};
}

}  // namespace skyloft::window
