#include "site/account_tasks.h"

#include <algorithm>
#include <future>
#include <memory>
#include <system_error>
#include <type_traits>

#include "log/log.h"
#include "site/request.h"

namespace skyloft::site {

namespace {

void log_outcome(const std::string& description, const SiteError* error)
{
    if (error)
        write_log(LogLevel::Error, description + ": " + error->text());
    else
        write_log(LogLevel::Info, description + ": done");
}

// The user's token in a string that is wiped when the body ends.
struct TokenHolder {
    std::string token;
    ~TokenHolder() { platform::wipe_secret(token); }
};

// Makes the add-on answer look like a library entry: the id from the request, the current
// version as the latest one, no downloaded version and no update flag.
void reshape_addon_answer(json::Value& value, std::uint64_t id)
{
    if (!value.is_object())
        return;
    value["file_id"] = id;
    const json::Value* latest = json::find(value, "latest_version");
    if (!(latest && latest->is_string())) {
        if (const json::Value* version = json::find(value, "version"))
            value["latest_version"] = *version;
    }
    value.erase("version");
    value.erase("update_available");
}

std::string page_url(const SiteConfig& config, std::uint32_t page)
{
    return config.api_base() + "/user/downloads?page=" + std::to_string(page) + "&per_page=" + std::to_string(LIBRARY_PAGE_SIZE);
}

// One page's answer read as request_record reads it.
std::expected<DownloadsPage, SiteError> read_page(std::expected<std::string, SiteError> body, const AddressPrefixes& prefixes)
{
    // Errors built in place, as request_record builds them (see there).
    if (!body)
        return std::expected<DownloadsPage, SiteError>(std::unexpect, std::move(body.error()));
    auto read = read_downloads_page(*body, prefixes);
    if (!read)
        return std::expected<DownloadsPage, SiteError>(std::unexpect, SiteError { Unexpected { "Failed to read JSON: " + read.error().text } });
    return std::move(*read);
}

// Whether the reading goes on after this page: it had add-ons and a meta announcing more
// pages, within the cap.
bool continues(const DownloadsPage& page, std::uint32_t number)
{
    return !page.downloads.empty() && page.meta && number < page.meta->total_pages && number + 1 <= LIBRARY_MAX_PAGES;
}

std::shared_future<std::optional<std::uint32_t>> ready(std::optional<std::uint32_t> value)
{
    std::promise<std::optional<std::uint32_t>> promise;
    promise.set_value(value);
    return promise.get_future().share();
}

// One page asked for and read, and the next page, when it was asked for meanwhile (held by
// pointer: a future of the type being declared cannot be a member of it).
struct PageFetch {
    std::expected<DownloadsPage, SiteError> read;
    std::unique_ptr<std::future<PageFetch>> next;
};

// Asks for the pages and reads them, each on a thread of its own, while the pages before are
// used. The page after n is asked for as soon as n's answer came, when page n - 1 went on and
// announced it (page n - 1 is read meanwhile, on its own thread): the same requests, in the
// same order and one at a time, as when page n + 1 is asked for while page n is read. Reading a
// page then runs beside the next page's request and beside the use of the page before.
struct PageReader {
    const SiteConfig& config;
    const std::string& token;
    const AddressPrefixes& prefixes;

    // `announced`: the page count page n - 1 announced when it goes on, else none.
    PageFetch fetch(std::uint32_t page, std::shared_future<std::optional<std::uint32_t>> announced) const
    {
        auto body = send_request(config, Method::Get, page_url(config, page), token);
        std::promise<std::optional<std::uint32_t>> mine;
        PageFetch out;
        const std::optional<std::uint32_t> before = announced.get();
        if (body && before && page < *before && page + 1 <= LIBRARY_MAX_PAGES) {
            try {
                out.next = std::make_unique<std::future<PageFetch>>(
                    std::async(std::launch::async, &PageReader::fetch, this, page + 1, mine.get_future().share()));
            } catch (const std::system_error&) {
                // No thread to spare: the next page is asked for in turn.
            }
        }
        out.read = read_page(std::move(body), prefixes);
        mine.set_value(out.read && continues(*out.read, page) ? std::optional(out.read->meta->total_pages) : std::nullopt);
        return out;
    }
};

}  // namespace

std::expected<User, CommandError> sign_in_task(const SiteContext& context, const std::string& token)
{
    auto user = get_me(context.config, token);
    log_outcome("sign in", user ? nullptr : &user.error());
    if (!user)
        return std::unexpected(command_error_from_site(user.error()));
    if (!context.credentials)
        return std::unexpected(command_error_other("The sign-in could not be stored: no credential store"));
    auto stored = store_token(*context.credentials, token);
    if (!stored)
        return std::unexpected(command_error_other("The sign-in could not be stored: " + stored.error().text));
    return std::move(*user);
}

std::expected<User, CommandError> current_user_task(const SiteContext& context)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto user = get_me(context.config, holder.token);
    if (!user)
        return std::unexpected(command_error_from_site(user.error()));
    return std::move(*user);
}

std::expected<AddonDetails, CommandError> fetch_addon_task(const SiteContext& context, std::uint64_t id)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto prefixes = address_prefixes(context.config);
    std::function<Result<AddonAnswer>(std::string_view)> reader = [&prefixes](std::string_view body) {
        return read_addon_answer(body, prefixes);
    };
    auto answer = request_record<AddonAnswer>(context.config, Method::Get, context.config.api_base() + "/addon/" + std::to_string(id), holder.token, {}, reader);
    if (!answer)
        return std::unexpected(command_error_from_site(answer.error()));
    if (answer->is_payware && answer->author)
        answer->author->donation.clear();
    return addon_details_of(std::move(*answer));
}

std::expected<LibraryItem, CommandError> fetch_install_info_task(const SiteContext& context, std::uint64_t id)
{
    TokenHolder holder { TRY(require_token(context)) };
    std::string description = "install link for add-on " + std::to_string(id);
    auto value = get_json(context.config, context.config.api_base() + "/addon/" + std::to_string(id), holder.token);
    if (!value) {
        log_outcome(description, &value.error());
        return std::unexpected(command_error_from_site(value.error()));
    }
    reshape_addon_answer(*value, id);
    auto item = read_library_item(*value, address_prefixes(context.config));
    if (!item) {
        SiteError error { Unexpected { "the add-on's details could not be read: " + item.error().text } };
        log_outcome(description, &error);
        return std::unexpected(command_error_from_site(error));
    }
    apply_payware_rule(*item);
    log_outcome(description, nullptr);
    return std::move(*item);
}

std::expected<std::optional<std::string>, CommandError> skip_update_task(const SiteContext& context, std::uint64_t file_id)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto version = post_file_id(context.config, context.config.api_base() + "/user/downloads-skip-update", holder.token, file_id);
    log_outcome("skip update of " + std::to_string(file_id), version ? nullptr : &version.error());
    if (!version)
        return std::unexpected(command_error_from_site(version.error()));
    return std::move(*version);
}

std::expected<void, CommandError> remove_download_task(const SiteContext& context, std::uint64_t file_id)
{
    TokenHolder holder { TRY(require_token(context)) };
    auto removed = post_file_id(context.config, context.config.api_base() + "/user/downloads-remove", holder.token, file_id);
    bool failed = !removed && !removed.error().is<NotFound>();
    log_outcome("remove " + std::to_string(file_id) + " from the library", failed ? &removed.error() : nullptr);
    if (failed)
        return std::unexpected(command_error_from_site(removed.error()));
    return {};
}

std::expected<std::optional<std::string>, CommandError> read_site_library(const SiteConfig& config, const std::string& token, LibrarySink& sink)
{
    const auto prefixes = address_prefixes(config);
    PageReader reader { config, token, prefixes };
    std::unique_ptr<std::future<PageFetch>> ahead;
    std::optional<std::uint32_t> announced;  // by the page before, when it goes on
    for (std::uint32_t page = 1;; ++page) {
        PageFetch fetch = ahead ? ahead->get() : reader.fetch(page, ready(announced));
        ahead = std::move(fetch.next);
        auto& read = fetch.read;
        if (!read) {
            sink.drop();
            if (read.error().is<Unauthorized>())
                return std::unexpected(command_error_from_site(read.error()));
            return read.error().text();
        }
        bool had_items = !read->downloads.empty();
        auto meta = read->meta;
        if (page == 1 && meta && had_items) {
            const std::size_t pages = std::min<std::size_t>(meta->total_pages, LIBRARY_MAX_PAGES);
            sink.expect(std::max<std::size_t>(pages, 1) * read->downloads.size());
        }
        for (auto& item : read->downloads) {
            apply_payware_rule(item);
            sink.add(std::move(item));
        }
        if (!continues(*read, page))
            return std::nullopt;
        announced = meta->total_pages;
    }
}

std::expected<SiteLibrary, CommandError> read_site_library(const SiteConfig& config, const std::string& token)
{
    class ListSink : public LibrarySink {
    public:
        explicit ListSink(std::vector<LibraryItem>& items)
            : m_items(items)
        {
        }
        // Room for every page announced (within the cap) at once: growing would move every
        // item read so far each time, and hold the old and new storage together.
        void expect(std::size_t items) override { m_items.reserve(items); }
        void add(LibraryItem&& item) override { m_items.push_back(std::move(item)); }
        void drop() override { m_items.clear(); }

    private:
        std::vector<LibraryItem>& m_items;
    };
    SiteLibrary library;
    ListSink sink(library.items);
    library.problem = TRY(read_site_library(config, token, sink));
    return library;
}

std::string sync_summary_line(std::size_t installed, std::size_t library, std::size_t ambiguous, const std::optional<std::string>& library_problem)
{
    std::string line = "sync: " + std::to_string(installed) + " packages on disk, " + std::to_string(library) + " add-ons in the library, "
        + std::to_string(ambiguous) + " to ask about";
    if (library_problem)
        line += "; library not loaded: " + *library_problem;
    return line;
}

}  // namespace skyloft::site
