#include "standin/standin_site.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "standin/test_ca.h"

namespace skyloft::testing {

namespace {

std::string lower(std::string s)
{
    // Goes through unsigned char so that bytes above 127 never reach tolower as negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::filesystem::path fresh_folder()
{
    std::random_device device;
    // Two random numbers in the name make a clash between sites of parallel test programs
    // unlikely; create_directories throws if the folder cannot be made.
    auto folder = std::filesystem::temp_directory_path() / ("skyloft-standin-" + std::to_string(device()) + std::to_string(device()));
    std::filesystem::create_directories(folder);
    return folder;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" of a body of the given size; none when unusable.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(const std::string& value, std::size_t size)
{
    // Several ranges at once are refused, so a reply only ever carries one span.
    if (!value.starts_with("bytes=") || value.find(',') != std::string::npos)
        return std::nullopt;
    std::string spec = value.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    std::string first = spec.substr(0, dash);
    std::string last = spec.substr(dash + 1);
    try {
        // Suffix form: "bytes=-4" of a 10-byte body gives 6-9, and a suffix longer than the body
        // is clipped, so "bytes=-50" gives 0-9.
        if (first.empty()) {
            std::size_t n = std::stoull(last);
            if (n == 0 || size == 0)
                return std::nullopt;
            n = std::min(n, size);
            return std::pair { size - n, size - 1 };
        }
        std::size_t a = std::stoull(first);
        // An open or overlong end is clipped to the last byte: "bytes=3-99" of 10 bytes gives 3-9;
        // a start at or past the end, or an end before the start, is unusable.
        std::size_t b = last.empty() ? size - 1 : std::min<std::size_t>(std::stoull(last), size - 1);
        if (a >= size || b < a)
            return std::nullopt;
        return std::pair { a, b };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string gzip_compress(const std::string& data)
{
    z_stream stream {};
    // windowBits 31 (15 plus 16) makes zlib write a gzip header and trailer rather than a zlib
    // stream.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that one deflate call with Z_FINISH can write the whole
    // output.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes actually written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Reply json_reply(std::string body, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers.push_back({ "Content-Type", "application/json" });
    reply.body = std::move(body);
    return reply;
}

Reply redirect_reply(std::string location, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers.push_back({ "Location", std::move(location) });
    return reply;
}

std::optional<std::string> RecordedRequest::header(const std::string& lower_name) const
{
    // Exact key lookup, so the caller must pass a lower-case name; with a repeated header, find
    // yields one of its values.
    auto it = headers.find(lower_name);
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::expected<std::unique_ptr<StandInSite>, std::string> StandInSite::start()
{
    // Each failing step returns an error; the unique_ptr then destroys the partial site, and its
    // destructor removes the folder.
    auto identity = make_server_identity();
    if (!identity)
        return std::unexpected(identity.error());
    // Plain new, because make_unique cannot reach the private constructor.
    std::unique_ptr<StandInSite> site(new StandInSite());
    site->m_folder = fresh_folder();
    site->m_ca_file = site->m_folder / "test-ca.pem";
    {
        std::ofstream out(site->m_ca_file, std::ios::binary);
        // The server's own certificate follows the CA's: a client that trusts certificates one
        // by one (the window's web view, for the stand-in's pictures) needs exactly that one.
        out << identity->ca_pem << identity->server_pem;
        if (!out)
            return std::unexpected("the CA file could not be written");
    }
    site->m_server = std::make_unique<httplib::SSLServer>(identity->server_certificate.get(), identity->server_key.get());
    if (!site->m_server->is_valid())
        return std::unexpected("the TLS server could not be set up");
    // Without it, the head and the body go out as two small writes and delayed ACKs add 40 ms.
    site->m_server->set_tcp_nodelay(true);
    // The handler keeps a raw pointer; the destructor stops the server and joins the listening
    // thread before the members go.
    StandInSite* self = site.get();
    auto handle = [self](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        for (const auto& [name, value] : request.headers)
            recorded.headers.emplace(lower(name), value);
        recorded.body = request.body;
        {
            std::lock_guard lock(self->m_mutex);
            // Recorded before answering, so a test sees the request even while its reply is
            // stalled.
            self->m_requests.push_back(recorded);
        }
        // The server would apply a Range header once more to whatever the reply sends; the
        // reply decides about ranges itself (with If-Range), so the server must not. The
        // request object is the server's own, non-const one.
        const_cast<httplib::Request&>(request).ranges.clear();
        self->answer(recorded, &response);
    };
    // ".*" sends every path of these four methods to the one handler; other methods have no
    // handler here.
    site->m_server->Get(".*", handle);
    site->m_server->Post(".*", handle);
    site->m_server->Put(".*", handle);
    site->m_server->Delete(".*", handle);
    // The system picks a free port; a result of 0 or less means binding failed.
    site->m_port = site->m_server->bind_to_any_port("127.0.0.1");
    if (site->m_port <= 0)
        return std::unexpected("no port on 127.0.0.1");
    // listen_after_bind runs the accept loop on this thread until stop() is called.
    site->m_thread = std::thread([self] { self->m_server->listen_after_bind(); });
    // stop() does nothing until the loop runs, so a site stopped right after starting would
    // otherwise keep listening forever.
    while (!site->m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return site;
}

StandInSite::~StandInSite()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that a stall between checking its predicate and waiting cannot
        // miss the wakeup.
        m_stopping = true;
    }
    m_stopping_changed.notify_all();
    if (m_server)
        m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    // Removal errors are ignored so that the destructor never throws.
    std::error_code ignored;
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder, ignored);
}

std::string StandInSite::origin() const
{
    return "https://127.0.0.1:" + std::to_string(m_port);
}

void StandInSite::set(const std::string& method, const std::string& target, Reply reply)
{
    std::lock_guard lock(m_mutex);
    // The same key replaces the earlier reply.
    m_replies[method + " " + target] = std::move(reply);
}

void StandInSite::set_handler(std::function<std::optional<Reply>(const RecordedRequest&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void StandInSite::clear()
{
    std::lock_guard lock(m_mutex);
    m_replies.clear();
    // Drops the handler too; a caller that depends on one sets it again, as the program's clear
    // command does.
    m_handler = nullptr;
}

std::vector<RecordedRequest> StandInSite::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can read it while new requests arrive.
    return m_requests;
}

void StandInSite::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void StandInSite::wait()
{
    // Blocks until the listening thread ends.
    if (m_thread.joinable())
        m_thread.join();
}

void StandInSite::release_stalls()
{
    {
        std::lock_guard lock(m_mutex);
        // A counter rather than a flag: each stall compares it with the value it saw on entry, so
        // a release ends only the stalls already waiting and later ones wait their full time.
        ++m_releases;
    }
    m_stopping_changed.notify_all();
}

void StandInSite::stall(std::chrono::milliseconds duration)
{
    // Wakes early when the site stops, so a stalled answer never holds up the end of a test.
    std::unique_lock lock(m_mutex);
    const std::uint64_t releases = m_releases;
    ++m_stalls;
    // Returns after the duration, when the site stops, or after a release that came once this
    // stall began; the predicate also absorbs spurious wakeups.
    m_stopping_changed.wait_for(lock, duration, [this, releases] { return m_stopping || m_releases != releases; });
    --m_stalls;
}

std::size_t StandInSite::stalls_under_way() const
{
    std::lock_guard lock(m_mutex);
    return m_stalls;
}

std::optional<Reply> StandInSite::reply_for(const RecordedRequest& request)
{
    std::function<std::optional<Reply>(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied out and called without the lock, so a handler that calls back into the site
        // cannot deadlock on m_mutex.
        handler = m_handler;
    }
    if (handler) {
        if (auto reply = handler(request))
            return reply;
    }
    std::lock_guard lock(m_mutex);
    // The exact target comes first, e.g. "GET /a?x=1", then the path alone, "GET /a", so a key
    // without a query matches any query of that path.
    if (auto it = m_replies.find(request.method + " " + request.target); it != m_replies.end())
        return it->second;
    if (auto it = m_replies.find(request.method + " " + request.path); it != m_replies.end())
        return it->second;
    return std::nullopt;
}

void StandInSite::answer(const RecordedRequest& request, void* raw_response)
{
    // The only caller passes an httplib::Response.
    auto& response = *static_cast<httplib::Response*>(raw_response);
    auto found = reply_for(request);
    // Anything unmatched becomes a JSON 404.
    Reply reply = found ? std::move(*found) : json_reply("{\"error\":\"not found\"}", 404);
    if (reply.stall_before_head.count() > 0)
        stall(reply.stall_before_head);

    std::string body = reply.body;
    // The file is read on every request, so a test can change it between requests.
    if (reply.body_file) {
        std::ifstream in(*reply.body_file, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        body = content.str();
    }
    int status = reply.status;
    std::string content_type = "application/octet-stream";
    // Content-Type is held back because set_content_provider takes it separately; every other
    // header goes out as given.
    for (const auto& [name, value] : reply.headers) {
        if (lower(name) == "content-type")
            content_type = value;
        else
            response.set_header(name, value);
    }
    if (reply.ranges) {
        response.set_header("Accept-Ranges", "bytes");
        auto range = request.header("range");
        auto if_range = request.header("if-range");
        std::string etag;
        for (const auto& [name, value] : reply.headers) {
            if (lower(name) == "etag")
                etag = value;
        }
        // A Range counts only without If-Range or when If-Range equals the ETag exactly; a stale
        // ETag gets the reply's own status and the whole body.
        bool range_applies = range && (!if_range || *if_range == etag);
        if (range_applies) {
            auto span = parse_range(*range, body.size());
            // An unusable range ends the answer with 416, no body, and the full size in
            // Content-Range.
            if (!span) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            response.set_header("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) + "/" + std::to_string(body.size()));
            // The span is inclusive: "bytes=2-4" of "abcdefg" sends "cde" with "bytes 2-4/7" and
            // status 206.
            body = body.substr(span->first, span->second - span->first + 1);
            status = 206;
        }
    }
    // Compression comes after slicing, so a range picks bytes of the plain body and only that
    // slice is compressed.
    if (reply.gzip) {
        body = gzip_compress(body);
        response.set_header("Content-Encoding", "gzip");
    }
    response.status = status;
    // An empty body is sent without a provider.
    if (body.empty())
        return;
    // Always through a provider with a length: the server then adds no compression of its own,
    // and a body can stall or stop part-way.
    auto shared = std::make_shared<std::string>(std::move(body));
    // The announced length stays the full size while only limit bytes go out: 100 bytes with
    // cut_after 40 announce 100 and send 40.
    std::size_t limit = reply.cut_after ? std::min(*reply.cut_after, shared->size()) : shared->size();
    // With no stall duration, stall_at becomes limit + 1, an offset that is never reached; with
    // one, it is clipped to limit so that it is reached.
    std::size_t stall_at = reply.stall_after_bytes.count() > 0 ? std::min(reply.stall_at, limit) : limit + 1;
    auto stall_for = reply.stall_after_bytes;
    auto drip = reply.drip_every;
    response.set_content_provider(shared->size(), content_type,
        [this, shared, limit, stall_at, stall_for, drip](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The offset counts the bytes already sent, so stall_at 10 pauses once after bytes 0-9
            // and stall_at 0 pauses before the first byte.
            if (offset == stall_at)
                stall(stall_for);
            // Dripping sends one byte per call, pausing before every byte but the first.
            if (drip.count() > 0 && offset < limit) {
                if (offset > 0)
                    stall(drip);
                return sink.write(shared->data() + offset, 1);
            }
            if (offset >= limit)
                return false;  // closes the connection before the announced length
            // A chunk that starts before stall_at ends there, so the next call starts exactly at
            // stall_at: with limit 100, stall_at 10 and length 64, bytes 0-9 go out, then the call
            // at 10 stalls.
            std::size_t end = std::min({ offset + length, limit, offset < stall_at ? stall_at : limit });
            if (end == offset)
                end = std::min(offset + length, limit);
            return sink.write(shared->data() + offset, end - offset);
        });
}

}  // namespace skyloft::testing
