#include "adopt/sync_task.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "common/parallel.h"
#include "layout/package.h"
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

// Resized, then copied: GCC 12 takes vector::insert of a range into an empty vector for an
// overflow (-Wstringop-overflow).
void append(std::vector<std::uint8_t>& out, std::string_view text)
{
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes each add-on into the answer as its page is read and keeps only what adoption needs.
class AnswerSink : public site::LibrarySink {
public:
    explicit AnswerSink(SyncResult& result, std::vector<site::FilePackages>& packages)
        : m_result(result)
        , m_packages(packages)
    {
    }

    void expect(std::size_t items) override
    {
        m_packages.reserve(items);
        m_expected = items;
    }

    void add(site::LibraryItem&& item) override
    {
        std::string text = site::library_item_json_text(item);
        if (m_result.library_size == 0) {
            // The answer of a large library is tens of megabytes: growing it would hold the old
            // and the new copy at once. Room for all of it, the folders' rows written after the
            // library included, is made at once from the size of the first add-on, generously:
            // room that is never written costs no memory.
            m_result.answer.reserve((2 * text.size() + 512) * std::max<std::size_t>(m_expected, 1));
            platform::prefer_huge_pages(m_result.answer.data(), m_result.answer.capacity());
        } else {
            append(m_result.answer, ",");
        }
        append(m_result.answer, text);
        ++m_result.library_size;
        m_packages.push_back(site::packages_of(std::move(item)));
    }

    void drop() override
    {
        std::vector<std::uint8_t>().swap(m_result.answer);
        m_result.library_size = 0;
        std::vector<site::FilePackages>().swap(m_packages);
    }

private:
    SyncResult& m_result;
    std::vector<site::FilePackages>& m_packages;
    std::size_t m_expected = 0;
};

// Reads the packages of the Community and storage folders while the site's pages arrive. The
// local disk keeps what a read takes from unchanged packages (layout/package.h), so the scan of
// the adoption, made once the library is read, then only looks at the files' stamps; the
// reading of thousands of small files is hidden behind the network. Nothing is decided on what
// is read here. Other file systems keep nothing: nothing is read ahead on them.
void read_packages_in(const std::filesystem::path& root, platform::FileSystem& fs)
{
    auto names = fs.list_folder(root);
    if (!names)
        return;
    // Each row is dropped as soon as it is read: the pages are being held meanwhile.
    for_each_index(names->size(), layout::lookup_threads(fs),
        [&](std::size_t index) { (void)layout::read_package(root / (*names)[index], (*names)[index], fs); });
}

std::future<void> read_packages_ahead(const layout::Folders& folders, platform::FileSystem& fs)
{
    if (&fs != &platform::local_file_system())
        return {};
    try {
        return std::async(std::launch::async, [folders, &fs] {
            read_packages_in(folders.community, fs);
            if (folders.library)
                read_packages_in(*folders.library, fs);
        });
    } catch (const std::system_error&) {
        return {};  // no thread to spare: the scan reads everything itself
    }
}

}  // namespace

json::Value SyncResult::to_json() const
{
    SyncResult copy = *this;
    std::vector<std::uint8_t> text = copy.take_json_text();
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    return parsed ? std::move(*parsed) : json::Value();
}

std::vector<std::uint8_t> SyncResult::take_json_text()
{
    // The rows are written after the library's text, into the room reserved for them, and then
    // rotated in front of it: the answer is built in place, never held twice.
    std::vector<std::uint8_t> out = std::move(answer);
    answer.clear();
    const std::size_t library_end = out.size();
    append(out, R"({"installed":[)");
    for (std::size_t i = 0; i < installed.size(); ++i) {
        if (i > 0)
            append(out, ",");
        append(out, layout::addon_row_json_text(installed[i]));
    }
    std::vector<layout::AddonRow>().swap(installed);
    append(out, R"(],"library":[)");
    std::rotate(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(library_end), out.end());
    append(out, R"(],"ambiguous":)");
    append(out, json::to_compact(adopt::to_json(ambiguous)));
    append(out, R"(,"libraryProblem":)");
    append(out, json::to_compact(json::or_null(library_problem)));
    append(out, "}");
    library_size = 0;
    ambiguous.clear();
    library_problem.reset();
    return out;
}

std::expected<SyncResult, site::CommandError> sync_addons_task(const site::SiteContext& context, std::string_view community,
    std::optional<std::string_view> library, platform::FileSystem& fs)
{
    auto folders = layout::resolve_folders(community, library, fs);
    if (!folders)
        return std::unexpected(site::command_error_other(folders.error().text));
    // Not TRY: the token must stay where it was read, the one place the wiper clears.
    auto required = site::require_token(context);
    if (!required)
        return std::unexpected(std::move(required.error()));
    TokenWiper wiper { *required };

    SyncResult result;
    std::vector<site::FilePackages> packages;
    AnswerSink sink(result, packages);
    std::future<void> read_ahead = read_packages_ahead(*folders, fs);
    auto problem = site::read_site_library(context.config, *required, sink);
    if (read_ahead.valid())
        read_ahead.wait();
    result.library_problem = TRY(std::move(problem));

    auto adopted = adopt_folders(*folders, std::move(packages), fs);
    if (!adopted) {
        write_log(LogLevel::Error, "read folders: " + adopted.error().text);
        return std::unexpected(site::command_error_other(adopted.error().text));
    }
    write_log(LogLevel::Info, "read folders: done");

    result.installed = std::move(adopted->installed);
    result.ambiguous = std::move(adopted->ambiguous);
    write_log(LogLevel::Info,
        site::sync_summary_line(result.installed.size(), result.library_size, result.ambiguous.size(), result.library_problem));
    return result;
}

}  // namespace skyloft::adopt
