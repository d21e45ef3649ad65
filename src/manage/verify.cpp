#include "manage/verify.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/parallel.h"
#include "layout/folders.h"
#include "layout/layout_file.h"
#include "layout/package.h"

namespace skyloft::manage {

namespace {

constexpr std::size_t MAX_EXAMPLES = 5;

// A listed path must stay inside the package: no root, no drive or volume prefix, no "..".
// Both separators count, since the files are written on Windows.
bool stays_inside(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (component == "..")
            return false;
        if (start == 0 && component.size() >= 2 && component[1] == ':' && std::isalpha(static_cast<unsigned char>(component[0])))
            return false;
        start = end + 1;
    }
    return true;
}

std::string with_forward_slashes(std::string_view listed)
{
    std::string relative(listed);
    for (char& c : relative) {
        if (c == '\\')
            c = '/';
    }
    return relative;
}

std::optional<VerifyRow> verify_row(const layout::Folders& folders, const layout::AddonRow& row, platform::FileSystem& fs)
{
    std::optional<std::filesystem::path> package = layout::addon_dir(folders, row.folder, fs);
    if (!package && row.target)
        package = std::filesystem::path(*row.target);
    if (!package)
        return std::nullopt;
    return verify_package(*package, row.folder, fs);
}

}  // namespace

json::Value to_json(const VerifyRow& row)
{
    json::Value object = json::Value::object();
    object["folder"] = row.folder;
    object["layout"] = row.layout;
    object["files"] = row.files;
    object["missing"] = row.missing;
    object["wrongSize"] = row.wrong_size;
    object["examples"] = row.examples;
    return object;
}

namespace {

// Listed files are checked a batch at a time as the layout is read, so that a layout of any
// size needs room for one batch only; a batch is large enough for status_below to look up the
// files of one folder from that folder.
constexpr std::size_t CHECK_BATCH = 4096;

class LayoutCheck {
public:
    LayoutCheck(const std::filesystem::path& package, VerifyRow& row, platform::FileSystem& fs)
        : m_package(package)
        , m_row(row)
        , m_fs(fs)
    {
    }

    void add(layout::LayoutFile&& file)
    {
        if (!file.path)
            return;
        m_batch.push_back(std::move(file));
        if (m_batch.size() >= CHECK_BATCH)
            check();
    }

    // Forgets everything counted so far.
    void restart()
    {
        m_batch.clear();
        m_row.files = m_row.missing = m_row.wrong_size = 0;
        m_row.examples.clear();
    }

    void check()
    {
        // Paths that stay inside the package are looked up in one call; the others are missing
        // without any file access.
        std::vector<std::string> inside;
        for (const layout::LayoutFile& file : m_batch) {
            if (stays_inside(*file.path))
                inside.push_back(with_forward_slashes(*file.path));
        }
        std::vector<std::optional<platform::Metadata>> found = m_fs.status_below(m_package, inside);
        std::size_t next_inside = 0;
        for (const layout::LayoutFile& file : m_batch) {
            ++m_row.files;
            const std::string& listed = *file.path;
            std::optional<platform::Metadata> metadata;
            if (stays_inside(listed)) {
                metadata = found[next_inside++];
                if (metadata && metadata->type != platform::EntryType::File)
                    metadata.reset();
            }
            bool counted = false;
            if (!metadata) {
                ++m_row.missing;
                counted = true;
            } else if (file.size && *file.size != metadata->size) {
                ++m_row.wrong_size;
                counted = true;
            }
            if (counted && m_row.examples.size() < MAX_EXAMPLES)
                m_row.examples.push_back(listed);
        }
        m_batch.clear();
    }

private:
    const std::filesystem::path& m_package;
    VerifyRow& m_row;
    platform::FileSystem& m_fs;
    std::vector<layout::LayoutFile> m_batch;
};

}  // namespace

VerifyRow verify_package(const std::filesystem::path& package, std::string folder, platform::FileSystem& fs)
{
    VerifyRow row;
    row.folder = std::move(folder);
    LayoutCheck check(package, row, fs);
    layout::LayoutFileWants wants;
    wants.hash = false;
    wants.content = layout::LayoutDetail::Full;
    wants.each_file = [&](layout::LayoutFile&& file) { check.add(std::move(file)); };
    wants.restart = [&] { check.restart(); };
    auto read = layout::read_layout_file(package / "layout.json", fs, wants);
    if (!read) {
        check.restart();
        row.layout = "missing";
        return row;
    }
    if (!*read->content) {
        check.restart();
        row.layout = "unreadable";
        return row;
    }
    check.check();
    return row;
}

Result<std::vector<VerifyRow>> verify_layouts(const layout::Folders& folders, const ProgressFn& progress, platform::FileSystem& fs)
{
    // Only where each package is matters here; its layout is read below, once.
    auto rows = TRY(layout::scan_folders(folders, fs, layout::PackageDetail::Location));
    // Each row is checked into its own slot, so the results keep the scan's order whichever
    // thread checked them. Progress counts rows as they finish, one report at a time.
    std::vector<std::optional<VerifyRow>> checked(rows.size());
    const std::uint64_t total = rows.size();
    std::uint64_t done = 0;
    std::mutex progress_mutex;
    for_each_index(rows.size(), layout::lookup_threads(fs), [&](std::size_t i) {
        checked[i] = verify_row(folders, rows[i], fs);
        if (!progress)
            return;
        std::lock_guard lock(progress_mutex);
        progress(++done, total);
    });
    std::vector<VerifyRow> results;
    results.reserve(checked.size());
    for (std::optional<VerifyRow>& row : checked) {
        if (row)
            results.push_back(std::move(*row));
    }
    return results;
}

}  // namespace skyloft::manage
