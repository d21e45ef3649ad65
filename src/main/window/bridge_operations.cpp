// What each bridge operation does. Quick operations answer at once on the main thread; the
// updater's calls block, so they run on the blocking pool and answer through the main queue.

#include "common/text.h"
#include "log/log.h"
#include "main/window/bridge_scripts.h"
#include "main/window/internal/shell_impl.h"

namespace skyloft::window {
namespace {

using Impl = DesktopShell::Impl;
using commands::Answer;

// Every error answer reaches the page as a JSON string. The text is decoded lossily, so bytes that
// are not valid UTF-8 do not stop the message from being sent.
Answer text_error(std::string text) { return std::unexpected(json::Value(text::decode_utf8_lossy(text))); }

// Success becomes JSON null, and failure becomes the error's text.
Answer done(const Result<>& result)
{
    if (!result)
        return text_error(result.error().text);
    return json::Value(nullptr);
}

std::string read_text_arg(const json::Value& args, std::string_view key)
{
    // A missing key and a non-string value both give an empty string, so callers get "" rather
    // than an error.
    const json::Value* value = json::find(args, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

json::Value progress_payload(const UpdateProgress& progress)
{
    json::Value payload = json::Value::object();
    // The Started event carries the content length, or null when it is unknown. Progress carries
    // only the length of the chunk just received, and Finished has no data.
    switch (progress.kind) {
    case UpdateProgress::Kind::Started:
        payload["event"] = "Started";
        payload["data"] = { { "contentLength", progress.content_length ? json::Value(*progress.content_length) : json::Value(nullptr) } };
        break;
    case UpdateProgress::Kind::Progress:
        payload["event"] = "Progress";
        payload["data"] = { { "chunkLength", progress.chunk_length } };
        break;
    case UpdateProgress::Kind::Finished:
        payload["event"] = "Finished";
        break;
    }
    return payload;
}

// Runs blocking updater work on the pool; the answer comes back through the main queue.
void run_updater(Impl& impl, Operation operation, SendReply send, std::uint64_t id)
{
    // The task captures `impl` by reference, so the Impl must outlive every task still pending on
    // the pool and on the main queue.
    impl.blocking.submit([&impl, operation, send = std::move(send), id]() mutable {
        Answer answer = json::Value(nullptr);
        // Progress callbacks run on the pool thread. Each one is turned into compact JSON there
        // and posted, so deliver_event runs on the main thread.
        auto report = [&impl](const UpdateProgress& progress) {
            impl.queue.post([&impl, payload = json::to_compact(progress_payload(progress))]() {
                impl.owner->deliver_event(UPDATE_DOWNLOAD_EVENT, payload);
            });
        };
        // A check that finds no offer leaves the answer as null. An offer becomes an object with
        // its version and notes, with notes null when absent.
        if (operation == Operation::UpdaterCheck) {
            auto offer = impl.updater->check();
            if (!offer)
                answer = text_error(offer.error().text);
            else if (*offer)
                answer = json::Value { { "version", (*offer)->version },
                    { "notes", (*offer)->notes ? json::Value(*(*offer)->notes) : json::Value(nullptr) } };
        } else if (operation == Operation::UpdaterDownload) {
            answer = done(impl.updater->download(report));
        } else if (operation == Operation::UpdaterInstall) {
            answer = done(impl.updater->install());
        } else if (operation == Operation::UpdaterDownloadAndInstall) {
            auto downloaded = impl.updater->download(report);
            // Install runs only after a successful download; otherwise the failed download's error
            // is the answer.
            answer = done(downloaded ? impl.updater->install() : downloaded);
        } else {
            // handle_request passes only the five updater operations, so whatever reaches this
            // branch is the relaunch.
            answer = done(impl.updater->relaunch());
        }
        // Exit is requested only after a successful relaunch, and only after the reply has been
        // sent on the main thread.
        const bool relaunched = operation == Operation::UpdaterRelaunch && answer.has_value();
        // The reply object belongs to the main thread: moved there, never released here.
        impl.queue.post([&impl, send = std::move(send), id, answer = std::move(answer), relaunched]() {
            send(reply_envelope(id, answer));
            if (relaunched)
                impl.request_exit(0);
        });
    });
}

Answer run_window_operation(Impl& impl, const Request& request)
{
    GtkWindow* window = GTK_WINDOW(impl.window);
    switch (request.operation) {
    case Operation::WindowMinimize:
        gtk_window_iconify(window);
        break;
    case Operation::WindowToggleMaximize:
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        break;
    case Operation::WindowClose:
        gtk_widget_hide(impl.window);
        impl.request_exit(0);
        break;
    case Operation::WindowHide:
        impl.hide_window();
        break;
    case Operation::WindowShow:
        impl.show_window();
        break;
    case Operation::WindowIsVisible:
        return json::Value(static_cast<bool>(gtk_widget_get_visible(impl.window)));
    case Operation::WindowStartDragging:
        // Dragging needs the last recorded mouse press for its button, root position and time.
        // Without one, the operation answers with an error.
        if (!impl.last_press)
            return text_error("There is no mouse press to drag the window from.");
        gtk_window_begin_move_drag(window, static_cast<gint>(impl.last_press->button), impl.last_press->x_root,
            impl.last_press->y_root, impl.last_press->time);
        break;
    case Operation::WindowInterceptClose: {
        const json::Value* on = json::find(request.args, "on");
        // Anything but a boolean true, including a missing "on", turns close interception off.
        impl.intercept_close = on != nullptr && on->is_boolean() && on->get<bool>();
        break;
    }
    // Operations handled neither here nor as quick operations get a null answer.
    default:
        break;
    }
    return json::Value(nullptr);
}

Answer run_quick_operation(Impl& impl, const Request& request)
{
    switch (request.operation) {
    case Operation::OpenerOpenUrl: {
        const std::string url = read_text_arg(request.args, "url");
        // A missing url argument arrives as "" and goes through the same check.
        if (!is_openable_address(url))
            return text_error("Only web, mail and phone addresses can be opened: `" + url + "` is not allowed.");
        return done(impl.open_address(url));
    }
    case Operation::NotificationsIsPermissionGranted:
        // Both permission queries answer granted at once, without asking anything.
        return json::Value(true);
    case Operation::NotificationsRequestPermission:
        return json::Value("granted");
    case Operation::NotificationsNotify:
        return done(impl.notify(read_text_arg(request.args, "title"), read_text_arg(request.args, "body")));
    case Operation::AutostartIsEnabled: {
        auto enabled = impl.autostart->is_enabled();
        if (!enabled)
            return text_error(enabled.error().text);
        return json::Value(*enabled);
    }
    case Operation::AutostartEnable:
        return done(impl.autostart->enable());
    case Operation::AutostartDisable:
        return done(impl.autostart->disable());
    case Operation::DeepLinkGetCurrent: {
        // The answer is null when no deep link is held, else an array of the links, each decoded
        // lossily.
        if (!impl.deep_link)
            return json::Value(nullptr);
        json::Value links = json::Value::array();
        for (const auto& link : *impl.deep_link)
            links.push_back(text::decode_utf8_lossy(link));
        return links;
    }
    case Operation::AppGetVersion:
        return json::Value(impl.options.version);
    case Operation::AppGetSiteOrigin:
        // site_origin is a callable, and an unset one gives an empty string.
        return json::Value(impl.options.site_origin ? impl.options.site_origin() : std::string());
    case Operation::AppHasTray:
        return json::Value(impl.tray == TrayPresence::Shown);
    case Operation::PagePolicyViolation: {
        // Page text: cut short, so a page cannot flood a log line.
        auto cut = [](std::string value) { return value.size() > 200 ? value.substr(0, text::utf8_boundary_at_or_before(value, 200)) + "…" : value; };
        write_log(LogLevel::Warn, "page: the content security policy refused `" + cut(read_text_arg(request.args, "blocked")) + "` ("
                + cut(read_text_arg(request.args, "directive")) + ")");
        return json::Value(nullptr);
    }
    default:
        // Anything that is not a quick operation is tried as a window operation.
        return run_window_operation(impl, request);
    }
}

void invoke_command(Impl& impl, const Request& request, SendReply send)
{
    // A malformed invocation is answered with an error at once and never reaches the dispatcher.
    auto invocation = read_invocation(request.args);
    if (!invocation) {
        send(reply_error(request.id, invocation.error().text));
        return;
    }
    const std::uint64_t id = request.id;
    // The lambda holds copies of `send` and the id, so it stays usable after this function
    // returns.
    auto reply = [send, id](Answer answer) { send(reply_envelope(id, answer)); };
    // A missing dispatcher and an invoke that returns false both get the command-not-found text.
    if (impl.dispatcher == nullptr || !impl.dispatcher->invoke(invocation->command, std::move(invocation->args), reply))
        send(reply_error(id, commands::command_not_found_text(invocation->command)));
}

}  // namespace

void Impl::handle_request(std::string_view text, SendReply send)
{
    // A request that cannot be parsed is logged. It is answered only when its id could still be
    // read, since reply_error needs one.
    auto request = parse_request(text);
    if (!request) {
        write_log(LogLevel::Warn, "bridge: " + request.error().text);
        if (request.error().id)
            send(reply_error(*request.error().id, request.error().text));
        return;
    }
    // Invoke goes to the command dispatcher and the five updater operations go to the blocking
    // pool. All other operations answer synchronously here.
    switch (request->operation) {
    case Operation::Invoke:
        invoke_command(*this, *request, std::move(send));
        return;
    case Operation::UpdaterCheck:
    case Operation::UpdaterDownload:
    case Operation::UpdaterInstall:
    case Operation::UpdaterDownloadAndInstall:
    case Operation::UpdaterRelaunch:
        run_updater(*this, request->operation, std::move(send), request->id);
        return;
    default:
        send(reply_envelope(request->id, run_quick_operation(*this, *request)));
        return;
    }
}

}  // namespace skyloft::window
