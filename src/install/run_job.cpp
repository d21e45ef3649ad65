#include "install/run_job.h"

#include <optional>

#include "install/download.h"
#include "install/internal/concat.h"
#include "install/internal/work_entry.h"
#include "install/place.h"
#include "install/unpack.h"
#include "layout/folders.h"
#include "layout/registry.h"
#include "log/log.h"
#include "platform/files.h"

namespace skyloft::install {

namespace {

namespace fs = std::filesystem;

struct WorkPaths {
    fs::path download_file;
    fs::path staging;
    std::array<fs::path, 2> backups;
    std::optional<fs::path> temporary;  // T beside an external copy
};

std::expected<WorkPaths, JobError> choose_work_paths(const InstallJob& job, const layout::Folders& folders, const std::string& name,
    platform::FileSystem& fs)
{
    auto community_work = layout::community_work_folder(folders, fs);
    if (!community_work)
        return std::unexpected(job_error_from(community_work.error()));
    layout::Registry registry = layout::load_registry(folders, fs);

    std::optional<fs::path> external;
    for (const auto& replaced : job.replace_folders) {
        auto copy = TRY(find_external_copy(folders, registry, replaced, fs));
        if (copy) {
            external = *copy;
            break;
        }
    }

    WorkPaths paths;
    fs::path target;
    if (external) {
        fs::path parent = external->parent_path();
        target = (parent.empty() ? *external : parent) / layout::WORK_FOLDER_NAME;
        // Made plainly, without taking over an older work folder; but never through a link.
        if (auto made = layout::own_folder(target, fs); !made)
            return std::unexpected(job_error_from(made.error()));
        paths.temporary = target;
    } else if (folders.library) {
        auto library_work = layout::work_folder(*folders.library, fs);
        if (!library_work)
            return std::unexpected(job_error_from(library_work.error()));
        target = *library_work;
    } else {
        target = *community_work;
    }
    // Each folder the job writes below is checked before anything of the job's own is written,
    // so that a link in its place refuses the job instead of being written through. The
    // download folder is made here; the unpacker and placement make the others.
    auto downloads = layout::work_subfolder(target, layout::DOWNLOADS_FOLDER_NAME, fs);
    if (!downloads)
        return std::unexpected(job_error_from(downloads.error()));
    for (const fs::path& folder : { target / layout::STAGING_FOLDER_NAME, *community_work / layout::BACKUP_FOLDER_NAME,
             target / layout::BACKUP_FOLDER_NAME }) {
        if (auto checked = layout::check_own_folder(folder, fs); !checked)
            return std::unexpected(job_error_from(checked.error()));
    }
    paths.download_file = *downloads / (name + ".download");
    paths.staging = target / layout::STAGING_FOLDER_NAME / name;
    paths.backups = { *community_work / layout::BACKUP_FOLDER_NAME / name, target / layout::BACKUP_FOLDER_NAME / name };
    return paths;
}

void remove_if_empty(const fs::path& folder, platform::FileSystem& fs)
{
    auto entries = fs.list_folder_entries(folder);
    if (entries && entries->empty())
        (void)fs.remove_tree(folder);
}

// Moves a backup folder that may hold the only copy of an add-on to a name no job clears.
fs::path keep_backup(const fs::path& backup, const Clock& clock, platform::FileSystem& fs)
{
    if (!internal::check_work_entry(backup, fs))
        return backup;
    auto stamp = seconds_since_epoch(clock.system_now());
    for (int n = 0; n < 100; ++n) {
        fs::path kept = backup;
        kept += n == 0 ? internal::concat(".kept-", stamp) : internal::concat(".kept-", stamp, "-", n);
        if (layout::entry_exists(kept, fs))
            continue;
        if (fs.move(backup, kept))
            return kept;
        break;
    }
    return backup;
}

// A backup folder that is not empty at the start was left by a job that was cut short between
// moving the old copy out and putting the new one in: it may hold the only copy of an add-on,
// so it is kept under a name no job clears instead of being emptied.
void keep_leftover_backups(const WorkPaths& paths, const Clock& clock, platform::FileSystem& fs)
{
    for (std::size_t i = 0; i < paths.backups.size(); ++i) {
        if (i == 1 && paths.backups[1] == paths.backups[0])
            break;
        if (!internal::check_work_entry(paths.backups[i], fs))
            continue;
        auto entries = fs.list_folder_entries(paths.backups[i]);
        if (!entries || entries->empty())
            continue;
        fs::path kept = keep_backup(paths.backups[i], clock, fs);
        write_log(LogLevel::Warn, internal::concat("a backup left by an earlier install is kept in ", kept.string()));
    }
}

void clean_up(const layout::Folders& folders, const WorkPaths& paths, JobError* error, const Clock& clock, platform::FileSystem& fs)
{
    // Each by way of its work folders, never through a link put in their place meanwhile.
    (void)internal::remove_work_entry(paths.download_file, fs);
    (void)internal::remove_work_entry(paths.staging, fs);
    if (error && error->backups_hold_old_copies) {
        std::vector<std::string> kept;
        for (std::size_t i = 0; i < paths.backups.size(); ++i) {
            if (i == 1 && paths.backups[1] == paths.backups[0])
                break;
            if (layout::entry_exists(paths.backups[i], fs))
                kept.push_back(keep_backup(paths.backups[i], clock, fs).string());
        }
        for (const auto& folder : kept)
            error->text += internal::concat("; the replaced add-on is kept in ", folder);
    } else {
        (void)internal::remove_work_entry(paths.backups[0], fs);
        (void)internal::remove_work_entry(paths.backups[1], fs);
    }
    // The placement's journal goes last: until the backups are gone, a job cut short here is
    // finished by the next access (its old copies deleted then).
    if (auto journal = placement_journal(folders, paths.backups[0], fs))
        (void)fs.remove_tree(*journal);
    if (paths.temporary) {
        remove_if_empty(*paths.temporary / layout::DOWNLOADS_FOLDER_NAME, fs);
        remove_if_empty(*paths.temporary / layout::STAGING_FOLDER_NAME, fs);
        remove_if_empty(*paths.temporary / layout::BACKUP_FOLDER_NAME, fs);
        remove_if_empty(*paths.temporary, fs);
    }
}

}  // namespace

std::expected<std::vector<std::string>, JobError> download_and_install(const JobContext& context, platform::FileSystem& fs)
{
    if (auto downloaded = download_archive(context); !downloaded)
        return std::unexpected(at_download(downloaded.error(), context.download_file));
    auto packages = unpack_and_detect(context);
    if (!packages)
        return std::unexpected(at_staging(packages.error(), context.staging));
    // Placement moves the packages out of the staging folder by their paths.
    if (auto checked = internal::check_work_entry(context.staging, fs); !checked)
        return std::unexpected(at_staging(job_error_from(checked.error()), context.staging));
    context.progress(InstallProgress { context.job.id, PHASE_INSTALLING, 0, std::nullopt, 1 });
    return place_packages(context.job, context.folders, *packages, context.backups, fs, context.placement_locks);
}

std::expected<InstallOutcome, JobError> run_install_job(const InstallJob& job, const std::atomic<bool>& cancel, const ProgressFn& progress,
    const Clock& clock, platform::FileSystem& fs)
{
    std::optional<std::string_view> library;
    if (job.library_path)
        library = *job.library_path;
    auto folders = layout::resolve_folders(job.community_path, library, fs);
    if (!folders)
        return std::unexpected(JobError::write_failed(folders.error().text));
    for (const auto& name : job.replace_folders) {
        if (!layout::valid_folder_name(name))
            return std::unexpected(JobError::write_failed(internal::concat("invalid folder name \"", name, "\"")));
    }
    std::string name = work_name(job.id);
    auto paths = TRY(choose_work_paths(job, *folders, name, fs));
    // Two jobs of one add-on share their download, staging and backup folders: the second waits
    // until the first has ended, in this process or another, or its clean-up would delete the
    // first one's files mid-job. The lock is the job's own, taken before any add-on lock.
    auto same_job = layout::lock_work(paths.backups[0].parent_path().parent_path(), "job-" + name, platform::LockWait::Wait, fs);
    if (!same_job)
        return std::unexpected(job_error_from(same_job.error()));
    settle_earlier_placement(*folders, paths.backups[0], fs);
    keep_leftover_backups(paths, clock, fs);

    layout::HeldLocks locks;
    JobContext context { job, paths.download_file, cancel, progress, paths.staging, *folders, paths.backups, clock, &locks };
    auto placed = download_and_install(context, fs);
    clean_up(*folders, paths, placed ? nullptr : &placed.error(), clock, fs);
    if (!placed)
        return std::unexpected(placed.error());
    return InstallOutcome { job.id, std::move(*placed), std::make_shared<layout::HeldLocks>(std::move(locks)) };
}

}  // namespace skyloft::install
