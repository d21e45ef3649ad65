#include "manage/move.h"

#include <algorithm>

#include "layout/journal.h"
#include "layout/plan.h"
#include "layout/recovery.h"
#include "layout/registry.h"
#include "manage/places.h"
#include "manage/tree_copy.h"

namespace skyloft::manage {

namespace {

using layout::PlanStep;
using layout::StepKind;

// The work paths of one move: the copy on the destination side and the original's backup on
// the source side. A path an undeletable leftover still holds is not reused (free_path).
struct Transfer {
    std::filesystem::path incoming;
    std::filesystem::path backup;
};

Result<Transfer> transfer_paths(const std::filesystem::path& destination_work, const std::filesystem::path& source_work,
    std::string_view name, platform::FileSystem& fs)
{
    auto incoming = layout::work_subfolder(destination_work, layout::INCOMING_FOLDER_NAME, fs);
    if (!incoming)
        return std::unexpected(move_error(name, incoming.error()));
    auto backup = layout::work_subfolder(source_work, layout::BACKUP_FOLDER_NAME, fs);
    if (!backup)
        return std::unexpected(move_error(name, backup.error()));
    return Transfer { layout::free_path(*incoming / std::string(name), fs),
        layout::free_path(*backup / (std::string(MOVED_PREFIX) + std::string(name)), fs) };
}

// The refusal of a name with nothing to move (Missing), which also says where a copy from an
// earlier move is still kept: it may be the only one.
std::unexpected<Error> not_found_keeping(std::string message, const std::filesystem::path& incoming, platform::FileSystem& fs)
{
    if (layout::entry_exists(incoming, fs))
        message += " A copy from an earlier move is kept in " + incoming.string() + ".";
    return std::unexpected(Error::missing(std::move(message)));
}

Result<> copy_with_progress(std::string_view name, const std::filesystem::path& source, const Transfer& transfer,
    const ProgressFn& progress, platform::FileSystem& fs)
{
    auto total = tree_size(source, fs);
    if (!total)
        return std::unexpected(move_error(name, total.error()));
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
        layout::dispose(transfer.incoming, fs);
        return std::unexpected(move_error(name, copied.error()));
    }
    if (reported != *total)
        report(*total);
    return {};
}

// Runs the plan under a journal (layout/journal.h), so that a move cut short anywhere in it is
// finished or rolled back at the next access to the add-on.
Result<> run_transfer(const layout::Folders& folders, std::string_view name, const Transfer& transfer,
    const std::vector<PlanStep>& plan, platform::FileSystem& fs)
{
    layout::Journal journal { "move", { std::string(name) }, plan, { transfer.backup }, { transfer.incoming }, {}, {}, {} };
    auto file = layout::start_journal(folders, "move-" + layout::addon_lock_key(name), journal, fs);
    if (!file) {
        layout::dispose(transfer.incoming, fs);
        return std::unexpected(move_error(name, file.error()));
    }
    auto ran = layout::run_plan(plan, fs);
    if (!ran) {
        // After a complete undo the original is in place and incoming holds only the copy;
        // otherwise what the undo left may be the only copy: the message says where, and the
        // journal stays so that the next access puts it back.
        if (ran.error().undo_complete())
            layout::close_undone_journal(*file, journal, fs);
        return std::unexpected(move_error(name, ran.error().as_error()));
    }
    // The add-on is in its new place; a records failure cannot happen (a move changes none).
    (void)layout::finish_journal(folders, *file, journal, fs);
    return {};
}

// Nothing to move into the storage folder: external add-ons stay where they are, and a storage
// add-on is there already.
bool stays_where_it_is(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    return layout::is_external_link(folders, name, fs) || layout::find_link(layout::load_registry(folders, fs), name)
        || layout::links_to_library(folders, name, fs);
}

// The side a move goes to.
enum class Toward { Library, Community };

// What both moves hold and know before they look at the add-on.
struct MoveStart {
    layout::HeldLocks held;
    Places places;
    std::filesystem::path library_work;
    std::filesystem::path community_work;
    std::string spelling;  // the add-on's folder name as the Community folder spells it
};

// Checks the name and that a storage folder is set, takes the add-on's lock, finds its places,
// and makes both work folders, the destination's first.
Result<MoveStart> start_move(const layout::Folders& folders, std::string_view name, Toward toward,
    platform::FileSystem& fs)
{
    auto [held, places] = TRY(start_change(folders, name, { .explain = move_error, .storage = ChangeStart::Storage::Required }, fs));
    const auto library_work = [&] { return layout::work_folder(*folders.library, fs); };
    const auto community_work = [&] { return layout::community_work_folder(folders, fs); };
    auto destination = toward == Toward::Library ? library_work() : community_work();
    if (!destination)
        return std::unexpected(move_error(name, destination.error()));
    auto source = toward == Toward::Library ? community_work() : library_work();
    if (!source)
        return std::unexpected(move_error(name, source.error()));
    std::string spelling = places.live.filename().string();
    const bool to_library = toward == Toward::Library;
    return MoveStart { std::move(held), std::move(places), to_library ? *destination : *source,
        to_library ? *source : *destination, std::move(spelling) };
}

}  // namespace

Error move_error(std::string_view name, Error cause)
{
    return std::move(cause).prefixed(quoted(name) + " could not be moved: ");
}

Result<> move_folder_to_library(const layout::Folders& folders, std::string_view name, const ProgressFn& progress,
    platform::FileSystem& fs)
{
    const MoveStart start = TRY(start_move(folders, name, Toward::Library, fs));
    const Places& places = start.places;
    const std::string& spelling = start.spelling;

    if (stays_where_it_is(folders, name, fs))
        return {};
    bool switched_on = layout::is_directory(places.live, fs);
    if (!switched_on && !layout::is_directory(places.parked, fs)) {
        if (storage_copy_present(places, fs))
            return {};
        return not_found_keeping(quoted(name) + " was not found.", start.library_work / layout::INCOMING_FOLDER_NAME / spelling, fs);
    }
    if (layout::entry_exists(*places.stored, fs))
        return std::unexpected(Error::refused(quoted(name) + " already exists in the storage folder."));
    const std::filesystem::path& source = switched_on ? places.live : places.parked;
    Transfer transfer = TRY(transfer_paths(start.library_work, start.community_work, spelling, fs));
    TRY(copy_with_progress(name, source, transfer, progress, fs));
    std::vector<PlanStep> plan { { StepKind::Move, source, transfer.backup }, { StepKind::Move, transfer.incoming, *places.stored } };
    if (switched_on)
        plan.push_back({ StepKind::CreateLink, *places.stored, places.live });
    return run_transfer(folders, name, transfer, plan, fs);
}

Result<> move_folder_to_community(const layout::Folders& folders, std::string_view name,
    const ProgressFn& progress, platform::FileSystem& fs)
{
    const MoveStart start = TRY(start_move(folders, name, Toward::Community, fs));
    const Places& places = start.places;
    const std::string& spelling = start.spelling;

    if (!storage_copy_present(places, fs))
        return not_found_keeping(quoted(name) + " was not found in the storage folder.",
            start.community_work / layout::INCOMING_FOLDER_NAME / spelling, fs);
    bool linked = layout::links_to_library(folders, name, fs);
    if (!linked && layout::entry_exists(places.live, fs))
        return std::unexpected(Error::refused("Another " + quoted(name) + " is in the Community folder already."));
    if (layout::entry_exists(places.parked, fs))
        return std::unexpected(Error::refused("A switched-off copy of " + quoted(name) + " already exists."));
    Transfer transfer = TRY(transfer_paths(start.community_work, start.library_work, spelling, fs));
    TRY(copy_with_progress(name, *places.stored, transfer, progress, fs));
    std::vector<PlanStep> plan { { StepKind::Move, *places.stored, transfer.backup } };
    if (linked)
        plan.push_back({ StepKind::RemoveLink, places.live, *places.stored });
    plan.push_back({ StepKind::Move, transfer.incoming, linked ? places.live : places.parked });
    return run_transfer(folders, name, transfer, plan, fs);
}

}  // namespace skyloft::manage
