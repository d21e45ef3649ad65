#include "adopt/adopt.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "layout/recovery.h"
#include "layout/registry.h"
#include "layout/scan.h"
#include "platform/memory.h"

namespace skyloft::adopt {

namespace {

using layout::AddonRow;
using layout::Entry;
using layout::Registry;
using layout::TextMap;
using site::FilePackages;
using site::ItemPackages;
using site::Package;

// Comparing ASCII-lowered texts is the same as comparing ignoring ASCII case (lowering keeps
// the byte length), and lets the lookups below be hash maps instead of walks over every row
// or every package: a large library times many folders would otherwise be quadratic.
std::string lowered(std::string_view text)
{
    return text::ascii_lowercase(text);
}

// Lowered folder name -> the first row of that name.
using RowIndex = std::unordered_map<std::string, const AddonRow*>;

RowIndex index_rows(const std::vector<AddonRow>& rows)
{
    RowIndex index;
    index.reserve(rows.size());
    for (const AddonRow& row : rows)
        index.try_emplace(lowered(row.folder), &row);
    return index;
}

struct Refresh {
    Entry seen;  // the record as the scan found it
    std::string version;
    TextMap hashes;
};

const ItemPackages* find_site_item(const std::unordered_map<std::uint64_t, const FilePackages*>& files, const Entry& entry)
{
    auto file = files.find(entry.file_id);
    if (file == files.end())
        return nullptr;
    for (const ItemPackages& item : file->second->items) {
        if (item.item_id == entry.item_id)
            return &item;
    }
    return nullptr;
}

// The folders' current layout hashes when they are exactly the site item's packages.
std::optional<TextMap> current_hashes(const Entry& entry, const ItemPackages& item, const RowIndex& rows)
{
    if (!item.latest_version || item.packages.empty())
        return std::nullopt;
    if (std::ranges::any_of(item.packages, [](const Package& package) { return !package.layout_hash; }))
        return std::nullopt;
    TextMap current;
    for (const std::string& folder : entry.folders) {
        auto row = rows.find(lowered(folder));
        if (row == rows.end() || !row->second->layout_hash)
            break;
        current.emplace(folder, *row->second->layout_hash);
    }
    if (current.size() != entry.folders.size() || current.size() != item.packages.size())
        return std::nullopt;
    for (const Package& package : item.packages) {
        bool matched = std::ranges::any_of(current, [&](const auto& element) {
            return text::equal_ignoring_ascii_case(package.folder, element.first)
                && text::equal_ignoring_ascii_case(*package.layout_hash, element.second);
        });
        if (!matched)
            return std::nullopt;
    }
    return current;
}

std::vector<Refresh> plan_refreshes(const Registry& registry, const std::vector<FilePackages>& library, const RowIndex& rows)
{
    std::vector<Refresh> refreshes;
    if (library.empty())
        return refreshes;
    std::unordered_map<std::uint64_t, const FilePackages*> files;
    for (const FilePackages& file : library)
        files.try_emplace(file.file_id, &file);
    for (const Entry& entry : registry.entries) {
        const ItemPackages* item = find_site_item(files, entry);
        if (!item)
            continue;
        auto current = current_hashes(entry, *item, rows);
        if (!current)
            continue;
        if (entry.version == *item->latest_version && entry.hashes == *current)
            continue;
        refreshes.push_back(Refresh { entry, *item->latest_version, std::move(*current) });
    }
    return refreshes;
}

// The registry's entries indexed by lowered folder name and by file and item, so that many
// records can be made in one pass: layout::record_install on its own walks every entry, and
// calling it once per folder of a large library would be quadratic. `record` has exactly
// record_install's effect (and sets the site hashes); entries it drops are only marked until
// `finish` removes them, which keeps the order record_install would leave (survivors in order,
// new entries appended).
class Recorder {
public:
    explicit Recorder(Registry& registry)
        : m_registry(registry)
        , m_alive(registry.entries.size(), true)
    {
        for (std::size_t index = 0; index < registry.entries.size(); ++index)
            add_to_index(index);
    }

    // Whether an entry still lists the folder (ASCII case ignored).
    bool recorded(std::string_view folder) const
    {
        auto found = m_by_name.find(lowered(folder));
        if (found == m_by_name.end())
            return false;
        return std::ranges::any_of(found->second, [&](std::size_t index) { return m_alive[index]; });
    }

    // The live entries of a file and item, in registry order.
    std::vector<std::size_t> entries_of(FileRef file) const
    {
        std::vector<std::size_t> out;
        if (auto found = m_by_file.find(file); found != m_by_file.end()) {
            for (std::size_t index : found->second) {
                if (m_alive[index])
                    out.push_back(index);
            }
        }
        return out;
    }

    const Entry& entry(std::size_t index) const { return m_registry.entries[index]; }

    void record(FileRef file, std::string version, const std::vector<std::string>& folders, TextMap hashes, TextMap site_hashes,
        const Clock& clock)
    {
        std::vector<Entry>& entries = m_registry.entries;
        std::unordered_set<std::string> names;
        std::set<std::size_t> touched;
        for (const std::string& folder : folders) {
            auto name = names.insert(lowered(folder)).first;
            auto found = m_by_name.find(*name);
            if (found == m_by_name.end())
                continue;
            for (std::size_t index : found->second) {
                if (m_alive[index])
                    touched.insert(index);
            }
            m_by_name.erase(found);
        }
        for (std::size_t index : touched) {
            std::erase_if(entries[index].folders, [&](const std::string& name) { return names.contains(lowered(name)); });
            m_alive[index] = !entries[index].folders.empty();
        }
        if (!m_swept) {
            // record_install drops every entry left without folders, also one that had none.
            for (std::size_t index = 0; index < entries.size(); ++index)
                m_alive[index] = m_alive[index] && !entries[index].folders.empty();
            m_swept = true;
        }
        for (std::size_t index : entries_of(file))
            m_alive[index] = false;
        entries.push_back(Entry { file.file_id, file.item_id, std::move(version), folders, std::move(hashes), std::move(site_hashes),
            seconds_since_epoch(clock.system_now()) });
        m_alive.push_back(true);
        add_to_index(entries.size() - 1);
    }

    void finish()
    {
        std::vector<Entry> kept;
        kept.reserve(m_registry.entries.size());
        for (std::size_t index = 0; index < m_registry.entries.size(); ++index) {
            if (m_alive[index])
                kept.push_back(std::move(m_registry.entries[index]));
        }
        m_registry.entries = std::move(kept);
    }

private:
    void add_to_index(std::size_t index)
    {
        const Entry& entry = m_registry.entries[index];
        for (const std::string& folder : entry.folders) {
            std::vector<std::size_t>& listed = m_by_name[lowered(folder)];
            if (listed.empty() || listed.back() != index)
                listed.push_back(index);
        }
        m_by_file[FileRef { entry.file_id, entry.item_id }].push_back(index);
    }

    Registry& m_registry;
    std::vector<bool> m_alive;
    bool m_swept = false;
    // Lowered folder name -> the entries that list it, dropped ones included.
    std::unordered_map<std::string, std::vector<std::size_t>> m_by_name;
    std::map<FileRef, std::vector<std::size_t>> m_by_file;
};

// Whether the folder is still on disk with the layout hash the scan saw (none: any hash).
bool still_as_seen(const layout::Folders& folders, const std::string& folder, const std::optional<std::string>& hash,
    platform::FileSystem& fs)
{
    auto dir = layout::addon_dir(folders, folder, fs);
    return dir && (!hash || layout::layout_hash(*dir, fs) == hash);
}

// Applies the refreshes whose record is still as the scan saw it; a record another writer
// changed meanwhile (reinstalled, uninstalled) is theirs to keep, and so is a folder another
// operation changed since the scan.
bool apply_refreshes(const layout::Folders& folders, Registry& registry, const std::vector<Refresh>& refreshes, const Clock& clock,
    platform::FileSystem& fs)
{
    Recorder recorder(registry);
    bool applied = false;
    for (const Refresh& refresh : refreshes) {
        const FileRef file { refresh.seen.file_id, refresh.seen.item_id };
        std::vector<std::size_t> current = recorder.entries_of(file);
        if (std::ranges::none_of(current, [&](std::size_t index) { return recorder.entry(index) == refresh.seen; }))
            continue;
        if (!std::ranges::all_of(refresh.hashes, [&](const auto& item) { return still_as_seen(folders, item.first, item.second, fs); }))
            continue;
        recorder.record(file, refresh.version, refresh.seen.folders, refresh.hashes, {}, clock);
        applied = true;
    }
    recorder.finish();
    return applied;
}

// One package of the site library, in the order of the library walk.
struct PackageRef {
    const Package* package;
    const ItemPackages* item;
    std::uint64_t file_id;
};

struct SiteIndex {
    std::unordered_map<std::string, std::vector<PackageRef>> by_hash;  // lowered layout hash
    std::unordered_map<std::string, std::vector<PackageRef>> by_name;  // lowered folder, never ""
};

SiteIndex index_site(const std::vector<FilePackages>& library)
{
    SiteIndex index;
    for (const FilePackages& file : library) {
        for (const ItemPackages& item : file.items) {
            for (const Package& package : item.packages) {
                PackageRef ref { &package, &item, file.file_id };
                if (package.layout_hash)
                    index.by_hash[lowered(*package.layout_hash)].push_back(ref);
                if (!package.folder.empty())
                    index.by_name[lowered(package.folder)].push_back(ref);
            }
        }
    }
    return index;
}

struct Adoption {
    std::string folder;
    std::string version;  // "" when adopted by name
    FileRef file;
};

struct Candidate {
    std::string version;
    FileRef file;
    bool name_match = false;
};

struct RowMatch {
    std::optional<Adoption> adoption;
    std::optional<AmbiguousFolder> ambiguous;
};

RowMatch match_row(const AddonRow& row, const SiteIndex& site)
{
    const std::string folder = lowered(row.folder);
    const std::optional<std::string> hash = row.layout_hash ? std::optional(lowered(*row.layout_hash)) : std::nullopt;
    std::vector<Candidate> candidates;
    if (hash) {
        if (auto found = site.by_hash.find(*hash); found != site.by_hash.end()) {
            for (const PackageRef& ref : found->second) {
                bool name_match = !ref.package->folder.empty() && lowered(ref.package->folder) == folder;
                candidates.push_back(Candidate { ref.item->latest_version.value_or(""), { ref.file_id, ref.item->item_id }, name_match });
            }
        }
    }
    if (!candidates.empty()) {
        std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
            if (a.name_match != b.name_match)
                return a.name_match;
            return a.file < b.file;
        });
        return { Adoption { row.folder, candidates.front().version, candidates.front().file }, std::nullopt };
    }
    // No package matched by hash here, so every package of this name counts.
    std::set<FileRef> names;
    if (auto found = site.by_name.find(folder); found != site.by_name.end()) {
        for (const PackageRef& ref : found->second)
            names.insert(FileRef { ref.file_id, ref.item->item_id });
    }
    if (names.size() == 1)
        return { Adoption { row.folder, "", *names.begin() }, std::nullopt };
    if (names.size() > 1)
        return { std::nullopt, AmbiguousFolder { row.folder, std::vector<FileRef>(names.begin(), names.end()) } };
    return {};
}

struct Group {
    std::string version;
    std::vector<std::string> folders;
    TextMap hashes;
};

std::map<FileRef, Group> group_adoptions(const std::vector<Adoption>& adoptions, const RowIndex& rows)
{
    std::map<FileRef, Group> groups;
    for (const Adoption& adoption : adoptions) {
        Group& group = groups[adoption.file];
        if (group.folders.empty() || adoption.version.empty())
            group.version = adoption.version;
        group.folders.push_back(adoption.folder);
        if (adoption.version.empty())
            continue;
        auto row = rows.find(lowered(adoption.folder));
        if (row != rows.end() && row->second->layout_hash)
            group.hashes[adoption.folder] = *row->second->layout_hash;
    }
    return groups;
}

// Records one group. A record the file and item already have keeps its folders, hashes and
// announced site hashes and gains the adopted folders: replacing it would leave its folders
// unmanaged, to be adopted back at the next sync, replacing this one in turn. Its version
// stays, unless a folder was adopted by name alone (then nothing is known of the version).
bool record_group(Recorder& recorder, FileRef file, Group group, const Clock& clock)
{
    std::erase_if(group.folders, [&](const std::string& folder) { return recorder.recorded(folder); });
    if (group.folders.empty())
        return false;
    std::vector<std::string> folders;
    TextMap hashes;
    TextMap site_hashes;
    std::optional<std::string> recorded_version;
    for (std::size_t index : recorder.entries_of(file)) {
        const Entry& entry = recorder.entry(index);
        if (!recorded_version)
            recorded_version = entry.version;
        folders.insert(folders.end(), entry.folders.begin(), entry.folders.end());
        hashes.insert(entry.hashes.begin(), entry.hashes.end());
        site_hashes.insert(entry.site_hashes.begin(), entry.site_hashes.end());
    }
    std::string version = (recorded_version && !group.version.empty()) ? *recorded_version : group.version;
    folders.insert(folders.end(), group.folders.begin(), group.folders.end());
    for (auto& [folder, hash] : group.hashes)
        hashes[folder] = std::move(hash);
    recorder.record(file, std::move(version), folders, std::move(hashes), std::move(site_hashes), clock);
    return true;
}

}  // namespace

json::Value to_json(const FileRef& ref)
{
    json::Value out = json::Value::object();
    out["fileId"] = ref.file_id;
    out["itemId"] = ref.item_id;
    return out;
}

json::Value to_json(const AmbiguousFolder& folder)
{
    json::Value out = json::Value::object();
    out["folder"] = folder.folder;
    json::Value candidates = json::Value::array();
    for (const FileRef& ref : folder.candidates)
        candidates.push_back(to_json(ref));
    out["candidates"] = std::move(candidates);
    return out;
}

json::Value to_json(const std::vector<AmbiguousFolder>& folders)
{
    json::Value out = json::Value::array();
    for (const AmbiguousFolder& folder : folders)
        out.push_back(to_json(folder));
    return out;
}

std::expected<AdoptResult, layout::FsError> adopt_folders(const layout::Folders& folders, const std::vector<FilePackages>& library,
    platform::FileSystem& fs, const Clock& clock)
{
    auto rows = layout::scan_folders(folders, fs);
    if (!rows)
        return std::unexpected(rows.error());
    const RowIndex row_index = index_rows(*rows);

    std::vector<Refresh> refreshes = plan_refreshes(layout::load_registry(folders, fs), library, row_index);
    if (!refreshes.empty()) {
        // The folders' locks keep moves, installs and uninstalls of them away while the records
        // about them are written (layout/locks.h).
        std::vector<std::string> names;
        for (const Refresh& refresh : refreshes)
            names.insert(names.end(), refresh.seen.folders.begin(), refresh.seen.folders.end());
        auto held = layout::begin_change(folders, names, fs);
        if (!held)
            return std::unexpected(held.error());
        auto written = layout::update_registry(folders, [&](Registry& registry) {
            return apply_refreshes(folders, registry, refreshes, clock, fs);
        }, fs);
        if (!written)
            return std::unexpected(written.error());
    }

    AdoptResult result;
    std::vector<Adoption> adoptions;
    if (!library.empty()) {
        const SiteIndex site = index_site(library);
        for (const AddonRow& row : *rows) {
            if (row.file_id)
                continue;
            RowMatch match = match_row(row, site);
            if (match.adoption)
                adoptions.push_back(std::move(*match.adoption));
            if (match.ambiguous)
                result.ambiguous.push_back(std::move(*match.ambiguous));
        }
    }
    if (!adoptions.empty()) {
        std::vector<std::string> names;
        for (const Adoption& adoption : adoptions)
            names.push_back(adoption.folder);
        auto held = layout::begin_change(folders, names, fs);
        if (!held)
            return std::unexpected(held.error());
        // A folder moved away, uninstalled or replaced since the scan is not adopted as seen.
        std::erase_if(adoptions, [&](const Adoption& adoption) {
            auto row = row_index.find(lowered(adoption.folder));
            return !still_as_seen(folders, adoption.folder, row != row_index.end() ? row->second->layout_hash : std::nullopt, fs);
        });
        auto groups = group_adoptions(adoptions, row_index);
        auto written = layout::update_registry(folders,
            [&](Registry& registry) {
                Recorder recorder(registry);
                bool recorded = false;
                for (auto& [file, group] : groups)
                    recorded = record_group(recorder, file, std::move(group), clock) || recorded;
                recorder.finish();
                return recorded;
            },
            fs);
        if (!written)
            return std::unexpected(written.error());
    }

    if (refreshes.empty() && adoptions.empty()) {
        result.installed = std::move(*rows);
        return result;
    }
    // The first scan's rows are not needed any more; a large library should not hold both.
    std::vector<AddonRow>().swap(*rows);
    platform::return_free_memory();
    auto fresh = layout::scan_folders(folders, fs);
    if (!fresh)
        return std::unexpected(fresh.error());
    result.installed = std::move(*fresh);
    return result;
}

}  // namespace skyloft::adopt
