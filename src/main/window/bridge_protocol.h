#pragma once

// The messages between the page and the window's privileged bridge handler.
//
// A request is one JSON object sent as a string: {"id": n, "op": "...", "args": {...}}.
// Every reply is a JSON envelope string {"id": n, "ok": true, "value": v} or
// {"id": n, "ok": false, "error": e}, so that a structured CommandError rejection survives the
// trip (the web view's own rejection path only carries a message text). Events travel as a
// script that hands the page one JSON string; the payload is re-serialised, never pasted.
//
// Everything here is pure text handling, safe on any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "main/commands/dispatcher.h"

namespace skyloft::window {

// Requests larger than this are refused before parsing.
inline constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024 * 1024;

// Every operation the page may ask for. Anything else is refused.
enum class Operation {
    Invoke,
    WindowMinimize,
    WindowToggleMaximize,
    WindowClose,
    WindowHide,
    WindowShow,
    WindowIsVisible,
    WindowStartDragging,
    WindowInterceptClose,
    OpenerOpenUrl,
    NotificationsIsPermissionGranted,
    NotificationsRequestPermission,
    NotificationsNotify,
    AutostartIsEnabled,
    AutostartEnable,
    AutostartDisable,
    UpdaterCheck,
    UpdaterDownload,
    UpdaterInstall,
    UpdaterDownloadAndInstall,
    UpdaterRelaunch,
    DeepLinkGetCurrent,
    AppGetVersion,
    AppGetSiteOrigin,
    // Whether a notification area shows the tray icon, so that the window may hide into it.
    AppHasTray,
    // Sent by the shell's own relay when the page's policy refuses something; logged at WARN.
    PagePolicyViolation,
};

struct Request {
    std::uint64_t id = 0;
    Operation operation = Operation::Invoke;
    std::string op;    // the name as sent
    json::Value args;  // always an object
};

// A request that could not be read. `id` is known when the envelope's id was readable, so the
// page's promise can still be rejected.
struct RequestError {
    std::optional<std::uint64_t> id;
    std::string text;
};

// Reads one request. Fails for oversized text, text that is not a JSON object, a missing or
// non-integer id, an op that is not a text, args that are present but not an object, and for
// every op outside the list above (opening a path, dialogs and ending the process are among
// those refused: "The shell operation `{op}` is not allowed.").
[[nodiscard]] std::expected<Request, RequestError> parse_request(std::string_view text);

// The name the page uses for an operation ("window.minimize", ...).
[[nodiscard]] std::string_view operation_name(Operation operation);

// The command name and argument object of an Invoke request: {"command": "...", "args": {...}};
// absent or null args become {}.
struct Invocation {
    std::string command;
    json::Value args;
};
[[nodiscard]] Result<Invocation> read_invocation(const json::Value& args);

// Envelope texts. Invalid UTF-8 inside a value is replaced, never passed on.
[[nodiscard]] std::string reply_envelope(std::uint64_t id, const commands::Answer& answer);
[[nodiscard]] std::string reply_error(std::uint64_t id, std::string_view text);

// The script that delivers one event to the page's listeners, or an error when the payload
// is not valid JSON (the event is then not delivered). The event name and payload reach the
// page only as the contents of one escaped JavaScript string literal.
[[nodiscard]] Result<std::string> event_script(std::string_view event, std::string_view payload_json);

// True for the addresses the page may hand to the system's default handler: http://, https://
// (with a host), mailto: and tel:, scheme in any letter case, no white space or control
// characters anywhere.
[[nodiscard]] bool is_openable_address(std::string_view address);

}  // namespace skyloft::window
