#include "layout/registry.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "common/text.h"
#include "layout/locks.h"

namespace skyloft::layout {

namespace {

// A file that exists but cannot be read as records would be replaced by the next save, losing
// every record in it; it is moved aside first so a person (or a later version) can recover it.
Result<void> keep_unreadable(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto content = fs.read_file(path, REGISTRY_MAX_BYTES);
    if (!content && content.error().code == ENOENT)
        return {};
    if (content && parse_registry(*content))
        return {};
    const std::filesystem::path folder = path.parent_path();
    for (int attempt = 0;; ++attempt) {
        std::string name(UNREADABLE_REGISTRY_STEM);
        if (attempt != 0)
            name.append(".").append(std::to_string(attempt));
        name += ".json";
        auto moved = fs.move(path, folder / name);
        if (moved)
            return {};
        if (moved.error().code != EEXIST || attempt >= 1000)
            return std::unexpected(moved.error());
    }
}

// Temporary files of writers that died mid-save. Only called under the file's lock, while no
// other writer of this file is between writing and renaming its own.
void remove_stale_temporaries(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto names = fs.list_folder(path.parent_path());
    if (!names)
        return;
    const std::string prefix = path.filename().string() + ".";
    for (const std::string& name : *names) {
        if (name.starts_with(prefix) && name.ends_with(".tmp"))
            (void)fs.remove_tree(path.parent_path() / name);
    }
}

Result<void> save_locked(const Registry& registry, const std::filesystem::path& path, platform::FileSystem& fs)
{
    remove_stale_temporaries(path, fs);
    TRY(keep_unreadable(path, fs));
    TRY(fs.write_file(path, serialize_registry(registry)));
    return {};
}

Registry load_from(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto content = fs.read_file(path, REGISTRY_MAX_BYTES);
    if (!content)
        return {};
    return parse_registry(*content).value_or(Registry {});
}

}  // namespace

Result<std::filesystem::path> registry_path(const std::filesystem::path& community, platform::FileSystem& fs)
{
    auto work = TRY(community_work_folder(Folders { community, std::nullopt }, fs));
    return work / REGISTRY_FILE_NAME;
}

Registry load_registry(const Folders& folders, platform::FileSystem& fs)
{
    auto path = registry_path(folders.community, fs);
    if (!path)
        return {};
    return load_from(*path, fs);
}

Result<void> save_registry(const Registry& registry, const Folders& folders, platform::FileSystem& fs)
{
    auto path = TRY(registry_path(folders.community, fs));
    auto lock = TRY(lock_records(path));
    return save_locked(registry, path, fs);
}

Result<void> update_registry(const Folders& folders, const std::function<bool(Registry&)>& change, platform::FileSystem& fs)
{
    auto path = TRY(registry_path(folders.community, fs));
    auto lock = TRY(lock_records(path));
    Registry registry = load_from(path, fs);
    if (!change(registry))
        return {};
    return save_locked(registry, path, fs);
}

void record_install(Registry& registry, std::uint64_t file_id, std::uint64_t item_id, std::string version,
    const std::vector<std::string>& folders, TextMap hashes, const Clock& clock)
{
    // One pass over every listed name: removing each given folder from each entry in turn would
    // cost entries x folders x names. Names are compared exactly: a folder whose name differs
    // only in case is another add-on, and its record stays.
    const std::unordered_set<std::string> names(folders.begin(), folders.end());
    for (Entry& entry : registry.entries)
        std::erase_if(entry.folders, [&](const std::string& name) { return names.contains(name); });
    std::erase_if(registry.entries, [&](const Entry& entry) {
        return entry.folders.empty() || (entry.file_id == file_id && entry.item_id == item_id);
    });
    registry.entries.push_back(Entry { file_id, item_id, std::move(version), folders, std::move(hashes), {}, seconds_since_epoch(clock.system_now()) });
}

Result<void> register_chosen_file(const Folders& folders, std::string_view folder, std::uint64_t file_id,
    std::uint64_t item_id, platform::FileSystem& fs, const Clock& clock)
{
    return update_registry(
        folders,
        [&](Registry& registry) {
            // A record spelling the folder in another case (as older versions wrote names) gives
            // way only where that spelling means this folder; the places are listed only when
            // the records hold such a spelling.
            const bool other_spelling = std::ranges::any_of(registry.entries, [&](const Entry& entry) {
                return std::ranges::any_of(entry.folders, [&](const std::string& name) {
                    return name != folder && text::equal_ignoring_ascii_case(name, folder);
                });
            });
            std::optional<FolderNames> present;
            if (other_spelling) {
                present = addon_folder_names(folders, registry, fs);
                present->add(folder);
            }
            for (Entry& entry : registry.entries) {
                std::erase_if(entry.folders, [&](const std::string& name) {
                    return name == folder || (present && present->means(name, folder));
                });
            }
            std::erase_if(registry.entries, [](const Entry& entry) { return entry.folders.empty(); });
            // A record of the same file and item keeps its other folders: replacing it would
            // drop their records, and the next sync would adopt them back in place of this one.
            for (Entry& entry : registry.entries) {
                if (entry.file_id == file_id && entry.item_id == item_id) {
                    entry.folders.emplace_back(folder);
                    entry.version.clear();  // unknown for the folder chosen by hand
                    return true;
                }
            }
            record_install(registry, file_id, item_id, "", { std::string(folder) }, {}, clock);
            return true;
        },
        fs);
}

void remove_links(Registry& registry, std::string_view name)
{
    registry.links.erase(std::string(name));
}

void set_link(Registry& registry, std::string_view name, const std::filesystem::path& target)
{
    registry.links[std::string(name)] = text::decode_utf8_lossy(target.string());
}

std::optional<std::filesystem::path> find_link(const Registry& registry, std::string_view name)
{
    if (auto found = registry.links.find(std::string(name)); found != registry.links.end())
        return std::filesystem::path(found->second);
    return std::nullopt;
}

}  // namespace skyloft::layout

namespace skyloft::layout {

void forget_folder(Registry& registry, std::string_view name, FolderNames present)
{
    present.add(name);
    auto same = [&](std::string_view other) { return present.means(other, name); };
    for (Entry& entry : registry.entries) {
        std::erase_if(entry.folders, same);
        std::erase_if(entry.hashes, [&](const auto& item) { return same(item.first); });
    }
    std::erase_if(registry.entries, [](const Entry& entry) { return entry.folders.empty(); });
    std::erase_if(registry.links, [&](const auto& member) { return same(member.first); });
}

}  // namespace skyloft::layout
