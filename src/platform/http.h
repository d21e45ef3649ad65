#pragma once

// One HTTP exchange over libcurl, for the site client and the downloader.
//
// Every call builds a fresh transfer handle and drops it at the end, so nothing (connection,
// TLS session, cookies) outlives the call or is shared between calls. Certificates are always
// verified against the system's trust store, plus an optional extra CA file; the certificates
// of each such pair are loaded once per process and shared (read only) by every call. Redirects are never
// followed here: a 3xx answer comes back like any other, and the caller decides whether and how
// to follow its Location with its own rules. Blocking; callable from any thread at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::platform::http {

struct Header {
    std::string name;
    std::string value;
};

enum class Decoding { None, Gzip };

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;  // sent as given; add "Range" here for a partial download
    std::string body;             // sent for any method other than GET when not empty
    std::string user_agent;
    std::optional<std::filesystem::path> extra_ca_file;  // trusted in addition to the system's CAs
    std::chrono::milliseconds connect_timeout { 10000 };
    // Whole exchange, body included; zero means no limit.
    std::chrono::milliseconds total_timeout { 0 };
    // Abort when fewer than low_speed_bytes per second arrive during low_speed_time; zero: off.
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time { 0 };
    // Gzip: sends "Accept-Encoding: gzip" and hands the body decoded.
    Decoding decoding = Decoding::Gzip;
    // Largest piece read from the connection and handed to the body sink; zero: libcurl's own.
    std::size_t receive_buffer_bytes = 0;
    // When given, looked at every CANCEL_CHECK_INTERVAL or sooner in every phase (resolving,
    // connecting, waiting for the answer, reading it): once set, the transfer ends with
    // TransferFailure::Cancelled. Only read; must outlive the call.
    const std::atomic<bool>* cancel = nullptr;
};

// The longest a set cancel flag goes unnoticed by a running transfer.
inline constexpr std::chrono::milliseconds CANCEL_CHECK_INTERVAL { 100 };

// The status line and the headers of the answer (the final one of this single request).
struct ResponseHead {
    int status = 0;
    std::vector<Header> headers;

    // The value of the first header of that name (ASCII case ignored), trimmed; none if absent.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

enum class Flow { Continue, Stop };

// Called once when the head has arrived, before any body byte; Stop ends the transfer.
using HeadSink = std::function<Flow(const ResponseHead&)>;
// Called with each piece of the (decoded) body in order; Stop ends the transfer at once.
using BodySink = std::function<Flow(std::string_view)>;

enum class TransferFailure {
    Failed,              // anything not named below: a broken or unreadable answer, a protocol fault
    TimedOut,            // connect, total or low-speed time-out
    Stopped,             // a sink returned Stop
    Cancelled,           // the request's cancel flag was set
    AddressNotFound,     // the host name could not be resolved
    NoConnection,        // nothing accepted the connection, or no secure connection came about
    CertificateRefused,  // the server's certificate was not trusted or did not match its name
    ConnectionLost,      // the connection broke off or closed before the answer was complete
};

// The failure in plain words, a lower-case fragment that a caller wraps into a sentence:
// "no connection could be made", "the connection timed out", "the server's address was not
// found", "the server's certificate was refused", "the connection was lost", ...
[[nodiscard]] std::string_view plain_words(TransferFailure failure);

struct TransferError {
    TransferFailure failure = TransferFailure::Failed;
    int native_code = 0;         // the CURLcode, for the log
    std::string text;            // libcurl's description of what went wrong: for the log only
    bool head_received = false;  // the failure came after the answer's head (while reading the body)
    ResponseHead head;           // valid when head_received
};

// Sends the request and streams the answer into the sinks. Succeeds with the head once the
// whole body has been handed over. A sink returning Stop gives TransferFailure::Stopped, the
// cancel flag TransferFailure::Cancelled. Nothing is retried.
[[nodiscard]] std::expected<ResponseHead, TransferError> perform(const Request& request, const HeadSink& on_head, const BodySink& on_body);

// The HTTP library's process-wide state. A program makes one in main before any thread that
// may call perform, and lets it go only after every such thread has been joined: its
// destructor releases what the library set up (perform sets it up on first use otherwise, and
// it then lives until the process ends). Not thread-safe; one per process.
class HttpLibrary {
public:
    HttpLibrary();
    ~HttpLibrary();
    HttpLibrary(const HttpLibrary&) = delete;
    HttpLibrary& operator=(const HttpLibrary&) = delete;
};

// Resolves a Location value against the address it came from (absolute, scheme-relative,
// absolute-path or relative forms). Fails for text that does not form a URL.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

// The parts of an absolute URL that decide where a request goes; scheme and host lower-cased,
// the port made explicit (443 for https, 80 for http).
struct Origin {
    std::string scheme;
    std::string host;
    std::uint32_t port = 0;
    bool operator==(const Origin&) const = default;
};
[[nodiscard]] std::optional<Origin> origin_of(std::string_view url);

}  // namespace skyloft::platform::http
