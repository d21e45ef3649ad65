#include "adopt/adopt.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/text.h"
#include "layout/folder_names.h"
#include "layout/registry.h"
#include "layout/scan.h"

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

// The rows by folder name, looked up by the rule of layout/folder_names.h: two folders whose
// names differ only in case are two add-ons, and a name of another spelling (a record of an older
// version, a site package) finds the one row it can mean, and none when several rows differ from
// it only in case.
class RowIndex {
public:
    explicit RowIndex(const std::vector<AddonRow>& rows)
    {
        m_rows.reserve(rows.size());
        for (const AddonRow& row : rows) {
            m_names.add(row.folder);
            m_rows.try_emplace(row.folder, &row);
        }
    }

    [[nodiscard]] const AddonRow* find(std::string_view folder) const
    {
        const std::string* meant = m_names.find(folder);
        return meant ? m_rows.at(*meant) : nullptr;
    }

private:
    layout::FolderNames m_names;
    std::unordered_map<std::string, const AddonRow*> m_rows;
};

struct Refresh {
    Entry seen;  // the record as the scan found it
    std::string version;
    std::vector<std::string> folders;  // the record's folders as the disk spells them
    TextMap hashes;
};

// A record's folders as the disk spells them, with their current layout hashes.
struct CurrentFolders {
    std::vector<std::string> folders;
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

// The record's folders with their current layout hashes when they are exactly the site item's
// packages. A recorded name and a package's folder are the row they mean; a record that spells a
// folder otherwise (as older versions wrote names) is refreshed under the folder's own name.
std::optional<CurrentFolders> current_hashes(const Entry& entry, const ItemPackages& item, const RowIndex& rows)
{
    if (!item.latest_version || item.packages.empty())
        return std::nullopt;
    if (std::ranges::any_of(item.packages, [](const Package& package) { return !package.layout_hash; }))
        return std::nullopt;
    CurrentFolders current;
    for (const std::string& folder : entry.folders) {
        const AddonRow* row = rows.find(folder);
        if (!row || !row->layout_hash || !current.hashes.emplace(row->folder, *row->layout_hash).second)
            return std::nullopt;
        current.folders.push_back(row->folder);
    }
    if (current.hashes.size() != item.packages.size())
        return std::nullopt;
    for (const Package& package : item.packages) {
        const AddonRow* row = rows.find(package.folder);
        auto recorded = row ? current.hashes.find(row->folder) : current.hashes.end();
        if (recorded == current.hashes.end() || !text::equal_ignoring_ascii_case(*package.layout_hash, recorded->second))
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
        if (entry.version == *item->latest_version && entry.folders == current->folders && entry.hashes == current->hashes)
            continue;
        refreshes.push_back(Refresh { entry, *item->latest_version, std::move(current->folders), std::move(current->hashes) });
    }
    return refreshes;
}

// The registry's entries indexed by folder name and by file and item, so that many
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

    // Whether an entry still lists the folder.
    bool recorded(const std::string& folder) const
    {
        auto found = m_by_name.find(folder);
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

    // Room for this many more entries at once: growing the entries of a large collection one
    // doubling at a time would hold two copies of them.
    void expect(std::size_t more)
    {
        m_registry.entries.reserve(m_registry.entries.size() + more);
        m_alive.reserve(m_alive.size() + more);
    }

    void record(FileRef file, std::string version, const std::vector<std::string>& folders, TextMap hashes, TextMap site_hashes,
        const Clock& clock)
    {
        std::vector<Entry>& entries = m_registry.entries;
        std::unordered_set<std::string> names;
        std::set<std::size_t> touched;
        for (const std::string& folder : folders) {
            auto name = names.insert(folder).first;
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
            std::erase_if(entries[index].folders, [&](const std::string& name) { return names.contains(name); });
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

    // Drops the entries that are no longer alive, in place and keeping the order.
    void finish()
    {
        std::vector<Entry>& entries = m_registry.entries;
        std::size_t kept = 0;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            if (!m_alive[index])
                continue;
            if (kept != index)
                entries[kept] = std::move(entries[index]);
            ++kept;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    }

private:
    void add_to_index(std::size_t index)
    {
        const Entry& entry = m_registry.entries[index];
        for (const std::string& folder : entry.folders) {
            std::vector<std::size_t>& listed = m_by_name[folder];
            if (listed.empty() || listed.back() != index)
                listed.push_back(index);
        }
        m_by_file[FileRef { entry.file_id, entry.item_id }].push_back(index);
    }

    Registry& m_registry;
    std::vector<bool> m_alive;
    bool m_swept = false;
    // Folder name -> the entries that list it, dropped ones included.
    std::unordered_map<std::string, std::vector<std::size_t>> m_by_name;
    std::map<FileRef, std::vector<std::size_t>> m_by_file;
};

// The package folders on disk now, by the names they are listed under: the entries of the
// Community, switched-off and storage folders and the switched-off external links of the
// records. Read once under the records' lock, one listing per place rather than lookups per
// folder, to tell which folders the scan saw are still there. Their contents need no second
// look: whatever replaces an add-on's folder (an install) records it under the same lock
// after placing it, so its record follows and replaces the one written here.
class PresentFolders {
public:
    PresentFolders(const layout::Folders& folders, const Registry& registry, platform::FileSystem& fs)
    {
        add_listing(folders.community, fs);
        if (auto disabled = layout::disabled_folder(folders, fs))
            add_listing(*disabled, fs);
        if (folders.library)
            add_listing(*folders.library, fs);
        for (const auto& [name, target] : registry.links)
            m_names.insert(name);
    }

    [[nodiscard]] bool contains(const std::string& folder) const { return m_names.contains(folder); }

private:
    void add_listing(const std::filesystem::path& place, platform::FileSystem& fs)
    {
        auto entries = fs.list_folder_entries(place);
        if (!entries)
            return;
        for (platform::FolderEntry& entry : *entries)
            m_names.insert(text::decode_utf8_lossy(entry.name));
    }

    std::unordered_set<std::string> m_names;
};

// Applies the refreshes whose record is still as the scan saw it; a record another writer
// changed meanwhile (reinstalled, uninstalled) is theirs to keep, and so is a folder another
// operation changed since the scan.
bool apply_refreshes(const layout::Folders& folders, Registry& registry, const std::vector<Refresh>& refreshes, const Clock& clock,
    platform::FileSystem& fs)
{
    const PresentFolders present(folders, registry, fs);
    Recorder recorder(registry);
    bool applied = false;
    for (const Refresh& refresh : refreshes) {
        const FileRef file { refresh.seen.file_id, refresh.seen.item_id };
        std::vector<std::size_t> current = recorder.entries_of(file);
        if (std::ranges::none_of(current, [&](std::size_t index) { return recorder.entry(index) == refresh.seen; }))
            continue;
        if (!std::ranges::all_of(refresh.hashes, [&](const auto& item) { return present.contains(item.first); }))
            continue;
        recorder.record(file, refresh.version, refresh.folders, refresh.hashes, {}, clock);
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

    [[nodiscard]] FileRef file() const { return FileRef { file_id, item->item_id }; }
};

// The site packages of one layout hash, reduced to what a folder of that hash can be adopted
// into: the package of the smallest file and item, and the same for each folder name. Of equal
// files and items the first in the library walk counts. Built once for the whole library, where
// choosing among every package of the hash for each folder would be quadratic in a collection
// whose folders share a layout.
struct HashGroup {
    PackageRef first;
    // Lowered folder (never "") -> its first package; left empty while the group has one
    // package, which is then the choice whatever its name.
    std::unordered_map<std::string, PackageRef> first_by_name;
    bool single = true;
};

struct SiteIndex {
    std::unordered_map<std::string, HashGroup> by_hash;                // lowered layout hash
    std::unordered_map<std::string, std::vector<PackageRef>> by_name;  // lowered folder, never ""
};

// Keeps `ref` in `slot` when it comes before what the slot holds.
void keep_first(PackageRef& slot, const PackageRef& ref)
{
    if (ref.file() < slot.file())
        slot = ref;
}

void add_named(HashGroup& group, const PackageRef& ref)
{
    if (ref.package->folder.empty())
        return;
    if (auto [named, made] = group.first_by_name.try_emplace(lowered(ref.package->folder), ref); !made)
        keep_first(named->second, ref);
}

void add_to_group(std::unordered_map<std::string, HashGroup>& groups, std::string hash, const PackageRef& ref)
{
    auto [found, made] = groups.try_emplace(std::move(hash), HashGroup { ref, {}, true });
    if (made)
        return;
    HashGroup& group = found->second;
    if (group.single) {
        add_named(group, group.first);
        group.single = false;
    }
    add_named(group, ref);
    keep_first(group.first, ref);
}

SiteIndex index_site(const std::vector<FilePackages>& library)
{
    SiteIndex index;
    for (const FilePackages& file : library) {
        for (const ItemPackages& item : file.items) {
            for (const Package& package : item.packages) {
                const PackageRef ref { &package, &item, file.file_id };
                if (package.layout_hash)
                    add_to_group(index.by_hash, lowered(*package.layout_hash), ref);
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

struct RowMatch {
    std::optional<Adoption> adoption;
    std::optional<AmbiguousFolder> ambiguous;
};

RowMatch match_row(const AddonRow& row, const SiteIndex& site, const RowIndex& rows)
{
    const std::string folder = lowered(row.folder);
    if (row.layout_hash) {
        if (auto found = site.by_hash.find(lowered(*row.layout_hash)); found != site.by_hash.end()) {
            // A package of the folder's own name first, then the smallest file and item.
            const HashGroup& group = found->second;
            auto named = group.single ? group.first_by_name.end() : group.first_by_name.find(folder);
            const PackageRef& chosen = named != group.first_by_name.end() ? named->second : group.first;
            return { Adoption { row.folder, chosen.item->latest_version.value_or(""), chosen.file() }, std::nullopt };
        }
    }
    // No package matched by hash here, so every package whose folder name means this folder
    // counts: one of another spelling only when this folder has no twin.
    std::set<FileRef> names;
    if (auto found = site.by_name.find(folder); found != site.by_name.end()) {
        for (const PackageRef& ref : found->second) {
            if (rows.find(ref.package->folder) == &row)
                names.insert(ref.file());
        }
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
        const AddonRow* row = rows.find(adoption.folder);
        if (row && row->layout_hash)
            group.hashes[adoption.folder] = *row->layout_hash;
    }
    return groups;
}

// Records one group: its entry replaces any record the file and item have, whose folders not
// adopted now become unmanaged, as an install of that file and item would leave them. Folders
// another writer recorded since the scan are theirs.
bool record_group(Recorder& recorder, FileRef file, Group group, const Clock& clock)
{
    std::erase_if(group.folders, [&](const std::string& folder) { return recorder.recorded(folder); });
    if (group.folders.empty())
        return false;
    std::erase_if(group.hashes, [&](const auto& hash) { return std::ranges::find(group.folders, hash.first) == group.folders.end(); });
    recorder.record(file, std::move(group.version), group.folders, std::move(group.hashes), {}, clock);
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
    out["candidates"] = json::array_of(folder.candidates);
    return out;
}

json::Value to_json(const std::vector<AmbiguousFolder>& folders)
{
    return json::array_of(folders);
}

Result<AdoptResult> adopt_folders(const layout::Folders& folders, std::vector<FilePackages> library,
    platform::FileSystem& fs, const Clock& clock)
{
    auto rows = TRY(layout::scan_folders(folders, fs));
    const RowIndex row_index(rows);

    std::vector<Refresh> refreshes = plan_refreshes(layout::load_registry(folders, fs), library, row_index);
    if (!refreshes.empty()) {
        TRY(layout::update_registry(folders, [&](Registry& registry) {
            return apply_refreshes(folders, registry, refreshes, clock, fs);
        }, fs));
    }

    AdoptResult result;
    std::vector<Adoption> adoptions;
    if (!library.empty()) {
        // Room for every folder without a record at once: growing would copy what is held.
        adoptions.reserve(static_cast<std::size_t>(std::ranges::count_if(rows, [](const AddonRow& row) { return !row.file_id; })));
        const SiteIndex site = index_site(library);
        for (const AddonRow& row : rows) {
            if (row.file_id)
                continue;
            RowMatch match = match_row(row, site, row_index);
            if (match.adoption)
                adoptions.push_back(std::move(*match.adoption));
            if (match.ambiguous)
                result.ambiguous.push_back(std::move(*match.ambiguous));
        }
    }
    if (!adoptions.empty()) {
        TRY(layout::update_registry(folders,
            [&](Registry& registry) {
                // A folder uninstalled or moved out of the collection since the scan is not adopted.
                const PresentFolders present(folders, registry, fs);
                std::erase_if(adoptions, [&](const Adoption& adoption) { return !present.contains(adoption.folder); });
                Recorder recorder(registry);
                recorder.expect(adoptions.size());
                bool recorded = false;
                for (auto& [file, group] : group_adoptions(adoptions, row_index))
                    recorded = record_group(recorder, file, std::move(group), clock) || recorded;
                recorder.finish();
                return recorded;
            },
            fs));
    }

    if (refreshes.empty() && adoptions.empty()) {
        result.installed = std::move(rows);
        return result;
    }
    // The first scan's rows and the library are not needed any more; a large library should not
    // hold them beside the second scan's rows.
    std::vector<AddonRow>().swap(rows);
    std::vector<FilePackages>().swap(library);
    result.installed = TRY(layout::scan_folders(folders, fs));
    return result;
}

}  // namespace skyloft::adopt
