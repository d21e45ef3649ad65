/*
 * Reads and writes the text messages between the page and the bridge handler. parse_request checks
 * a request's size, JSON shape, id, operation name and args, in that order, and maps the name
 * through the OPERATIONS table. read_invocation then splits an Invoke request's args into a
 * command and its arguments. Replies are built around an answer's serialised text, events become a
 * script by serialising an envelope twice, and is_openable_address checks addresses before they
 * reach the desktop.
 */
#include "main/window/bridge_protocol.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace skyloft::window {
namespace {

// Pairs each of the 26 Operation values with the name the page sends; find_operation and
// operation_name both scan it in order.
constexpr std::array<std::pair<Operation, std::string_view>, 26> OPERATIONS { {
    { Operation::Invoke, "invoke" },
    { Operation::WindowMinimize, "window.minimize" },
    { Operation::WindowToggleMaximize, "window.toggleMaximize" },
    { Operation::WindowClose, "window.close" },
    { Operation::WindowHide, "window.hide" },
    { Operation::WindowShow, "window.show" },
    { Operation::WindowIsVisible, "window.isVisible" },
    { Operation::WindowStartDragging, "window.startDragging" },
    { Operation::WindowInterceptClose, "window.interceptClose" },
    { Operation::OpenerOpenUrl, "opener.openUrl" },
    { Operation::NotificationsIsPermissionGranted, "notifications.isPermissionGranted" },
    { Operation::NotificationsRequestPermission, "notifications.requestPermission" },
    { Operation::NotificationsNotify, "notifications.notify" },
    { Operation::AutostartIsEnabled, "autostart.isEnabled" },
    { Operation::AutostartEnable, "autostart.enable" },
    { Operation::AutostartDisable, "autostart.disable" },
    { Operation::UpdaterCheck, "updater.check" },
    { Operation::UpdaterDownload, "updater.download" },
    { Operation::UpdaterInstall, "updater.install" },
    { Operation::UpdaterDownloadAndInstall, "updater.downloadAndInstall" },
    { Operation::UpdaterRelaunch, "updater.relaunch" },
    { Operation::DeepLinkGetCurrent, "deepLink.getCurrent" },
    { Operation::AppGetVersion, "app.getVersion" },
    { Operation::AppGetSiteOrigin, "app.getSiteOrigin" },
    { Operation::AppHasTray, "app.hasTray" },
    { Operation::PagePolicyViolation, "page.policyViolation" },
} };

// The match is exact and case-sensitive, so "Window.close" finds nothing and the request is
// refused.
std::optional<Operation> find_operation(std::string_view name)
{
    for (const auto& [operation, text] : OPERATIONS) {
        if (text == name)
            return operation;
    }
    return std::nullopt;
}

// Values built from the page's own text are valid UTF-8 already; values from commands may carry
// raw bytes from the disk, which the serialiser would otherwise throw on.
std::string serialise(const json::Value& value)
{
    // An indent of -1 keeps the text on one line and true escapes every non-ASCII character, so
    // the output is plain ASCII.
    return value.dump(-1, ' ', true, json::Value::error_handler_t::replace);
}

// Keeps two refusals apart: text that does not parse, and JSON that is not an object, such as
// "[1]" or "3".
Result<json::Value> parse_object(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected(Error::invalid("the request is not JSON: " + parsed.error().text()));
    if (!parsed->is_object())
        return std::unexpected(Error::invalid("the request is not an object"));
    return std::move(*parsed);
}

}  // namespace

std::string_view operation_name(Operation operation)
{
    for (const auto& [known, text] : OPERATIONS) {
        if (known == operation)
            return text;
    }
    // Reached only for a value outside the enumeration, because every enumerator has an entry in
    // the table.
    return "";
}

std::expected<Request, RequestError> parse_request(std::string_view text)
{
    // Checked before parsing, so an oversized text is never parsed; no id is known yet to report
    // back.
    if (text.size() > MAX_REQUEST_BYTES)
        return std::unexpected(RequestError { std::nullopt, "the request is too large" });
    auto object = parse_object(text);
    if (!object)
        return std::unexpected(RequestError { std::nullopt, std::move(object.error().text) });

    // The id is read first so that every later refusal can carry it. Only a non-negative integer
    // counts: "id": -1 or 1.5 fails here without an id.
    const json::Value* id = json::find(*object, "id");
    if (id == nullptr || !id->is_number_unsigned())
        return std::unexpected(RequestError { std::nullopt, "the request has no valid id" });
    Request request;
    request.id = id->get<std::uint64_t>();

    const json::Value* op = json::find(*object, "op");
    if (op == nullptr || !op->is_string())
        return std::unexpected(RequestError { request.id, "the request names no operation" });
    request.op = op->get<std::string>();
    auto operation = find_operation(request.op);
    // An op that is a string but is not in the table is refused with its name quoted back.
    if (!operation)
        return std::unexpected(RequestError { request.id, "The shell operation `" + request.op + "` is not allowed." });
    request.operation = *operation;

    const json::Value* args = json::find(*object, "args");
    // A missing or null args becomes {}: {"id":1,"op":"window.close"} yields args {}.
    if (args == nullptr || args->is_null())
        request.args = json::Value::object();
    else if (args->is_object())
        request.args = *args;
    else
        return std::unexpected(RequestError { request.id, "the arguments of `" + request.op + "` are not an object" });
    return request;
}

Result<Invocation> read_invocation(const json::Value& args)
{
    // Only the command must be a string; a non-null inner args is taken as given, whatever its
    // JSON type.
    const json::Value* command = json::find(args, "command");
    if (command == nullptr || !command->is_string())
        return std::unexpected(Error::invalid("the invocation names no command"));
    Invocation invocation { command->get<std::string>(), json::Value::object() };
    const json::Value* command_args = json::find(args, "args");
    if (command_args != nullptr && !command_args->is_null())
        invocation.args = *command_args;
    return invocation;
}

std::string reply_envelope(std::uint64_t id, const commands::Answer& answer)
{
    // Written around the answer's own text: putting the answer into an envelope object would
    // copy the whole tree first (a sync's answer holds the user's entire site library).
    std::string text;
    // An answer that already carries its written bytes is copied as it is; otherwise the value, or
    // on failure the error, is serialised. For id 7 and value {"a":1} the result is
    // {"id":7,"ok":true,"value":{"a":1}}.
    if (const std::vector<std::uint8_t>* written = answer ? commands::written_text(*answer) : nullptr)
        text.assign(written->begin(), written->end());
    else
        text = answer ? serialise(*answer) : serialise(answer.error());
    std::string head = "{\"id\":" + std::to_string(id) + (answer ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":");
    text.insert(0, head);
    text.push_back('}');
    return text;
}

std::string reply_error(std::uint64_t id, std::string_view text)
{
    // Lossy decoding turns invalid UTF-8 into a valid JSON string, which is then sent as a failed
    // answer.
    return reply_envelope(id, std::unexpected(json::Value(text::decode_utf8_lossy(text))));
}

Result<std::string> event_script(std::string_view event, std::string_view payload_json)
{
    // When a key appears twice in the payload, its last value is kept instead of failing.
    auto payload = json::parse(payload_json, { .duplicate_keys = json::DuplicateKeys::LastWins });
    if (!payload)
        return std::unexpected(Error::invalid("the payload of " + std::string(event) + " is not JSON: " + payload.error().text()));
    json::Value envelope = json::Value::object();
    envelope["event"] = text::decode_utf8_lossy(event);
    envelope["payload"] = std::move(*payload);
    // Serialised twice: the inner text is the envelope, the outer one turns it into a string
    // literal with every quote, backslash, control and non-ASCII character escaped (U+2028 and
    // U+2029 included), so nothing in the payload can end the literal.
    const std::string literal = serialise(json::Value(serialise(envelope)));
    // The guard turns the script into a no-op while the delivery function is absent.
    return "typeof window.__skyloftDeliver === 'function' && window.__skyloftDeliver(" + literal + ");";
}

bool is_openable_address(std::string_view address)
{
    // A space, a control character or DEL anywhere refuses the address; bytes from 0x80 up pass.
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    auto starts = [&](std::string_view prefix) {
        return address.size() >= prefix.size() && text::equal_ignoring_ascii_case(address.substr(0, prefix.size()), prefix);
    };
    if (starts("http://"))
        return address.size() > 7 && address[7] != '/';
    if (starts("https://"))
        return address.size() > 8 && address[8] != '/';
    // mailto: and tel: need at least one character after the colon; every other scheme is refused.
    return (starts("mailto:") && address.size() > 7) || (starts("tel:") && address.size() > 4);
}

}  // namespace skyloft::window
