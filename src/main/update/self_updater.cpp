/*
 * Runs the self-update as check, download, install and relaunch calls on one SelfUpdater, each
 * holding m_mutex for its whole call. check stores the offer in m_offer and clears m_downloaded.
 * download needs the offer, streams it through DownloadSink into one fixed file, and sets
 * m_downloaded only when the sink reports no problem. install needs both the offer and the flag,
 * clears the flag first, and removes the file whatever the outcome. request_for builds every HTTP
 * request without content decoding.
 */
#include "main/update/self_updater.h"

#include <fstream>
#include <system_error>

#include "log/log.h"
#include "main/update/program_folder.h"
#include "platform/http.h"
#include "platform/program_launch.h"

namespace skyloft::update {

namespace {

namespace http = platform::http;

Error fetch_error(std::string detail) { return Error::system(0, "The update information could not be fetched: " + detail); }
Error download_error(std::string detail, int code = 0) { return Error::system(code, "The update could not be downloaded: " + detail); }

http::Request request_for(const std::string& url, const UpdaterSettings& settings)
{
    http::Request request;
    request.url = url;
    request.user_agent = "skyloft-manager/" + settings.current_version;
    request.extra_ca_file = settings.extra_ca_file;
    request.low_speed_bytes = 1;
    request.low_speed_time = std::chrono::seconds(60);
    // The download is hashed as received: the body must arrive exactly as signed.
    request.decoding = http::Decoding::None;
    return request;
}

Result<std::string> fetch_manifest(const UpdaterSettings& settings)
{
    std::string body;
    bool too_large = false;
    auto head = http::perform(
        request_for(settings.source.endpoint, settings),
        [](const http::ResponseHead&) { return http::Flow::Continue; },
        [&](std::string_view chunk) {
            // Checked before appending, so the body never exceeds the limit; a manifest of exactly
            // MANIFEST_MAX_BYTES is accepted.
            if (body.size() + chunk.size() > MANIFEST_MAX_BYTES) {
                too_large = true;
                return http::Flow::Stop;
            }
            body.append(chunk);
            return http::Flow::Continue;
        });
    // Tested before the head, so the size reason is reported rather than the result of the stopped
    // transfer.
    if (too_large)
        return std::unexpected(fetch_error("it is larger than " + std::to_string(MANIFEST_MAX_BYTES) + " bytes"));
    if (!head)
        return std::unexpected(fetch_error(head.error().text));
    // The head callback always continues, so an error page's body is collected up to the limit
    // before the status is looked at.
    if (head->status != 200)
        return std::unexpected(fetch_error("the server answered " + std::to_string(head->status)));
    return body;
}

// Writes the body to `file` while checking its length against the announced one.
class DownloadSink {
public:
    // trunc overwrites whatever an earlier download left in the file. m_progress is a reference,
    // so the sink must not outlive the callback; in download both live on the same stack frame.
    DownloadSink(const std::filesystem::path& file, const DownloadProgress& progress)
        : m_out(file, std::ios::binary | std::ios::trunc)
        , m_progress(progress)
    {
    }

    http::Flow on_head(const http::ResponseHead& head)
    {
        // The status is kept even when the transfer stops, so problem() can name it.
        m_status = head.status;
        if (head.status != 200)
            return http::Flow::Stop;
        // Without Content-Length, only DOWNLOAD_MAX_BYTES limits the body, and the length check at
        // the end is skipped.
        if (auto length = head.header("Content-Length")) {
            try {
                m_announced = std::stoull(*length);
            } catch (const std::exception&) {
                m_problem = "its announced length is not a number";
                return http::Flow::Stop;
            }
        }
        m_progress({ DownloadEvent::Kind::Started, m_announced, 0 });
        return http::Flow::Continue;
    }

    http::Flow on_body(std::string_view chunk)
    {
        m_received += chunk.size();
        // The count is updated before writing, so a chunk that goes over is never written. With
        // 1000 announced and 900 received, a 200-byte chunk makes 1100 and stops.
        if (m_received > DOWNLOAD_MAX_BYTES || (m_announced && m_received > *m_announced)) {
            m_problem = "it is longer than announced or allowed";
            return http::Flow::Stop;
        }
        m_out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!m_out) {
            m_problem = "the file could not be written";
            return http::Flow::Stop;
        }
        m_progress({ DownloadEvent::Kind::Progress, std::nullopt, chunk.size() });
        return http::Flow::Continue;
    }

    // The reason the transfer failed, once it has ended.
    [[nodiscard]] std::optional<std::string> problem(const std::expected<http::ResponseHead, http::TransferError>& head)
    {
        // Closing flushes the stream, so a failure in the final flush shows up in the !m_out test
        // below. The sink's own reason is reported first, then the status, then the transport
        // error.
        m_out.close();
        if (m_problem)
            return m_problem;
        if (m_status != 0 && m_status != 200)
            return "the server answered " + std::to_string(m_status);
        if (!head)
            return head.error().text;
        if (!m_out)
            return "the file could not be written";
        // This catches a body that ends early, for example "600 of 1000 bytes".
        if (m_announced && m_received != *m_announced)
            return "it ended after " + std::to_string(m_received) + " of " + std::to_string(*m_announced) + " bytes";
        return std::nullopt;
    }

private:
    std::ofstream m_out;
    const DownloadProgress& m_progress;
    int m_status = 0;
    std::optional<std::uint64_t> m_announced;
    std::uint64_t m_received = 0;
    std::optional<std::string> m_problem;
};

}  // namespace

std::string current_platform_key()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

SelfUpdater::SelfUpdater(UpdaterSettings settings)
    : m_settings(std::move(settings))
{
}

// Every download overwrites this same file.
std::filesystem::path SelfUpdater::download_file() const { return m_settings.download_folder / "update.download"; }

Result<std::optional<UpdateManifest>> SelfUpdater::check()
{
    std::lock_guard lock(m_mutex);
    // The own version is parsed on every check, so an invalid one fails before anything else is
    // done.
    auto current = parse_version(m_settings.current_version);
    if (!current)
        return std::unexpected(Error::invalid("The program's own version is not valid: " + current.error().text));
    if (auto refusal = replace_refusal(m_settings.installed_folder, m_settings.program_file, m_settings.running_executable)) {
        write_log(LogLevel::Info, "update refused: " + *refusal);
        // Dropping the earlier offer makes a later download fail as well.
        m_offer.reset();
        return std::unexpected(Error::refused(std::string(NOT_INSTALLED_TEXT)));
    }
    auto text = TRY(fetch_manifest(m_settings));
    auto manifest = TRY(read_manifest(text, *current, m_settings.platform_key, m_settings.source.rule));
    // The stored offer may be none, and download then refuses. A new check also invalidates any
    // file already downloaded.
    m_offer = manifest;
    m_downloaded = false;
    return manifest;
}

Result<> SelfUpdater::download(const DownloadProgress& progress)
{
    std::lock_guard lock(m_mutex);
    if (!m_offer)
        return std::unexpected(Error::missing("There is no update to download."));
    // Cleared first, so a failed download leaves nothing that install would accept.
    m_downloaded = false;
    std::error_code ec;
    std::filesystem::create_directories(m_settings.download_folder, ec);
    if (ec)
        return std::unexpected(download_error(m_settings.download_folder.string() + ": " + ec.message(), ec.value()));

    DownloadSink sink(download_file(), progress);
    auto head = http::perform(
        request_for(m_offer->url, m_settings), [&](const http::ResponseHead& answer) { return sink.on_head(answer); },
        [&](std::string_view chunk) { return sink.on_body(chunk); });
    if (auto problem = sink.problem(head)) {
        // The partial file is removed, and a failure to remove it is ignored through ec.
        std::filesystem::remove(download_file(), ec);
        return std::unexpected(download_error(*problem));
    }
    // Finished is reported only after every check in problem() has passed.
    progress({ DownloadEvent::Kind::Finished, std::nullopt, 0 });
    m_downloaded = true;
    return {};
}

Result<> SelfUpdater::install()
{
    std::lock_guard lock(m_mutex);
    if (!m_offer || !m_downloaded)
        return std::unexpected(Error::missing("There is no downloaded update to install."));
    // Cleared first, so the same download is never installed twice; the file is removed below
    // anyway.
    m_downloaded = false;
    std::error_code ec;
    auto key = load_update_key(m_settings.source);
    if (!key) {
        std::filesystem::remove(download_file(), ec);
        return std::unexpected(key.error());
    }
    const InstallRequest request { download_file(), m_offer->signature, *key, m_settings.installed_folder, m_settings.program_file,
        m_settings.running_executable };
    // install_update does the signature check and calls unpack_update_archive to unpack the
    // verified archive.
    auto installed = install_update(request, unpack_update_archive);
    std::filesystem::remove(download_file(), ec);
    return installed;
}

Result<> SelfUpdater::relaunch()
{
    std::lock_guard lock(m_mutex);
    // The program is started from the installed folder, so after install this runs the new
    // program.
    auto started = platform::start_detached(m_settings.installed_folder / m_settings.program_file, m_settings.relaunch_arguments);
    if (!started)
        return std::unexpected(Error::system(started.error().code, "The program could not be started again: " + started.error().text()));
    return {};
}

}  // namespace skyloft::update
