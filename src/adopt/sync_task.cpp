#include "adopt/sync_task.h"

#include "log/log.h"
#include "platform/credential_store.h"
#include "platform/memory.h"
#include "site/account_tasks.h"

namespace skyloft::adopt {

namespace {

// Wipes the token where require_token put it: moving it out would leave a short token's
// bytes behind in the moved-from string's own buffer.
struct TokenWiper {
    std::string& token;
    ~TokenWiper() { platform::wipe_secret(token); }
};

// How many library records are written between two returns of freed memory.
constexpr std::size_t RETURN_MEMORY_EVERY = 2000;

json::Value rows_json(const std::vector<layout::AddonRow>& rows)
{
    json::Value out = json::Value::array();
    out.get_ref<json::Value::array_t&>().reserve(rows.size());
    for (const layout::AddonRow& row : rows)
        out.push_back(layout::to_json(row));
    return out;
}

}  // namespace

json::Value SyncResult::to_json() const
{
    return site::sync_result_json(rows_json(installed), library, adopt::to_json(ambiguous), library_problem);
}

std::vector<std::uint8_t> SyncResult::take_json_text()
{
    std::vector<std::uint8_t> out;
    auto append = [&out](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
    // The answer of a large library is tens of megabytes: growing it step by step would copy
    // it again and again and hold two copies at each step. Room for all of it is made at once
    // from the size of the first record of each list, generously (room that is never written
    // costs no memory).
    std::string first_row = installed.empty() ? std::string() : json::to_compact(layout::to_json(installed.front()));
    std::string first_item = library.empty() ? std::string() : site::library_item_json_text(library.front());
    auto room = [](std::size_t first, std::size_t count) { return (first + first / 2 + 64) * count; };
    out.reserve(room(first_row.size(), installed.size()) + room(first_item.size(), library.size()) + 4096);
    append(R"({"installed":[)");
    for (std::size_t i = 0; i < installed.size(); ++i) {
        if (i > 0)
            append(",");
        append(i == 0 ? first_row : json::to_compact(layout::to_json(installed[i])));
    }
    std::vector<layout::AddonRow>().swap(installed);
    append(R"(],"library":[)");
    for (std::size_t i = 0; i < library.size(); ++i) {
        if (i > 0)
            append(",");
        append(i == 0 ? first_item : site::library_item_json_text(library[i]));
        library[i] = site::LibraryItem {};
        // The records written so far are freed; their memory goes back as the answer grows,
        // so that the two are not both held whole.
        if ((i + 1) % RETURN_MEMORY_EVERY == 0)
            platform::return_free_memory();
    }
    std::vector<site::LibraryItem>().swap(library);
    append(R"(],"ambiguous":)");
    append(json::to_compact(adopt::to_json(ambiguous)));
    append(R"(,"libraryProblem":)");
    append(json::to_compact(json::or_null(library_problem)));
    append("}");
    ambiguous.clear();
    library_problem.reset();
    return out;
}

json::Value SyncResult::take_json()
{
    json::Value rows = rows_json(installed);
    std::vector<layout::AddonRow>().swap(installed);
    json::Value answer = site::sync_result_json(std::move(rows), std::move(library), adopt::to_json(ambiguous), library_problem);
    ambiguous.clear();
    library_problem.reset();
    return answer;
}

std::expected<SyncResult, site::CommandError> sync_addons_task(const site::SiteContext& context, std::string_view community,
    std::optional<std::string_view> library, platform::FileSystem& fs)
{
    auto folders = layout::resolve_folders(community, library, fs);
    if (!folders)
        return std::unexpected(site::command_error_other(folders.error()));
    auto required = site::require_token(context);
    if (!required)
        return std::unexpected(std::move(required.error()));
    TokenWiper wiper { *required };

    auto site_library = site::read_site_library(context.config, *required);
    if (!site_library)
        return std::unexpected(std::move(site_library.error()));

    auto adopted = adopt_folders(*folders, site_library->items, fs);
    if (!adopted) {
        write_log(LogLevel::Error, "read folders: " + adopted.error().text());
        return std::unexpected(site::command_error_other(adopted.error().text()));
    }
    write_log(LogLevel::Info, "read folders: done");

    SyncResult result { std::move(adopted->installed), std::move(site_library->items), std::move(adopted->ambiguous),
        std::move(site_library->problem) };
    write_log(LogLevel::Info,
        site::sync_summary_line(result.installed.size(), result.library.size(), result.ambiguous.size(), result.library_problem));
    return result;
}

}  // namespace skyloft::adopt
