#pragma once

// The blocking bodies of the account and library commands. Each runs on a worker thread of
// the command surface, is called once per command, keeps no state and answers its result or a
// CommandError. Those that need the stored token call require_token first and return its
// failure unchanged, before any request and without a log line.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "site/answers.h"
#include "site/command_error.h"
#include "site/config.h"
#include "site/records.h"

namespace skyloft::site {

// Asks the site for the account of this token and, once the site accepted it, stores the
// token exactly as given. Logs "sign in: done" or "sign in: {error}". A token the store refuses
// gives kind "other", "The sign-in could not be stored: {store's text}".
[[nodiscard]] std::expected<User, CommandError> sign_in_task(const SiteContext& context, const std::string& token);

// The account of the stored token. No log line.
[[nodiscard]] std::expected<User, CommandError> current_user_task(const SiteContext& context);

// The add-on's details with its changelog (payware rule applied). No log line.
[[nodiscard]] std::expected<AddonDetails, CommandError> fetch_addon_task(const SiteContext& context, std::uint64_t id);

// The add-on answer reshaped into a LibraryItem carrying the current version as its latest
// version, no downloaded version and no update flag (payware rule applied). Logs
// "install link for add-on {id}: done" or ": {error}".
[[nodiscard]] std::expected<LibraryItem, CommandError> fetch_install_info_task(const SiteContext& context, std::uint64_t id);

// Tells the site to skip the current update of a library file: the version the site answers,
// if any. Logs "skip update of {id}: done" or ": {error}".
[[nodiscard]] std::expected<std::optional<std::string>, CommandError> skip_update_task(const SiteContext& context, std::uint64_t file_id);

// Removes a file from the user's site library; the site not knowing it counts as done. Logs
// "remove {id} from the library: done" or ": {error}".
[[nodiscard]] std::expected<void, CommandError> remove_download_task(const SiteContext& context, std::uint64_t file_id);

// The user's site library as a sync reads it.
struct SiteLibrary {
    std::vector<LibraryItem> items;      // in the site's order, payware rule applied
    std::optional<std::string> problem;  // the text of the error that stopped the reading
};

inline constexpr std::uint32_t LIBRARY_PAGE_SIZE = 200;
inline constexpr std::uint32_t LIBRARY_MAX_PAGES = 100;

// Reads "/user/downloads" page by page (200 a page) while a page had add-ons and its meta
// announces more pages, at most 100 pages. Any site error but Unauthorized drops what was read
// and becomes the problem; Unauthorized fails with kind "unauthorized". Logs nothing. While a
// page is read, the next one is already asked for when the page before announced it; its
// answer is dropped when the page read stops the reading. Pages are read on threads of their
// own while the pages before are used; the sink is called on the caller's thread.
[[nodiscard]] std::expected<SiteLibrary, CommandError> read_site_library(const SiteConfig& config, const std::string& token);

// Where a reading of the site library puts its add-ons, for a reader that keeps them in a form
// of its own: in the site's order, payware rule applied.
class LibrarySink {
public:
    virtual ~LibrarySink() = default;
    // Before the first add-on: about how many the first page announced.
    virtual void expect(std::size_t items) = 0;
    virtual void add(LibraryItem&& item) = 0;
    // The reading stopped on an error: every add-on added so far is to be forgotten.
    virtual void drop() = 0;
};

// The same reading into `sink`: the problem that stopped it (after drop()) or none.
[[nodiscard]] std::expected<std::optional<std::string>, CommandError> read_site_library(const SiteConfig& config, const std::string& token,
    LibrarySink& sink);

// "sync: {} packages on disk, {} add-ons in the library, {} to ask about{}" with
// "; library not loaded: {problem}" at the end when there is a problem.
[[nodiscard]] std::string sync_summary_line(std::size_t installed, std::size_t library, std::size_t ambiguous, const std::optional<std::string>& library_problem);

}  // namespace skyloft::site
