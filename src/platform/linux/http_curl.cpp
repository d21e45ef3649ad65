#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/text.h"
#include "platform/files.h"

namespace skyloft::platform::http {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Header lines may carry a bearer token: wipe them before they go back to the allocator.
struct ListDeleter {
    void operator()(curl_slist* list) const
    {
        for (curl_slist* item = list; item; item = item->next) {
            if (item->data)
                explicit_bzero(item->data, std::strlen(item->data));
        }
        curl_slist_free_all(list);
    }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using OwnedText = std::unique_ptr<char, CurlText>;

void global_init_once()
{
    // curl_global_init is not thread-safe on every build; do it once before any handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpLibrary::HttpLibrary()
{
    global_init_once();
}

HttpLibrary::~HttpLibrary()
{
    curl_global_cleanup();
}

namespace {

struct Transfer {
    const HeadSink* on_head = nullptr;
    const BodySink* on_body = nullptr;
    ResponseHead head;
    bool head_done = false;
    bool stopped = false;
};

size_t on_header_line(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: interim answers (100 Continue) come before the real one.
        transfer->head = {};
        auto blank = line.find(' ');
        if (blank != std::string_view::npos) {
            int status = 0;
            for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                status = status * 10 + (line[i] - '0');
            transfer->head.status = status;
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        transfer->head.headers.push_back({ std::string(text::trim_white_space(line.substr(0, colon))),
            std::string(text::trim_white_space(line.substr(colon + 1))) });
    }
    return line.size();
}

bool deliver_head(Transfer& transfer)
{
    if (transfer.head_done)
        return true;
    transfer.head_done = true;
    if (*transfer.on_head && (*transfer.on_head)(transfer.head) == Flow::Stop) {
        transfer.stopped = true;
        return false;
    }
    return true;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (!deliver_head(*transfer))
        return 0;
    if (*transfer->on_body && (*transfer->on_body)(std::string_view(data, size * count)) == Flow::Stop) {
        transfer->stopped = true;
        return 0;
    }
    return size * count;
}

// CURLOPT_CAINFO alone would replace the system bundle. The extra file goes in CAINFO and the
// system's hashed certificate folder in CAPATH: OpenSSL trusts both, and looks certificates up
// in the folder only when needed instead of parsing the whole bundle for every handle.
constexpr const char* SYSTEM_CA_FOLDER = "/etc/ssl/certs";

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreDeleter>;

// The system's certificates (and an extra CA file) loaded into one OpenSSL store per process
// and handed to every handle's TLS context. Left to itself, each new handle parses the whole
// system bundle again (about 20 ms for 145 certificates), once per request, since handles and
// connections are never reused. Sharing the store shares no connection or session: only the
// trusted certificates, which OpenSSL reads under the store's own lock.
class TrustStores {
public:
    // The store for this extra file ("" for none); null when one cannot be loaded, and the
    // handle then loads the certificates itself as before.
    X509_STORE* store_for(const std::string& extra_ca_file)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_stores.find(extra_ca_file);
        if (found == m_stores.end())
            found = m_stores.emplace(extra_ca_file, load(extra_ca_file)).first;
        return found->second.get();
    }

private:
    static Store load(const std::string& extra_ca_file)
    {
        // The bundle and folder libcurl would use by default, asked of libcurl itself.
        Easy probe(curl_easy_init());
        if (!probe)
            return nullptr;
        const char* bundle = nullptr;
        const char* folder = nullptr;
        curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
        curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
        Store store(X509_STORE_new());
        if (!store)
            return nullptr;
        if (bundle && X509_STORE_load_file(store.get(), bundle) != 1)
            return nullptr;
        if (!extra_ca_file.empty()) {
            if (X509_STORE_load_file(store.get(), extra_ca_file.c_str()) != 1)
                return nullptr;
            // With an extra file the handle used to look the system's certificates up in their
            // hashed folder; it still may, so nothing trusted before is refused now.
            if (X509_STORE_load_path(store.get(), SYSTEM_CA_FOLDER) != 1)
                return nullptr;
        }
        if (folder && X509_STORE_load_path(store.get(), folder) != 1)
            return nullptr;
        // libcurl sets these on the store it would have filled.
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        return store;
    }

    std::mutex m_mutex;
    std::map<std::string, Store> m_stores;
};

TrustStores& trust_stores()
{
    static TrustStores* stores = new TrustStores;  // never destroyed: handles may still run at exit
    return *stores;
}

CURLcode use_shared_store(CURL*, void* ssl_context, void* store)
{
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

long milliseconds(std::chrono::milliseconds value)
{
    return static_cast<long>(value.count());
}

// Runs the transfer on a multi handle of its own instead of curl_easy_perform, which waits up to
// a second at a time inside libcurl: here every wait for the socket is at most the cancel
// interval, so a set flag ends a transfer that is stuck anywhere (a name look-up, a handshake, a
// server that never answers) as promptly as one that is reading a body.
CURLcode drive(CURL* easy, const std::atomic<bool>* cancel, bool& cancelled)
{
    Multi multi(curl_multi_init());
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    // Taken off again before the multi handle goes (declared after it, so destroyed before it).
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach { multi.get(), easy };
    for (;;) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            break;
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(CANCEL_CHECK_INTERVAL.count()), nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

TransferFailure failure_of(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransferFailure::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransferFailure::AddressNotFound;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR: return TransferFailure::NoConnection;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return TransferFailure::CertificateRefused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return TransferFailure::ConnectionLost;
    default: return TransferFailure::Failed;
    }
}

}  // namespace

std::string_view plain_words(TransferFailure failure)
{
    switch (failure) {
    case TransferFailure::TimedOut: return "the connection timed out";
    case TransferFailure::Stopped: return "the transfer was stopped";
    case TransferFailure::Cancelled: return "the request was cancelled";
    case TransferFailure::AddressNotFound: return "the server's address was not found";
    case TransferFailure::NoConnection: return "no connection could be made";
    case TransferFailure::CertificateRefused: return "the server's certificate was refused";
    case TransferFailure::ConnectionLost: return "the connection was lost";
    case TransferFailure::Failed: break;
    }
    return "the exchange with the server failed";
}

std::optional<std::string> ResponseHead::header(std::string_view name) const
{
    for (const auto& h : headers) {
        if (text::equal_ignoring_ascii_case(h.name, name))
            return std::string(text::trim_white_space(h.value));
    }
    return std::nullopt;
}

std::expected<ResponseHead, TransferError> perform(const Request& request, const HeadSink& on_head, const BodySink& on_body)
{
    global_init_once();
    Easy easy(curl_easy_init());
    if (!easy)
        return std::unexpected(TransferError { TransferFailure::Failed, CURLE_FAILED_INIT, "the HTTP client could not be created", false, {} });
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;

    std::string ca_file = request.extra_ca_file ? request.extra_ca_file->string() : std::string();
    if (X509_STORE* store = trust_stores().store_for(ca_file)) {
        // The handle loads nothing itself; the TLS context gets the shared store instead.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    } else if (request.extra_ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, SYSTEM_CA_FOLDER);
    }

    List headers;
    for (const auto& header : request.headers) {
        std::string line = header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        explicit_bzero(line.data(), line.size());
        if (!grown)
            return std::unexpected(TransferError { TransferFailure::Failed, CURLE_OUT_OF_MEMORY, "out of memory", false, {} });
        (void)headers.release();
        headers.reset(grown);
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connect_timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.total_timeout));
    if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed_bytes));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    }
    if (!request.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.receive_buffer_bytes > 0)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
    if (request.decoding == Decoding::Gzip)
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    bool cancelled = false;
    CURLcode code = drive(h, request.cancel, cancelled);
    if (code == CURLE_OK) {
        // An answer without a body never reached the body callback.
        if (!deliver_head(transfer))
            return std::unexpected(TransferError { TransferFailure::Stopped, CURLE_WRITE_ERROR, "stopped by the receiver", true, transfer.head });
        return transfer.head;
    }
    TransferError error;
    error.native_code = code;
    error.text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    error.head_received = transfer.head_done;
    if (transfer.head_done)
        error.head = transfer.head;
    if (cancelled) {
        error.failure = TransferFailure::Cancelled;
        error.text = "cancelled";
    } else if (transfer.stopped) {
        error.failure = TransferFailure::Stopped;
    } else {
        error.failure = failure_of(code);
    }
    return std::unexpected(std::move(error));
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location)
{
    Url url(curl_url());
    if (!url)
        return std::nullopt;
    std::string base_text(base);
    std::string location_text(location);
    if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK)
        return std::nullopt;
    OwnedText owned(out);
    return std::string(out);
}

std::optional<Origin> origin_of(std::string_view url_text)
{
    Url url(curl_url());
    if (!url)
        return std::nullopt;
    std::string text_copy(url_text);
    if (curl_url_set(url.get(), CURLUPART_URL, text_copy.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* out = nullptr;
        if (curl_url_get(url.get(), which, &out, flags) != CURLUE_OK)
            return std::nullopt;
        OwnedText owned(out);
        return std::string(out);
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    Origin origin;
    for (char c : *scheme)
        origin.scheme.push_back(text::ascii_lower(c));
    for (char c : *host)
        origin.host.push_back(text::ascii_lower(c));
    origin.port = static_cast<std::uint32_t>(std::stoul(*port));
    return origin;
}

}  // namespace skyloft::platform::http
