#include "install/place.h"

#include <algorithm>

#include "layout/journal.h"
#include "layout/recovery.h"
#include "install/internal/concat.h"
#include "install/internal/work_entry.h"

namespace skyloft::install {

namespace {

namespace fs = std::filesystem;
using layout::PlanStep;
using layout::StepKind;

// folder/<name> when that entry exists, links not followed. Names are taken exactly as the job
// and the archive give them: on this file system a folder whose name differs only in case is
// another add-on, with its own record, and placement never takes it for this one.
std::optional<fs::path> existing_entry(const fs::path& folder, std::string_view name, platform::FileSystem& fs)
{
    fs::path path = folder / std::string(name);
    if (!layout::entry_exists(path, fs))
        return std::nullopt;
    return path;
}

// C/<name> exactly, when it is an external link. The layout's link tests look a name up across
// the add-on's places ignoring case, but answer for the entry of exactly the name when there is
// one, so they are asked only then.
bool is_exact_external_link(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    return existing_entry(folders.community, name, fs) && layout::is_external_link(folders, name, fs);
}

fs::path parent_or_self(const fs::path& path)
{
    fs::path parent = path.parent_path();
    return parent.empty() || parent == path ? path : parent;
}

bool contains(const std::vector<std::string>& names, std::string_view name)
{
    return std::ranges::find(names, name) != names.end();
}

bool is_package_name(const std::vector<DetectedPackage>& packages, std::string_view name)
{
    return std::ranges::any_of(packages, [&](const DetectedPackage& package) { return package.folder == name; });
}

// The names to clear: the replaced folders in order (duplicates kept), then new package names.
std::vector<std::string> names_to_clear(const InstallJob& job, const std::vector<DetectedPackage>& packages)
{
    std::vector<std::string> names = job.replace_folders;
    for (const auto& package : packages) {
        if (!contains(names, package.folder))
            names.push_back(package.folder);
    }
    return names;
}

struct Builder {
    const InstallJob& job;
    const layout::Folders& folders;
    const std::vector<DetectedPackage>& packages;
    const std::array<fs::path, 2>& backups;
    const layout::Registry& registry;
    platform::FileSystem& fs;
    fs::path disabled;
    Placement placement;
    std::vector<std::pair<std::string, fs::path>> externals;

    void add(StepKind kind, fs::path from, fs::path to) { placement.plan.push_back(PlanStep { kind, std::move(from), std::move(to) }); }

    std::expected<void, JobError> back_up(const std::string& name)
    {
        auto external = TRY(find_external_copy(folders, registry, name, fs));
        if (external) {
            const fs::path& copy = *external;
            if (!is_package_name(packages, name)) {
                if (is_exact_external_link(folders, name, fs))
                    add(StepKind::RemoveLink, *existing_entry(folders.community, name, fs), copy);
                placement.forget_links.push_back(name);
            }
            add(StepKind::Move, copy, backups[1] / "external" / name);
            externals.emplace_back(name, copy);
            return {};
        }
        auto active = existing_entry(folders.community, name, fs);
        if (active && layout::links_to_library(folders, name, fs))
            add(StepKind::RemoveLink, *active, *existing_entry(*folders.library, name, fs));
        else if (active)
            add(StepKind::Move, *active, backups[0] / "active" / name);
        if (auto parked = existing_entry(disabled, name, fs))
            add(StepKind::Move, *parked, backups[0] / "parked" / name);
        if (folders.library) {
            if (auto stored = existing_entry(*folders.library, name, fs))
                add(StepKind::Move, *stored, backups[1] / "library" / name);
        }
        return {};
    }

    std::expected<void, JobError> put(const DetectedPackage& package)
    {
        const std::string& name = package.folder;
        fs::path active = folders.community / name;
        if (!externals.empty()) {
            for (const auto& [external_name, copy] : externals) {
                if (external_name == name) {
                    add(StepKind::Move, package.source, copy);
                    return {};
                }
            }
            fs::path beside = parent_or_self(externals.front().second) / name;
            if (layout::entry_exists(beside, fs))
                return std::unexpected(JobError::write_failed(internal::concat(beside.string(), " already exists")));
            add(StepKind::Move, package.source, beside);
            if (job.enabled)
                add(StepKind::CreateLink, beside, active);
            else
                placement.new_links.emplace_back(name, beside);
            return {};
        }
        if (!folders.library) {
            add(StepKind::Move, package.source, job.enabled ? active : disabled / name);
            return {};
        }
        fs::path stored = *folders.library / name;
        add(StepKind::Move, package.source, stored);
        if (job.enabled)
            add(StepKind::CreateLink, stored, active);
        return {};
    }
};

// "install-{work name}": one journal per job work name, which one job at a time uses.
std::string placement_journal_id(const fs::path& backup)
{
    return "install-" + layout::without_trailing_separator(backup).filename().string();
}

std::expected<void, JobError> clear_backups(const std::array<fs::path, 2>& backups, platform::FileSystem& fs)
{
    for (const auto& backup : backups) {
        if (auto made = internal::recreate_work_entry_folder(backup, fs); !made)
            return std::unexpected(job_error_from(made.error()));
    }
    return {};
}

// The links changes and the job's own records in one save, on the registry as it is now: an
// install of another add-on may have saved it since it was read for the plan. Catches what the
// change throws, since the caller must undo the placement whatever went wrong.
Result<> record_placement(const InstallJob& job, const layout::Folders& folders, const Placement& placement,
    const std::vector<std::string>& placed, platform::FileSystem& fs)
{
    if (!job.record && placement.forget_links.empty() && placement.new_links.empty())
        return {};
    Result<> saved;
    try {
        saved = layout::update_registry(folders, [&](layout::Registry& current) {
            for (const auto& name : placement.forget_links)
                layout::remove_links(current, name);
            for (const auto& [name, target] : placement.new_links)
                layout::set_link(current, name, target);
            if (job.record)
                job.record(current, placed);
            return true;
        }, fs);
    } catch (const std::exception& error) {
        saved = std::unexpected(Error::invalid(error.what()));
    } catch (...) {
        saved = std::unexpected(Error::invalid("unknown error"));
    }
    if (!saved && !job.record)
        return {};  // only the links record is lost; the packages stay placed
    if (!saved)
        return std::unexpected(std::move(saved.error()).prefixed("installed.json could not be written, so nothing was installed: "));
    return {};
}

}  // namespace

std::expected<std::optional<fs::path>, JobError> find_external_copy(const layout::Folders& folders, const layout::Registry& registry,
    std::string_view name, platform::FileSystem& fs)
{
    if (is_exact_external_link(folders, name, fs)) {
        auto target = layout::external_link_target(folders, name, fs);
        if (!target)
            return std::unexpected(JobError::write_failed(
                internal::concat("\"", name, "\" is a link to a folder that cannot be reached right now. Is its drive connected?")));
        return target;
    }
    if (existing_entry(folders.community, name, fs))
        return std::nullopt;
    auto recorded = layout::find_link(registry, name);
    if (!recorded)
        return std::nullopt;
    if (layout::is_directory(*recorded, fs))
        return recorded;
    return std::unexpected(JobError::write_failed(
        internal::concat("\"", name, "\" is stored in ", recorded->string(), ", which cannot be reached right now. Is the drive connected?")));
}

std::expected<Placement, JobError> plan_placement(const InstallJob& job, const layout::Folders& folders,
    const std::vector<DetectedPackage>& packages, const std::array<fs::path, 2>& backups, const layout::Registry& registry,
    platform::FileSystem& fs)
{
    auto disabled = layout::disabled_folder(folders, fs);
    if (!disabled)
        return std::unexpected(job_error_from(disabled.error()));
    Builder builder { job, folders, packages, backups, registry, fs, *disabled, {}, {} };
    for (const auto& name : names_to_clear(job, packages)) {
        TRY(builder.back_up(name));
    }
    for (const auto& package : packages) {
        TRY(builder.put(package));
    }
    return std::move(builder.placement);
}

std::expected<std::filesystem::path, JobError> placement_journal(const layout::Folders& folders, const std::filesystem::path& backup,
    platform::FileSystem& fs)
{
    auto file = layout::journal_path(folders, placement_journal_id(backup), fs);
    if (!file)
        return std::unexpected(job_error_from(file.error()));
    return *file;
}

void settle_earlier_placement(const layout::Folders& folders, const std::filesystem::path& backup, platform::FileSystem& fs)
{
    auto file = placement_journal(folders, backup, fs);
    if (!file)
        return;
    for (const auto& [found, journal] : layout::list_journals(folders, fs)) {
        if (found == *file)
            (void)layout::begin_change(folders, journal.names, fs);
    }
}

std::expected<std::vector<std::string>, JobError> place_packages(const InstallJob& job, const layout::Folders& folders,
    const std::vector<DetectedPackage>& packages, const std::array<fs::path, 2>& backups, platform::FileSystem& fs,
    layout::HeldLocks* keep_locks)
{
    // Every add-on the plan touches is locked, and what an operation on them that was cut short
    // left is settled, before the disk is looked at.
    std::vector<std::string> names = names_to_clear(job, packages);
    auto held = layout::begin_change(folders, names, fs);
    if (!held)
        return std::unexpected(job_error_from(held.error()));
    TRY(clear_backups(backups, fs));
    layout::Registry registry = layout::load_registry(folders, fs);
    auto placement = TRY(plan_placement(job, folders, packages, backups, registry, fs));

    // The journal lets the next access finish or roll back a placement cut short (a placement
    // whose steps all took effect is finished: the old copies go, the links records follow).
    std::vector<fs::path> leftovers { backups[0], backups[1] };
    for (const auto& package : packages)
        leftovers.push_back(package.source);
    layout::Journal journal { "install", names, placement.plan, leftovers, leftovers, {}, placement.forget_links, placement.new_links };
    auto file = layout::start_journal(folders, placement_journal_id(backups[0]), journal, fs);
    if (!file)
        return std::unexpected(job_error_from(file.error()));

    if (auto ran = layout::run_plan(placement.plan, fs); !ran) {
        // After a failed undo the job keeps its backups under names of their own (run_job.h).
        (void)fs.remove_tree(*file);
        JobError error = JobError::write_failed(ran.error().text(), ran.error().error.code);
        error.backups_hold_old_copies = !ran.error().undo_complete();
        return std::unexpected(std::move(error));
    }

    std::vector<std::string> placed;
    for (const auto& package : packages)
        placed.push_back(package.folder);
    if (auto recorded = record_placement(job, folders, placement, placed, fs); !recorded) {
        // Nothing was recorded, so the new copies must not stay either: the plan is undone as
        // a failed step would have undone it, and the old copies are back in place.
        auto undo_failures = layout::undo_steps_taken(placement.plan, fs);
        (void)fs.remove_tree(*file);
        JobError error = job_error_from(recorded.error());
        for (const auto& failure : undo_failures)
            error.text += internal::concat("; undoing the placement failed, ", failure.left_at.string(), " was left in place: ", failure.error.text);
        error.backups_hold_old_copies = !undo_failures.empty();
        return std::unexpected(std::move(error));
    }
    if (keep_locks)
        *keep_locks = std::move(*held);
    return placed;
}

}  // namespace skyloft::install
