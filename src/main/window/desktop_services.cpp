// Desktop services of the window: notifications, opening addresses and folders with the
// system's default handlers, and the folder picker.

#include <libnotify/notify.h>

#include <condition_variable>

#include "main/window/internal/shell_impl.h"

namespace skyloft::window {

// One folder-picker request: a worker waits on it while the main thread shows the dialog.
struct PickerRequest {
    std::string title;
    std::mutex mutex;
    std::condition_variable answered;
    // Empty until answered. The outer Result carries failures, and the inner optional is empty
    // when nothing was chosen.
    std::optional<Result<std::optional<std::string>>> answer;
    // Set only while the dialog is shown, on the main thread.
    GtkFileChooserNative* dialog = nullptr;

    // Only the first answer is kept, so a dialog that responds after shutdown has already
    // cancelled the request changes nothing; waiters are woken either way.
    void finish(Result<std::optional<std::string>> result)
    {
        std::lock_guard lock(mutex);
        if (!answer)
            answer = std::move(result);
        answered.notify_all();
    }
};

namespace {

using Impl = DesktopShell::Impl;

// Allocated on the heap for each hand-off to the main thread and deleted by the callback that
// receives it.
struct PickerCall {
    Impl* impl;
    std::shared_ptr<PickerRequest> request;
};

// Runs on the main thread when the dialog closes. It answers the worker, drops the request from
// the pending list and releases the dialog made in show_picker. Any response other than accept, or
// an accept without a filename, answers "nothing chosen".
void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* call = static_cast<PickerCall*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (name)
            chosen = std::string(name.get());
    }
    call->request->finish(chosen);
    {
        std::lock_guard lock(call->impl->pickers_mutex);
        std::erase(call->impl->pickers, call->request);
    }
    call->request->dialog = nullptr;
    g_object_unref(dialog);
    delete call;
}

gboolean show_picker_on_main(gpointer data)
{
    auto* call = static_cast<PickerCall*>(data);
    call->impl->show_picker(call->request);
    delete call;
    return G_SOURCE_REMOVE;
}

}  // namespace

// libnotify is initialised lazily, under the window title, and a failed init is reported as
// notifications being missing.
Result<> Impl::notify(const std::string& title, const std::string& body)
{
    if (!notify_is_initted() && !notify_init(options.title.c_str()))
        return std::unexpected(Error::missing("The notification could not be shown: notifications are not available."));
    GObjectPtr<NotifyNotification> notification(notify_notification_new(title.c_str(), body.c_str(), nullptr));
    GError* raw = nullptr;
    if (!notify_notification_show(notification.get(), &raw)) {
        GErrorPtr error(raw);
        return std::unexpected(Error::system(error ? error->code : 0, "The notification could not be shown: " + std::string(error ? error->message : "unknown error")));
    }
    return {};
}

// The URI's scheme decides which desktop handler receives it.
Result<> Impl::open_address(const std::string& uri)
{
    // The address goes to the desktop's handler as one URI, never through a command line.
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return std::unexpected(Error::system(error ? error->code : 0, "`" + uri + "` could not be opened: " + std::string(error ? error->message : "unknown error")));
    }
    return {};
}

void Impl::show_picker(const std::shared_ptr<PickerRequest>& request)
{
    // Without a running loop the dialog's response would never arrive, so the worker is answered
    // "nothing chosen" at once.
    if (!loop_running) {
        request->finish(std::optional<std::string>());
        return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request->title.c_str(), GTK_WINDOW(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (dialog == nullptr) {
        request->finish(std::unexpected(Error::system(0, "The folder picker could not be opened.")));
        return;
    }
    request->dialog = dialog;
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* call = new PickerCall { this, request };
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Impl::close_pending_pickers()
{
    std::vector<std::shared_ptr<PickerRequest>> open;
    {
        std::lock_guard lock(pickers_mutex);
        // The flag makes later pick_folder calls return at once, and swapping out the list lets
        // finish run without the lock held.
        pickers_closed = true;
        open.swap(pickers);
    }
    // A worker still waiting gets "cancelled" so the pools can end.
    for (const auto& request : open)
        request->finish(std::optional<std::string>());
}

Result<std::optional<std::string>> DesktopShell::pick_folder(std::string_view title)
{
    // The caller blocks until the main loop answers, so on the main thread it would wait forever.
    if (g_main_context_is_owner(nullptr))
        return std::unexpected(Error::refused("The folder picker cannot wait on the main thread."));
    auto request = std::make_shared<PickerRequest>();
    request->title = std::string(title);
    {
        // Registered before the main loop sees it, so that shutting down always answers it.
        std::lock_guard lock(m_impl->pickers_mutex);
        // Once shutdown has begun, the answer is "nothing chosen" and no dialog is shown.
        if (m_impl->pickers_closed)
            return std::optional<std::string>();
        m_impl->pickers.push_back(request);
    }
    g_main_context_invoke(nullptr, show_picker_on_main, new PickerCall { m_impl.get(), request });
    std::unique_lock lock(request->mutex);
    // The predicate covers an answer that arrived before the wait began, as well as spurious
    // wake-ups.
    request->answered.wait(lock, [&] { return request->answer.has_value(); });
    return *request->answer;
}

}  // namespace skyloft::window
