#pragma once

// The body of the command "install_from_site": from the site's download ticket to packages
// placed and recorded in "installed.json".

#include <atomic>
#include <expected>
#include <string>
#include <variant>

#include "common/clock.h"
#include "install/job.h"
#include "install/site_job.h"
#include "site/answers.h"
#include "site/command_error.h"
#include "site/config.h"
#include "site/site_error.h"

namespace skyloft::install {

struct UnsupportedFormat {
    std::string format;  // the ticket's format, ASCII letters lower-cased
};
struct StoreLimit {};

// The failure of the install body.
struct InstallError {
    std::variant<site::SiteError, UnsupportedFormat, StoreLimit, JobError> variant;

    // The site error's text; "This add-on is a .{format} file. The app can unpack .zip, .7z and
    // .rar files; download this one on Skyloft instead."; "Skyloft is not giving out this
    // purchase right now: it was downloaded or requested too often. Try again later; if it stays
    // like this, contact Skyloft support."; the job error's message.
    [[nodiscard]] std::string message() const;
};

// A site error as the site conversion makes it; UnsupportedFormat kind "format", StoreLimit
// kind "store_limit", each with the message; a job error kind "other" with its message, except
// Cancelled: kind "cancelled", message "cancelled".
[[nodiscard]] site::CommandError command_error_from_install(const InstallError& error);

// The ticket address: {api}/store/download?id={addon} for a store job, else
// {api}/addon/{addon}/download, with "?item={item}" when the item is not 0.
[[nodiscard]] std::string ticket_address(const site::SiteConfig& config, const SiteJob& job);

// The version recorded: expected E and ticket T trimmed; a store job takes T, else E, else the
// other (empty when both are). Both set and different: `mismatch` is set.
[[nodiscard]] std::string recorded_version(const SiteJob& job, const site::DownloadTicket& ticket, bool& mismatch);

// Runs one install on the calling worker thread: the stored token (its failure answered
// unchanged, unlogged), the ticket, the format check (zip, 7z, rar, or none given), the job
// (run_install_job, with the site's origin and host, and for a store job the paid-download
// host), then the record in "installed.json" with the placed folders' layout hashes and the
// job's site hashes, under the file's lock so that records of other add-ons are kept.
// Logs "install {id}: started, replaces [...]" and "install {id}: done, v{version} in [...]" at
// INFO, a version mismatch at WARN and every failure at ERROR. A record that cannot be saved
// fails the install (the packages stay placed) with a message saying so.
// `progress` receives the job's records; `cancel` is only read, from the ticket request on (a
// cancel while the site has not answered the ticket yet ends the install as cancelled too).
[[nodiscard]] std::expected<site::InstallResult, site::CommandError> install_from_site_task(const site::SiteContext& context,
    const SiteJob& job, const std::atomic<bool>& cancel, const ProgressFn& progress, const Clock& clock = system_clock());

}  // namespace skyloft::install
