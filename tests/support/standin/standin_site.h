#pragma once

// A stand-in for the add-on site: an HTTPS server on 127.0.0.1 (ephemeral port) with a
// certificate from a CA made at run time. It answers from replies a test sets: any status,
// headers and body, gzip-compressed on request, stalled, cut short, redirected, served from a
// file with byte ranges. Every request is recorded so a test can check what was sent.
//
// Thread-safe: tests set replies and read the record from their own thread while the server's
// threads answer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
}

namespace skyloft::testing {

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::filesystem::path> body_file;  // read at answer time, in place of body
    bool gzip = false;                                // compress the body, "Content-Encoding: gzip"
    std::chrono::milliseconds stall_before_head { 0 };
    std::chrono::milliseconds stall_after_bytes { 0 };  // pause once stall_at bytes were sent
    std::size_t stall_at = 0;
    std::optional<std::size_t> cut_after;  // announce the whole length, send this many bytes, close
    std::chrono::milliseconds drip_every { 0 };  // send the body one byte at a time, this far apart
    bool ranges = false;                   // honour Range (and If-Range against the ETag header)
};

// A JSON reply.
[[nodiscard]] Reply json_reply(std::string body, int status = 200);
// A redirect to the given address.
[[nodiscard]] Reply redirect_reply(std::string location, int status = 302);

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;

    [[nodiscard]] std::optional<std::string> header(const std::string& lower_name) const;
};

class StandInSite {
public:
    // Starts serving on 127.0.0.1; the CA certificate goes to a file in a fresh temporary folder.
    [[nodiscard]] static std::expected<std::unique_ptr<StandInSite>, std::string> start();
    ~StandInSite();
    StandInSite(const StandInSite&) = delete;
    StandInSite& operator=(const StandInSite&) = delete;

    // "https://127.0.0.1:{port}"
    [[nodiscard]] std::string origin() const;
    [[nodiscard]] int port() const { return m_port; }
    // The CA's certificate, then the server's own, in PEM form.
    [[nodiscard]] const std::filesystem::path& ca_file() const { return m_ca_file; }

    // The reply for a method and target. A target with "?" matches the request's target
    // exactly; one without matches every query of that path. Exact matches win.
    void set(const std::string& method, const std::string& target, Reply reply);
    // Replies computed per request; consulted before the table. Return none to fall through.
    void set_handler(std::function<std::optional<Reply>(const RecordedRequest&)> handler);
    // Unknown targets answer 404 {"error":"not found"}.
    void clear();

    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    void clear_requests();
    // Ends every stall and drip pause under way at once (later ones wait as set).
    void release_stalls();
    // How many stalls and drip pauses are under way now: a test that acts while a reply is
    // held waits until this is more than 0, then acts, then releases the stalls.
    [[nodiscard]] std::size_t stalls_under_way() const;

    // Serves until the process is stopped (for the stand-in executable).
    void wait();

private:
    StandInSite() = default;
    void answer(const RecordedRequest& request, void* response);
    std::optional<Reply> reply_for(const RecordedRequest& request);
    void stall(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::filesystem::path m_folder;
    std::filesystem::path m_ca_file;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_changed;
    bool m_stopping = false;
    std::uint64_t m_releases = 0;  // counts release_stalls calls
    std::size_t m_stalls = 0;      // stalls under way
    std::map<std::string, Reply> m_replies;  // "METHOD target"
    std::function<std::optional<Reply>(const RecordedRequest&)> m_handler;
    std::vector<RecordedRequest> m_requests;
};

// Sets a job's cancel flag and ends the site's stalls when it goes, so that a test waiting for a
// job held by a stalled reply never hangs, whichever assertion ends it. Declare it after the
// job's future, so that it goes first.
struct StallsReleased {
    StandInSite& site;
    std::atomic<bool>& cancel;
    ~StallsReleased()
    {
        cancel.store(true);
        site.release_stalls();
    }
};

// Gzip compression of a body (for replies and for tests that check decoding).
[[nodiscard]] std::string gzip_compress(const std::string& data);

}  // namespace skyloft::testing
