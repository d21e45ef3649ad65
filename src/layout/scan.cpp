#include "layout/scan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "layout/folder_names.h"
#include "layout/recovery.h"
#include "layout/registry.h"

namespace skyloft::layout {

namespace {

// Names already listed, exactly: two folders whose names differ only in case are two add-ons
// (only a storage add-on switched on through its link is met twice under the same name).
class SeenNames {
public:
    bool contains(std::string_view name) const { return m_names.contains(std::string(name)); }
    void add(std::string_view name) { m_names.insert(std::string(name)); }

private:
    std::unordered_set<std::string> m_names;
};

// Where a Community entry leads: into the storage folder, elsewhere, or nowhere (a folder).
// Runs on read_packages' threads. The entry is looked up by its listed name, not by the row's,
// which differs from it when it is not valid UTF-8.
void place_community_row(const Folders& folders, const platform::FolderEntry& entry, AddonRow& row, platform::FileSystem& fs)
{
    row.enabled = true;
    // A listed folder is no link: the listing already said what asking again would.
    const bool listed_as_no_link = entry.type && *entry.type != platform::EntryType::Link;
    if (listed_as_no_link || !fs.read_link(folders.community / entry.name))
        return;
    if (links_to_library(folders, entry.name, fs)) {
        row.location = "library";
        return;
    }
    row.location = "external";
    row.linked = true;
    if (auto target = external_link_target(folders, entry.name, fs))
        row.target = text::decode_utf8_lossy(target->string());
}

void add_other_rows(std::vector<AddonRow> packages, const char* location, std::vector<AddonRow>& rows, SeenNames& seen)
{
    for (AddonRow& row : packages) {
        if (seen.contains(row.folder))
            continue;
        row.location = location;
        seen.add(row.folder);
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

// A record's hash for the folder `name`: the one of exactly that name, else (when `folded`) the
// first, in key order, whose name equals it ignoring ASCII case. A record listing many folders
// gets its maps indexed once instead of walked for every row.
class RecordHashes {
public:
    const std::string* find(const TextMap& map, std::string_view name, bool folded)
    {
        if (auto exact = map.find(std::string(name)); exact != map.end())
            return &exact->second;
        if (!folded)
            return nullptr;
        if (map.size() <= SMALL)
            return first_ignoring_case(map, name);
        auto [index, made] = m_indexes.try_emplace(&map);
        if (made) {
            for (const auto& [key, value] : map)
                index->second.try_emplace(text::ascii_lowercase(key), &value);
        }
        auto found = index->second.find(text::ascii_lowercase(name));
        return found == index->second.end() ? nullptr : found->second;
    }

private:
    static constexpr std::size_t SMALL = 8;
    std::unordered_map<const TextMap*, std::unordered_map<std::string, const std::string*>> m_indexes;
};

// Records name folders exactly. Older versions compared names ignoring ASCII case and may have
// recorded a folder spelled otherwise; such a record counts for the folder its name means
// (folder_names.h), and for none when several folders differ from it only in case: it must never
// give one add-on the record of another.
void join_records(const Registry& registry, std::vector<AddonRow>& rows)
{
    FolderNames names;
    for (const AddonRow& row : rows)
        names.add(row.folder);
    // Folder name -> the first record listing it exactly, and the first listing a name of
    // another spelling that means it, as a walk would find them.
    std::unordered_map<std::string, const Entry*> exact;
    std::unordered_map<std::string, const Entry*> meant;
    for (const Entry& entry : registry.entries) {
        for (const std::string& folder : entry.folders) {
            exact.try_emplace(folder, &entry);
            if (const std::string* row = names.find(folder); row && *row != folder)
                meant.try_emplace(*row, &entry);
        }
    }
    RecordHashes hashes;
    for (AddonRow& row : rows) {
        // Without a twin every name of another spelling means this row's folder.
        const bool folded = !names.has_twin(row.folder);
        const Entry* entry = nullptr;
        if (auto found = exact.find(row.folder); found != exact.end())
            entry = found->second;
        else if (auto other = meant.find(row.folder); other != meant.end())
            entry = other->second;
        if (!entry)
            continue;
        row.file_id = entry->file_id;
        row.item_id = entry->item_id;
        row.site_version = entry->version;
        if (const std::string* hash = hashes.find(entry->hashes, row.folder, folded))
            row.recorded_hash = *hash;
        if (const std::string* hash = hashes.find(entry->site_hashes, row.folder, folded))
            row.recorded_site_hash = *hash;
    }
}

void sort_rows(std::vector<AddonRow>& rows)
{
    // The keys and positions are sorted, and each row is moved once into its place, in place:
    // rows are large, a sort moving them around would cost more than all the rest of it, and a
    // second list of them would double what a large collection holds.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index)
        keyed.emplace_back(text::to_lower_full(rows[index].folder), index);
    // std::string compares bytes as unsigned, which is the UTF-8 byte order the rule asks for;
    // equal keys keep their order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Place `at` takes the row from keyed[at].second: each cycle of that permutation is walked
    // once, its first row held aside.
    std::vector<bool> placed(rows.size(), false);
    for (std::size_t start = 0; start < rows.size(); ++start) {
        if (placed[start])
            continue;
        AddonRow held = std::move(rows[start]);
        std::size_t at = start;
        for (std::size_t from = keyed[at].second; from != start; from = keyed[at].second) {
            rows[at] = std::move(rows[from]);
            placed[at] = true;
            at = from;
        }
        rows[at] = std::move(held);
        placed[at] = true;
    }
}

}  // namespace

Result<std::vector<AddonRow>> scan_folders(const Folders& folders, platform::FileSystem& fs, PackageDetail detail)
{
    // Operations cut short are settled first, so the rows show every add-on in its place.
    if (is_directory(folders.community, fs))
        recover_folder_set(folders, fs);
    // The Community folder's rows become the list itself, with room made at once for the rest:
    // a large collection's rows are never held twice.
    std::vector<AddonRow> rows = TRY(read_packages(folders.community, fs, detail,
        [&](const platform::FolderEntry& entry, AddonRow& row) { place_community_row(folders, entry, row, fs); }));
    std::vector<AddonRow> parked;
    auto disabled = disabled_folder(folders, fs);
    // A link or a file where the records and the switched-off add-ons belong is not an empty
    // list: without them every row would be shown wrong, so the scan says where it is instead.
    if (!disabled && disabled.error().kind == ErrorKind::Refused)
        return std::unexpected(std::move(disabled).error());
    if (disabled)
        parked = read_packages(*disabled, fs, detail).value_or(std::vector<AddonRow> {});
    std::vector<AddonRow> stored;
    if (folders.library)
        stored = read_packages(*folders.library, fs, detail).value_or(std::vector<AddonRow> {});
    Registry registry = load_registry(folders, fs);
    rows.reserve(rows.size() + parked.size() + stored.size() + registry.links.size());

    SeenNames seen;
    for (const AddonRow& row : rows)
        seen.add(row.folder);
    add_other_rows(std::move(parked), "parked", rows, seen);
    add_other_rows(std::move(stored), "library", rows, seen);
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
