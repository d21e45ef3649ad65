/*
 * Runs one add-on install from the site. install_from_site_task gets the stored token and logs the
 * start, then hands over to install. install resolves the target folders, asks the site for a
 * download ticket, checks the archive format and runs the install job. While the job saves its
 * placement it calls back into record, so the registry entry gets its version and hashes in that
 * same save. Failures travel as InstallError, whose variant gives both the message and the
 * CommandError kind.
 */
#include "install/install_task.h"

#include "common/text.h"
#include "install/download.h"
#include "install/internal/concat.h"
#include "install/run_job.h"
#include "layout/folders.h"
#include "layout/package.h"
#include "layout/registry.h"
#include "log/log.h"
#include "platform/credential_store.h"
#include "site/request.h"

namespace skyloft::install {

namespace {

// Used only for StoreLimit, which a rate-limited ticket request of a store job becomes.
constexpr const char* STORE_LIMIT_TEXT
    = "Skyloft is not giving out this purchase right now: it was downloaded or requested too often. Try again later; if it stays "
      "like this, contact Skyloft support.";

// ["a", "b"], each name quoted as every list of names in messages and the log is.
std::string quoted_list(const std::vector<std::string>& names)
{
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += text::debug_quoted(names[i]);
    }
    return out + "]";
}

// The origin part of the API base: up to the first "/" after "://".
std::string site_origin_of(const site::SiteConfig& config)
{
    std::string api = config.api_base();
    auto scheme = api.find("://");
    auto path = scheme == std::string::npos ? std::string::npos : api.find('/', scheme + 3);
    return api.substr(0, path);
}

InstallJob build_job(const site::SiteConfig& config, const SiteJob& job, const site::DownloadTicket& ticket, const std::string& id)
{
    InstallJob out;
    out.expected_bytes = job.expected_bytes;
    out.id = id;
    out.url = ticket.url;
    out.community_path = job.community_path;
    out.replace_folders = job.replace_folders;
    out.folder_hint = job.folder_hint;
    out.library_path = job.library_path;
    out.enabled = job.enabled;
    // Only a store job may download from the paid-download host; other jobs get no extra allowed
    // host here.
    if (job.store)
        out.allowed_hosts.push_back(config.paid_download_host);
    out.site_origin = site_origin_of(config);
    // site_host stays empty when https_host yields nothing for the origin.
    out.site_host = https_host(*out.site_origin).value_or("");
    out.extra_ca_file = config.extra_ca_file;
    return out;
}

// A library path that is absent or only white space counts as no library at all.
std::optional<std::string> blank_is_none(const std::optional<std::string>& path)
{
    if (!path || text::trim_white_space(*path).empty())
        return std::nullopt;
    return path;
}

// The layout hash of each placed folder found in the Community, switched-off or storage folder.
// Only a folder of exactly the placed name counts: addon_dir takes a folder whose name differs
// only in case when no place holds the name itself (a package placed switched off beside an
// external copy), and that folder is another add-on.
layout::TextMap placed_hashes(const layout::Folders& folders, const std::vector<std::string>& placed)
{
    layout::TextMap hashes;
    for (const auto& name : placed) {
        auto dir = layout::addon_dir(folders, name);
        if (!dir || dir->filename().string() != name)
            continue;
        if (auto hash = layout::layout_hash(*dir))
            hashes.emplace(name, *hash);
    }
    return hashes;
}

// The install's record, made by placement in the same save as its links changes; the hashes
// are read from the placed folders.
void record(layout::Registry& registry, const layout::Folders& folders, const SiteJob& job, const std::string& version,
    const std::vector<std::string>& placed, const Clock& clock)
{
    // A store job is recorded under item 0, the same id the InstallResult reports.
    std::uint64_t item_id = job.store ? 0 : job.item_id;
    layout::record_install(registry, job.addon_id, item_id, version, placed, placed_hashes(folders, placed), clock);
    // Every entry with the job's add-on id and that item id has its site hashes replaced by the
    // job's.
    for (auto& entry : registry.entries) {
        if (entry.file_id == job.addon_id && entry.item_id == item_id)
            entry.site_hashes = layout::TextMap(job.site_hashes.begin(), job.site_hashes.end());
    }
}

std::expected<site::InstallResult, InstallError> install(const site::SiteContext& context, const SiteJob& job, const std::string& token,
    const std::string& id, const std::atomic<bool>& cancel, const ProgressFn& progress, const Clock& clock)
{
    std::string log_name = "install " + id;
    std::optional<std::string> library = blank_is_none(job.library_path);
    // library_view points into `library`, which lives until install returns, past every use of the
    // view.
    std::optional<std::string_view> library_view;
    if (library)
        library_view = *library;
    auto folders = layout::resolve_folders(job.community_path, library_view);
    if (!folders)
        return std::unexpected(InstallError { JobError::write_failed(folders.error().text) });

    auto ticket = site::get_download_ticket(context.config, ticket_address(context.config, job), token, &cancel);
    if (!ticket) {
        // A cancel ends the request wherever it stands; whatever it left is no site error.
        if (cancel.load(std::memory_order_relaxed))
            return std::unexpected(InstallError { JobError::cancelled() });
        // A rate limit becomes StoreLimit only for a store job; any other job keeps the site error
        // as it came.
        if (job.store && ticket.error().is<site::RateLimited>())
            return std::unexpected(InstallError { StoreLimit {} });
        return std::unexpected(InstallError { ticket.error() });
    }
    // An absent format passes. A given one is lower-cased byte by byte, so "ZIP" passes, while
    // "tar" fails as UnsupportedFormat "tar".
    if (ticket->format) {
        std::string format;
        for (char c : *ticket->format)
            format.push_back(text::ascii_lower(c));
        if (format != "zip" && format != "7z" && format != "rar")
            return std::unexpected(InstallError { UnsupportedFormat { format } });
    }

    bool mismatch = false;
    std::string version = recorded_version(job, *ticket, mismatch);
    InstallJob install_job = build_job(context.config, job, *ticket, id);
    // build_job copied job.library_path as given; this replaces it with the blank-trimmed value
    // that resolve_folders used.
    install_job.library_path = library;
    // The callback captures folders, job, version and clock by reference. They stay valid because
    // run_install_job finishes before install returns.
    install_job.record = [&](layout::Registry& registry, const std::vector<std::string>& placed) {
        record(registry, *folders, job, version, placed, clock);
    };
    auto outcome = run_install_job(install_job, cancel, progress, clock);
    if (!outcome)
        return std::unexpected(InstallError { outcome.error() });
    // A version mismatch is only logged once the job has succeeded; a failed install never reports
    // it.
    if (mismatch) {
        write_log(LogLevel::Warn, internal::concat(log_name, ": the list names v", text::trim_white_space(job.expected_version.value_or("")),
            ", the download answered v", text::trim_white_space(ticket->version.value_or(""))));
    }
    write_log(LogLevel::Info, internal::concat(log_name, ": done, v", version, " in ", quoted_list(outcome->folders)));
    return site::InstallResult { job.addon_id, job.store ? 0 : job.item_id, outcome->folders, version, ticket->rate_limit };
}

}  // namespace

std::string InstallError::message() const
{
    if (const auto* site_error = std::get_if<site::SiteError>(&variant))
        return site_error->text();
    if (const auto* format = std::get_if<UnsupportedFormat>(&variant))
        return internal::concat("This add-on is a .", format->format,
            " file. The app can unpack .zip, .7z and .rar files; download this one on Skyloft instead.");
    if (std::holds_alternative<StoreLimit>(variant))
        return STORE_LIMIT_TEXT;
    // With the three other alternatives handled above, the variant holds a JobError.
    return std::get<JobError>(variant).message();
}

site::CommandError command_error_from_install(const InstallError& error)
{
    if (const auto* site_error = std::get_if<site::SiteError>(&error.variant))
        return site::command_error_from_site(*site_error);
    if (std::holds_alternative<UnsupportedFormat>(error.variant))
        return { "format", error.message(), std::nullopt, std::nullopt };
    if (std::holds_alternative<StoreLimit>(error.variant))
        return { "store_limit", error.message(), std::nullopt, std::nullopt };
    const auto& job_error = std::get<JobError>(error.variant);
    // A cancel gets the fixed text "cancelled" instead of the job error's own message.
    if (job_error.kind == JobErrorKind::Cancelled)
        return { "cancelled", "cancelled", std::nullopt, std::nullopt };
    return site::command_error_other(job_error.message());
}

std::string ticket_address(const site::SiteConfig& config, const SiteJob& job)
{
    // With add-on 42 and item 7, a store job asks {api}/store/download?id=42 and ignores the item.
    // Any other job asks {api}/addon/42/download?item=7, or the same address without the query
    // when the item is 0.
    if (job.store)
        return internal::concat(config.api_base(), "/store/download?id=", job.addon_id);
    std::string url = internal::concat(config.api_base(), "/addon/", job.addon_id, "/download");
    if (job.item_id != 0)
        url += internal::concat("?item=", job.item_id);
    return url;
}

std::string recorded_version(const SiteJob& job, const site::DownloadTicket& ticket, bool& mismatch)
{
    std::string expected(text::trim_white_space(job.expected_version.value_or("")));
    std::string answered(text::trim_white_space(ticket.version.value_or("")));
    // Expected " 1.2 " and answered "1.3" set mismatch; a store job records "1.3" and any other
    // job records "1.2". With expected empty and answered "1.3" there is no mismatch, and both
    // kinds record "1.3".
    mismatch = !expected.empty() && !answered.empty() && expected != answered;
    if (job.store)
        return answered.empty() ? expected : answered;
    return expected.empty() ? answered : expected;
}

std::expected<site::InstallResult, site::CommandError> install_from_site_task(const site::SiteContext& context, const SiteJob& job,
    const std::atomic<bool>& cancel, const ProgressFn& progress, const Clock& clock)
{
    auto token = TRY(site::require_token(context));
    std::string id = install_id(job);
    write_log(LogLevel::Info, internal::concat("install ", id, ": started, replaces ", quoted_list(job.replace_folders)));
    auto result = install(context, job, token, id, cancel, progress, clock);
    // The token is wiped right after install, whether it succeeded or failed, before any logging
    // or conversion.
    platform::wipe_secret(token);
    if (!result) {
        // The log takes InstallError's own message, so a cancel logs the job error's text rather
        // than the kind "cancelled".
        write_log(LogLevel::Error, internal::concat("install ", id, ": ", result.error().message()));
        return std::unexpected(command_error_from_install(result.error()));
    }
    return std::move(*result);
}

}  // namespace skyloft::install
