#include "manage/uninstall.h"

#include "common/text.h"
#include "layout/journal.h"
#include "layout/plan.h"
#include "layout/recovery.h"
#include "layout/registry.h"
#include "manage/places.h"

namespace skyloft::manage {

namespace {

// The backup path of the add-on being removed, in the work folder's own backup folder.
Result<std::filesystem::path> backup_in(const std::filesystem::path& work, std::string_view name, platform::FileSystem& fs)
{
    auto backup = TRY(layout::work_subfolder(work, layout::BACKUP_FOLDER_NAME, fs));
    return layout::free_path(backup / (std::string(REMOVED_PREFIX) + std::string(name)), fs);
}

Result<bool> clean_records(const layout::Folders& folders, std::string_view name, bool files_kept,
    platform::FileSystem& fs)
{
    auto saved = layout::update_registry(folders, [&](layout::Registry& registry) {
        layout::forget_folder(registry, name, layout::addon_folder_names(folders, registry, fs));
        return true;
    }, fs);
    if (!saved)
        return std::unexpected(remove_error(name, saved.error()));
    return files_kept;
}

// Renames the add-on into its backup folder, drops it from the records, then deletes the backup,
// all under a journal: an uninstall cut short after the rename is finished at the next access
// to the add-on, one cut short before it left the add-on where it was. The records go before
// the deletion so that the add-on never stays recorded once its files are on their way out.
Result<bool> remove_through_backup(const layout::Folders& folders, std::string_view name,
    const std::vector<layout::PlanStep>& plan, const std::filesystem::path& backup, platform::FileSystem& fs)
{
    layout::Journal journal { "uninstall", { std::string(name) }, plan, { backup }, {}, { std::string(name) }, {}, {} };
    auto file = layout::start_journal(folders, "uninstall-" + layout::addon_lock_key(name), journal, fs);
    if (!file)
        return std::unexpected(remove_error(name, file.error()));
    if (auto ran = layout::run_plan(plan, fs); !ran) {
        // After a failed undo the journal stays, so the next access puts the add-on back.
        if (ran.error().undo_complete())
            layout::close_undone_journal(*file, journal, fs);
        return std::unexpected(remove_error(name, ran.error().as_error()));
    }
    TRY(clean_records(folders, name, false, fs));  // on failure the journal finishes the job at the next access
    // An uninstall never reports files as gone that are still there; what cannot be deleted
    // goes to the work folder's trash, where it blocks nothing and deletion is tried again.
    auto removed = fs.remove_tree(backup);
    if (!removed)
        layout::dispose(backup, fs);
    (void)fs.remove_tree(*file);
    if (!removed)
        return std::unexpected(remove_error(name,
            Error(removed.error()).prefixed("its files were taken out of use but could not all be deleted from " + backup.string() + ": ")));
    return false;
}

Result<bool> remove_storage_copy(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    auto work = layout::work_folder(*folders.library, fs);
    if (!work)
        return std::unexpected(remove_error(name, work.error()));
    auto backup = backup_in(*work, places.live.filename().string(), fs);
    if (!backup)
        return std::unexpected(remove_error(name, backup.error()));
    std::vector<layout::PlanStep> plan { { layout::StepKind::Move, *places.stored, *backup } };
    if (layout::entry_exists(places.live, fs))
        plan.push_back({ layout::StepKind::RemoveLink, places.live, *places.stored });
    return remove_through_backup(folders, name, plan, *backup, fs);
}

Result<bool> remove_plain(const layout::Folders& folders, std::string_view name, const std::filesystem::path& source,
    platform::FileSystem& fs)
{
    auto work = layout::community_work_folder(folders, fs);
    if (!work)
        return std::unexpected(remove_error(name, work.error()));
    auto backup = backup_in(*work, source.filename().string(), fs);
    if (!backup)
        return std::unexpected(remove_error(name, backup.error()));
    return remove_through_backup(folders, name, { { layout::StepKind::Move, source, *backup } }, *backup, fs);
}

Result<bool> uninstall_in_place(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    if (layout::links_to_library(folders, name, fs)) {
        if (!storage_copy_present(places, fs))
            return std::unexpected(Error::missing(quoted(name) + " was not found in the storage folder."));
        return remove_storage_copy(folders, name, places, fs);
    }
    // A link to the storage copy that is gone: what an uninstall of older versions, cut short
    // after deleting the copy, left behind.
    if (places.stored && link_names(places.live, *places.stored, fs) && !layout::entry_exists(*places.stored, fs)) {
        if (auto removed = layout::remove_link(places.live, fs); !removed)
            return std::unexpected(remove_error(name, removed.error()));
        return clean_records(folders, name, false, fs);
    }
    if (layout::is_external_link(folders, name, fs)) {
        if (auto removed = layout::remove_link(places.live, fs); !removed)
            return std::unexpected(remove_error(name, removed.error()));
        return clean_records(folders, name, true, fs);
    }
    if (storage_copy_present(places, fs) && !layout::entry_exists(places.live, fs))
        return remove_storage_copy(folders, name, places, fs);
    if (layout::is_directory(places.live, fs))
        return remove_plain(folders, name, places.live, fs);
    if (layout::is_directory(places.parked, fs))
        return remove_plain(folders, name, places.parked, fs);
    if (layout::find_link(layout::load_registry(folders, fs), name))
        return clean_records(folders, name, true, fs);
    return std::unexpected(Error::missing(quoted(name) + " was not found."));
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
    return json::array_of(results);
}

Error remove_error(std::string_view name, Error cause)
{
    cause.text = quoted(name) + " could not be removed: " + cause.text + std::string(in_use_ending(cause));
    return cause;
}

Result<bool> uninstall_folder(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    const HeldAddon addon = TRY(start_change(folders, name,
        { .explain = remove_error, .disabled_folder = ChangeStart::DisabledFolder::Explained }, fs));
    const Places& places = addon.places;
    // From here on the add-on is named as the disk spells it, so that its records are told
    // apart from those of a folder whose name differs only in case; a name that is not valid
    // UTF-8 as the records and messages hold it, with U+FFFD.
    return uninstall_in_place(folders, text::decode_utf8_lossy(places.live.filename().string()), places, fs);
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
            results.push_back(UninstallResult { name, removed.error().text, false });
    }
    return results;
}

}  // namespace skyloft::manage
