#include "layout/scan.h"

#include <algorithm>
#include <unordered_set>

#include "common/text.h"
#include "layout/recovery.h"
#include "layout/registry.h"

namespace skyloft::layout {

namespace {

// Names already listed, folded to ASCII lower case: equal_ignoring_ascii_case is exactly
// equality of these folded forms, so a set replaces a quadratic search.
class SeenNames {
public:
    bool contains(std::string_view name) const { return m_names.contains(fold(name)); }
    void add(std::string_view name) { m_names.insert(fold(name)); }

private:
    static std::string fold(std::string_view name)
    {
        std::string folded(name);
        for (char& c : folded)
            c = text::ascii_lower(c);
        return folded;
    }
    std::unordered_set<std::string> m_names;
};

void add_community_rows(const Folders& folders, std::vector<std::pair<std::string, AddonRow>> packages, std::vector<AddonRow>& rows,
    SeenNames& seen, platform::FileSystem& fs)
{
    for (auto& [name, row] : packages) {
        std::filesystem::path entry = folders.community / name;
        if (fs.read_link(entry)) {
            if (links_to_library(folders, name, fs)) {
                row.location = "library";
            } else {
                row.location = "external";
                row.linked = true;
                if (auto target = external_link_target(folders, name, fs))
                    row.target = text::decode_utf8_lossy(target->string());
            }
        }
        row.enabled = true;
        seen.add(row.folder);
        rows.push_back(std::move(row));
    }
}

void add_other_rows(std::vector<std::pair<std::string, AddonRow>> packages, const char* location, std::vector<AddonRow>& rows, SeenNames& seen)
{
    for (auto& [name, row] : packages) {
        if (seen.contains(name))
            continue;
        row.location = location;
        seen.add(name);
        rows.push_back(std::move(row));
    }
}

const std::string* first_ignoring_case(const TextMap& map, std::string_view name)
{
    for (const auto& [key, value] : map) {
        if (text::equal_ignoring_ascii_case(key, name))
            return &value;
    }
    return nullptr;
}

void join_records(const Registry& registry, std::vector<AddonRow>& rows)
{
    for (AddonRow& row : rows) {
        for (const Entry& entry : registry.entries) {
            bool lists = std::any_of(entry.folders.begin(), entry.folders.end(),
                [&](const std::string& folder) { return text::equal_ignoring_ascii_case(folder, row.folder); });
            if (!lists)
                continue;
            row.file_id = entry.file_id;
            row.item_id = entry.item_id;
            row.site_version = entry.version;
            if (const std::string* hash = first_ignoring_case(entry.hashes, row.folder))
                row.recorded_hash = *hash;
            if (const std::string* hash = first_ignoring_case(entry.site_hashes, row.folder))
                row.recorded_site_hash = *hash;
            break;
        }
    }
}

void sort_rows(std::vector<AddonRow>& rows)
{
    std::vector<std::pair<std::string, AddonRow>> keyed;
    keyed.reserve(rows.size());
    for (AddonRow& row : rows)
        keyed.emplace_back(text::to_lower_full(row.folder), std::move(row));
    // std::string compares bytes as unsigned, which is the UTF-8 byte order the rule asks for.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [key, row] : keyed)
        rows.push_back(std::move(row));
}

}  // namespace

std::expected<std::vector<AddonRow>, FsError> scan_folders(const Folders& folders, platform::FileSystem& fs, PackageDetail detail)
{
    // Operations cut short are settled first, so the rows show every add-on in its place.
    if (is_directory(folders.community, fs))
        recover_folder_set(folders, fs);
    auto community = read_packages(folders.community, fs, detail);
    if (!community)
        return std::unexpected(community.error());
    std::vector<AddonRow> rows;
    SeenNames seen;
    add_community_rows(folders, std::move(*community), rows, seen, fs);

    if (auto disabled = disabled_folder(folders, fs)) {
        if (auto parked = read_packages(*disabled, fs, detail))
            add_other_rows(std::move(*parked), "parked", rows, seen);
    }
    if (folders.library) {
        if (auto stored = read_packages(*folders.library, fs, detail))
            add_other_rows(std::move(*stored), "library", rows, seen);
    }
    Registry registry = load_registry(folders, fs);
    for (const auto& [name, target] : registry.links) {
        if (seen.contains(name))
            continue;
        auto row = read_package(std::filesystem::path(target), name, fs, detail);
        if (!row)
            continue;
        row->location = "external";
        row->target = target;
        seen.add(name);
        rows.push_back(std::move(*row));
    }
    if (!registry.entries.empty())
        join_records(registry, rows);
    sort_rows(rows);
    return rows;
}

}  // namespace skyloft::layout
