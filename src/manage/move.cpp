#include "manage/move.h"

#include <algorithm>

#include "layout/plan.h"
#include "layout/registry.h"
#include "manage/places.h"
#include "manage/tree_copy.h"

namespace skyloft::manage {

namespace {

using layout::PlanStep;
using layout::StepKind;

std::unexpected<std::string> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

// The work paths of one move: the copy on the destination side, the original's backup and the
// switched-on marker on the source side.
struct Transfer {
    std::filesystem::path incoming;
    std::filesystem::path backup;
    std::filesystem::path marker;
};

Transfer transfer_paths(const std::filesystem::path& destination_work, const std::filesystem::path& source_work, std::string_view name)
{
    std::filesystem::path backups = source_work / layout::BACKUP_FOLDER_NAME;
    return Transfer { destination_work / layout::INCOMING_FOLDER_NAME / std::string(name),
        backups / (std::string(MOVED_PREFIX) + std::string(name)), backups / (std::string(SWITCHED_ON_PREFIX) + std::string(name)) };
}

// A message for a name with nothing to move, which also says where a copy from an earlier move
// is still kept: after a failed undo that copy may be the only one.
std::string with_kept_copy(std::string message, const Transfer& transfer, platform::FileSystem& fs)
{
    if (layout::entry_exists(transfer.incoming, fs))
        message += " A copy from an earlier move is kept in " + transfer.incoming.string() + ".";
    return message;
}

std::string kept_error(std::string_view name, const std::filesystem::path& kept, std::string_view why)
{
    return move_error(name, "an earlier move left the add-on in " + kept.string() + ", where it is kept: " + std::string(why));
}

void clear_leftovers(const Transfer& transfer, platform::FileSystem& fs)
{
    // Called only while the add-on is whole in its old place: these are copies of it.
    (void)fs.remove_tree(transfer.incoming);
    (void)fs.remove_tree(transfer.backup);
    (void)fs.remove_tree(transfer.marker);
}

enum class Recovery { Continue, Finished };

// A marker without a backup is what a move leaves when it is stopped just before its plan or
// just after deleting the backup.
Recovery drop_stale_marker(const Transfer& transfer, platform::FileSystem& fs)
{
    if (layout::entry_exists(transfer.marker, fs))
        (void)fs.remove_tree(transfer.marker);
    return Recovery::Continue;
}

// Puts the original from the backup back into `place`, then drops the copy.
std::expected<Recovery, std::string> put_back(std::string_view name, const Transfer& transfer, const std::filesystem::path& place,
    platform::FileSystem& fs)
{
    if (auto moved = fs.move(transfer.backup, place); !moved)
        return fail(kept_error(name, transfer.backup, moved.error().text()));
    (void)fs.remove_tree(transfer.marker);
    (void)fs.remove_tree(transfer.incoming);
    return Recovery::Continue;
}

// The plan has put the copy in place (nothing is left in incoming); only the link and the
// deletion of the backup may be missing.
std::expected<Recovery, std::string> finish(std::string_view name, const Transfer& transfer, std::optional<PlanStep> link,
    platform::FileSystem& fs)
{
    if (link && !layout::entry_exists(link->to, fs)) {
        if (auto made = layout::run_plan({ *link }, fs); !made)
            return fail(move_error(name, made.error().text()));
    }
    (void)fs.remove_tree(transfer.backup);
    (void)fs.remove_tree(transfer.marker);
    return Recovery::Finished;
}

std::expected<void, std::string> copy_with_progress(std::string_view name, const std::filesystem::path& source, const Transfer& transfer,
    const ProgressFn& progress, platform::FileSystem& fs)
{
    auto total = tree_size(source, fs);
    if (!total)
        return fail(move_error(name, total.error().text()));
    auto report = [&](std::uint64_t done) {
        if (progress)
            progress(done, *total);
    };
    report(0);
    std::uint64_t done = 0;
    std::uint64_t reported = 0;
    auto copied = copy_tree(source, transfer.incoming, done, [&](std::uint64_t now) {
        // A file that grew since it was measured must not push the bar past its end.
        reported = std::min(now, *total);
        report(reported);
    }, fs);
    if (!copied) {
        (void)fs.remove_tree(transfer.incoming);
        return fail(move_error(name, copied.error().text()));
    }
    if (reported != *total)
        report(*total);
    return {};
}

std::expected<void, std::string> run_transfer(std::string_view name, const Transfer& transfer, bool switched_on,
    const std::vector<PlanStep>& plan, platform::FileSystem& fs)
{
    if (switched_on) {
        auto marked = fs.create_folders(transfer.marker.parent_path());
        if (marked)
            marked = fs.write_file(transfer.marker, "on");
        if (!marked) {
            (void)fs.remove_tree(transfer.incoming);
            return fail(move_error(name, marked.error().text()));
        }
    }
    auto ran = layout::run_plan(plan, fs);
    if (!ran) {
        // After a complete undo the original is in place and incoming holds only the copy;
        // otherwise what the undo left may be the only copy, and the message says where.
        if (ran.error().undo_complete()) {
            (void)fs.remove_tree(transfer.incoming);
            (void)fs.remove_tree(transfer.marker);
        }
        return fail(move_error(name, ran.error().text()));
    }
    (void)fs.remove_tree(transfer.backup);
    (void)fs.remove_tree(transfer.marker);
    return {};
}

std::expected<Recovery, std::string> recover_to_library(std::string_view name, const Places& places, const Transfer& transfer,
    platform::FileSystem& fs)
{
    if (!layout::entry_exists(transfer.backup, fs))
        return drop_stale_marker(transfer, fs);
    bool was_on = layout::entry_exists(transfer.marker, fs);
    if (is_real_directory(places.live, fs) || layout::is_directory(places.parked, fs)) {
        clear_leftovers(transfer, fs);
        return Recovery::Continue;
    }
    if (storage_copy_present(places, fs)) {
        if (layout::entry_exists(transfer.incoming, fs))
            return fail(kept_error(name, transfer.backup, "the storage folder holds another copy"));
        std::optional<PlanStep> link;
        if (was_on)
            link = PlanStep { StepKind::CreateLink, *places.stored, places.live };
        return finish(name, transfer, link, fs);
    }
    return put_back(name, transfer, was_on ? places.live : places.parked, fs);
}

std::expected<Recovery, std::string> recover_to_community(std::string_view name, const Places& places, const Transfer& transfer,
    platform::FileSystem& fs)
{
    if (!layout::entry_exists(transfer.backup, fs))
        return drop_stale_marker(transfer, fs);
    bool was_on = layout::entry_exists(transfer.marker, fs);
    if (storage_copy_present(places, fs)) {
        clear_leftovers(transfer, fs);
        return Recovery::Continue;
    }
    if (is_real_directory(places.live, fs) || layout::is_directory(places.parked, fs)) {
        if (layout::entry_exists(transfer.incoming, fs))
            return fail(kept_error(name, transfer.backup, "the Community side holds another copy"));
        return finish(name, transfer, std::nullopt, fs);
    }
    auto back = put_back(name, transfer, *places.stored, fs);
    if (!back || !was_on || layout::entry_exists(places.live, fs))
        return back;
    if (auto made = layout::run_plan({ PlanStep { StepKind::CreateLink, *places.stored, places.live } }, fs); !made)
        return fail(move_error(name, made.error().text()));
    return Recovery::Continue;
}

// Nothing to move into the storage folder: external add-ons stay where they are, and a storage
// add-on is there already.
bool stays_where_it_is(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    return layout::is_external_link(folders, name, fs) || layout::find_link(layout::load_registry(folders, fs), name)
        || layout::links_to_library(folders, name, fs);
}

}  // namespace

std::string move_error(std::string_view name, std::string_view error)
{
    return quoted(name) + " could not be moved: " + std::string(error);
}

std::expected<void, std::string> move_folder_to_library(const layout::Folders& folders, std::string_view name, const ProgressFn& progress,
    platform::FileSystem& fs)
{
    if (!layout::valid_folder_name(name))
        return fail("invalid folder name " + quoted(name));
    if (!folders.library)
        return fail("No storage folder is set.");
    auto disabled = layout::disabled_folder(folders, fs);
    if (!disabled)
        return fail(disabled.error().text());
    Places places = places_of(folders, *disabled, name, fs);
    auto library_work = layout::library_work_folder(folders, fs);
    if (!library_work)
        return fail(move_error(name, library_work.error().text()));
    auto community_work = layout::community_work_folder(folders, fs);
    if (!community_work)
        return fail(move_error(name, community_work.error().text()));
    Transfer transfer = transfer_paths(**library_work, *community_work, places.live.filename().string());

    auto recovered = recover_to_library(name, places, transfer, fs);
    if (!recovered)
        return std::unexpected(recovered.error());
    if (*recovered == Recovery::Finished || stays_where_it_is(folders, name, fs))
        return {};
    bool switched_on = layout::is_directory(places.live, fs);
    if (!switched_on && !layout::is_directory(places.parked, fs)) {
        if (storage_copy_present(places, fs))
            return {};
        return fail(with_kept_copy(quoted(name) + " was not found.", transfer, fs));
    }
    if (layout::entry_exists(*places.stored, fs))
        return fail(quoted(name) + " already exists in the storage folder.");
    const std::filesystem::path& source = switched_on ? places.live : places.parked;
    clear_leftovers(transfer, fs);
    if (auto copied = copy_with_progress(name, source, transfer, progress, fs); !copied)
        return copied;
    std::vector<PlanStep> plan { { StepKind::Move, source, transfer.backup }, { StepKind::Move, transfer.incoming, *places.stored } };
    if (switched_on)
        plan.push_back({ StepKind::CreateLink, *places.stored, places.live });
    return run_transfer(name, transfer, switched_on, plan, fs);
}

std::expected<void, std::string> move_folder_to_community(const layout::Folders& folders, std::string_view name,
    const ProgressFn& progress, platform::FileSystem& fs)
{
    if (!layout::valid_folder_name(name))
        return fail("invalid folder name " + quoted(name));
    if (!folders.library)
        return fail("No storage folder is set.");
    auto disabled = layout::disabled_folder(folders, fs);
    if (!disabled)
        return fail(disabled.error().text());
    Places places = places_of(folders, *disabled, name, fs);
    auto community_work = layout::community_work_folder(folders, fs);
    if (!community_work)
        return fail(move_error(name, community_work.error().text()));
    auto library_work = layout::work_folder(*folders.library, fs);
    if (!library_work)
        return fail(move_error(name, library_work.error().text()));
    Transfer transfer = transfer_paths(*community_work, *library_work, places.live.filename().string());

    auto recovered = recover_to_community(name, places, transfer, fs);
    if (!recovered)
        return std::unexpected(recovered.error());
    if (*recovered == Recovery::Finished)
        return {};
    if (!storage_copy_present(places, fs))
        return fail(with_kept_copy(quoted(name) + " was not found in the storage folder.", transfer, fs));
    bool linked = layout::links_to_library(folders, name, fs);
    if (!linked && layout::entry_exists(places.live, fs))
        return fail("Another " + quoted(name) + " is in the Community folder already.");
    if (layout::entry_exists(places.parked, fs))
        return fail("A switched-off copy of " + quoted(name) + " already exists.");
    clear_leftovers(transfer, fs);
    if (auto copied = copy_with_progress(name, *places.stored, transfer, progress, fs); !copied)
        return copied;
    std::vector<PlanStep> plan { { StepKind::Move, *places.stored, transfer.backup } };
    if (linked)
        plan.push_back({ StepKind::RemoveLink, places.live, *places.stored });
    plan.push_back({ StepKind::Move, transfer.incoming, linked ? places.live : places.parked });
    return run_transfer(name, transfer, linked, plan, fs);
}

}  // namespace skyloft::manage
