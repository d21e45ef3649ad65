#include "manage/uninstall.h"

#include "common/text.h"
#include "layout/plan.h"
#include "layout/registry.h"
#include "manage/places.h"

namespace skyloft::manage {

namespace {

std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

std::filesystem::path backup_in(const std::filesystem::path& work, std::string_view name)
{
    return work / layout::BACKUP_FOLDER_NAME / (std::string(REMOVED_PREFIX) + std::string(name));
}

std::expected<bool, std::string> clean_records(const layout::Folders& folders, std::string_view name, bool files_kept,
    platform::FileSystem& fs)
{
    auto saved = layout::update_registry(folders, [&](layout::Registry& registry) {
        for (layout::Entry& entry : registry.entries) {
            layout::remove_folder_name(entry.folders, name);
            std::erase_if(entry.hashes, [&](const auto& item) { return text::equal_ignoring_ascii_case(item.first, name); });
        }
        std::erase_if(registry.entries, [](const layout::Entry& entry) { return entry.folders.empty(); });
        layout::remove_links(registry, name);
        return true;
    }, fs);
    if (!saved)
        return fail(remove_error(name, saved.error().text()));
    return files_kept;
}

// Whether an add-on of this name is in one of its places; a link that names the vanished
// storage copy is what an interrupted storage removal leaves, not an add-on.
bool in_place(const Places& places, platform::FileSystem& fs)
{
    if (layout::is_directory(places.parked, fs) || storage_copy_present(places, fs))
        return true;
    if (!layout::entry_exists(places.live, fs))
        return false;
    return !(places.stored && link_names(places.live, *places.stored, fs) && !layout::entry_exists(*places.stored, fs));
}

// The removed-<name> folders that exist, on both sides.
std::vector<std::filesystem::path> leftovers(const layout::Folders& folders, const std::filesystem::path& community_work,
    std::string_view name, platform::FileSystem& fs)
{
    std::vector<std::filesystem::path> found;
    if (auto backup = backup_in(community_work, name); layout::entry_exists(backup, fs))
        found.push_back(backup);
    if (folders.library) {
        if (auto backup = backup_in(*folders.library / layout::WORK_FOLDER_NAME, name); layout::entry_exists(backup, fs))
            found.push_back(backup);
    }
    return found;
}

// Finishes an uninstall that was cut short after its files went into a backup folder.
std::expected<bool, std::string> finish_earlier(const layout::Folders& folders, std::string_view name, const Places& places,
    const std::vector<std::filesystem::path>& backups, platform::FileSystem& fs)
{
    if (places.stored && link_names(places.live, *places.stored, fs)) {
        if (auto removed = layout::remove_junction(places.live, fs); !removed)
            return fail(remove_error(name, removed.error().text()));
    }
    auto cleaned = clean_records(folders, name, false, fs);
    for (const auto& backup : backups) {
        if (auto removed = fs.remove_tree(backup); !removed && cleaned)
            return fail(remove_error(name, removed.error().text()));
    }
    return cleaned;
}

// Renames the add-on into its backup folder, drops it from the records, then deletes the backup.
// The records go before the deletion so that an interruption anywhere after the rename leaves
// the backup folder behind, from which the next uninstall of the name finishes the job.
std::expected<bool, std::string> remove_through_backup(const layout::Folders& folders, std::string_view name,
    const std::vector<layout::PlanStep>& plan, const std::filesystem::path& backup, platform::FileSystem& fs)
{
    // A leftover here is an old copy: an add-on of this name is in place (see uninstall_folder).
    (void)fs.remove_tree(backup);
    if (auto ran = layout::run_plan(plan, fs); !ran)
        return fail(remove_error(name, ran.error().text()));
    auto cleaned = clean_records(folders, name, false, fs);
    // The add-on is committed to removal; a backup that resists deletion is finished next time.
    (void)fs.remove_tree(backup);
    return cleaned;
}

std::expected<bool, std::string> remove_storage_copy(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    auto work = layout::work_folder(*folders.library, fs);
    if (!work)
        return fail(remove_error(name, work.error().text()));
    std::filesystem::path backup = backup_in(*work, places.live.filename().string());
    std::vector<layout::PlanStep> plan { { layout::StepKind::Move, *places.stored, backup } };
    if (layout::entry_exists(places.live, fs))
        plan.push_back({ layout::StepKind::RemoveLink, places.live, *places.stored });
    return remove_through_backup(folders, name, plan, backup, fs);
}

std::expected<bool, std::string> remove_plain(const layout::Folders& folders, std::string_view name, const std::filesystem::path& source,
    platform::FileSystem& fs)
{
    auto work = layout::community_work_folder(folders, fs);
    if (!work)
        return fail(remove_error(name, work.error().text()));
    std::filesystem::path backup = backup_in(*work, source.filename().string());
    return remove_through_backup(folders, name, { { layout::StepKind::Move, source, backup } }, backup, fs);
}

std::expected<bool, std::string> uninstall_in_place(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    if (layout::is_external_link(folders, name, fs)) {
        if (auto removed = layout::remove_junction(places.live, fs); !removed)
            return fail(remove_error(name, removed.error().text()));
        return clean_records(folders, name, true, fs);
    }
    if (layout::links_to_library(folders, name, fs)) {
        if (!storage_copy_present(places, fs))
            return fail(quoted(name) + " was not found in the storage folder.");
        return remove_storage_copy(folders, name, places, fs);
    }
    if (storage_copy_present(places, fs) && !layout::entry_exists(places.live, fs))
        return remove_storage_copy(folders, name, places, fs);
    if (layout::is_directory(places.live, fs))
        return remove_plain(folders, name, places.live, fs);
    if (layout::is_directory(places.parked, fs))
        return remove_plain(folders, name, places.parked, fs);
    if (layout::find_link(layout::load_registry(folders, fs), name))
        return clean_records(folders, name, true, fs);
    return fail(quoted(name) + " was not found.");
}

}  // namespace

json::Value to_json(const UninstallResult& result)
{
    json::Value object = json::Value::object();
    object["folder"] = result.folder;
    object["error"] = json::or_null(result.error);
    object["filesKept"] = result.files_kept;
    return object;
}

json::Value to_json(const std::vector<UninstallResult>& results)
{
    json::Value array = json::Value::array();
    for (const UninstallResult& result : results)
        array.push_back(to_json(result));
    return array;
}

std::string remove_error(std::string_view name, std::string_view error)
{
    return quoted(name) + " could not be removed: " + std::string(error) + ". Is the simulator or a file manager window using it?";
}

std::expected<bool, std::string> uninstall_folder(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    if (!layout::valid_folder_name(name))
        return fail("invalid folder name " + quoted(name));
    auto disabled = layout::disabled_folder(folders, fs);
    if (!disabled)
        return fail(remove_error(name, disabled.error().text()));
    auto work = layout::community_work_folder(folders, fs);
    if (!work)
        return fail(remove_error(name, work.error().text()));
    Places places = places_of(folders, *disabled, name, fs);
    auto backups = leftovers(folders, *work, places.live.filename().string(), fs);
    if (!backups.empty() && !in_place(places, fs))
        return finish_earlier(folders, name, places, backups, fs);
    return uninstall_in_place(folders, name, places, fs);
}

std::vector<UninstallResult> uninstall_each(const layout::Folders& folders, const std::vector<std::string>& names, platform::FileSystem& fs)
{
    std::vector<UninstallResult> results;
    results.reserve(names.size());
    for (const std::string& name : names) {
        auto removed = uninstall_folder(folders, name, fs);
        if (removed)
            results.push_back(UninstallResult { name, std::nullopt, *removed });
        else
            results.push_back(UninstallResult { name, removed.error(), false });
    }
    return results;
}

}  // namespace skyloft::manage
