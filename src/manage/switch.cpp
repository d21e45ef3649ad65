/*
 * Switches one add-on on or off. apply_state takes the add-on's lock through start_change, which
 * also gives its places (live, parked and the optional stored copy), then hands over to switch_on
 * or switch_off. Each of these checks the disk in a fixed order and acts on the first case that
 * matches. Switching on prefers an entry already live, then a parked folder, then a storage copy,
 * then a recorded link target. Switching off tells apart a link into the library, an external link
 * and a plain folder, and only external links write a record. apply_each runs apply_state for
 * every change and keeps just the error text.
 */
#include "manage/switch.h"

#include "layout/plan.h"
#include "layout/recovery.h"
#include "layout/registry.h"
#include "manage/places.h"

namespace skyloft::manage {

namespace {

std::unexpected<Error> not_found(std::string_view name)
{
    return std::unexpected(Error::missing(quoted(name) + " was not found."));
}

Result<> create_link(std::string_view name, const std::filesystem::path& target, const std::filesystem::path& live,
    platform::FileSystem& fs)
{
    // A one-step plan rather than a direct call, so a failure comes back as a plan error that
    // as_error turns into an Error for change_error.
    auto ran = layout::run_plan({ layout::PlanStep { layout::StepKind::CreateLink, target, live } }, fs);
    if (!ran)
        return std::unexpected(change_error(name, ran.error().as_error()));
    return {};
}

// The outcome of the save is ignored, so a failure leaves a stale record that
// drop_record_of_restored_link can clear on a later switch-on.
void drop_record(const layout::Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    (void)layout::update_registry(folders, [&](layout::Registry& registry) {
        layout::remove_links(registry, name);
        return true;
    }, fs);
}

// A switch-on stopped between re-creating a recorded link and dropping its record leaves both;
// the next switch-on finishes it.
void drop_record_of_restored_link(const layout::Folders& folders, std::string_view name, const Places& places, platform::FileSystem& fs)
{
    auto target = layout::find_link(layout::load_registry(folders, fs), name);
    // The record is dropped only when the live entry is a link to that same recorded target; a
    // live entry of any other kind keeps the record.
    if (target && link_names(places.live, *target, fs))
        drop_record(folders, name, fs);
}

Result<> switch_on(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    // Any entry at the live place means the add-on is already on, whether a folder or a link; only
    // the leftover-record cleanup runs.
    if (layout::entry_exists(places.live, fs)) {
        drop_record_of_restored_link(folders, name, places, fs);
        return {};
    }
    // A parked plain folder is renamed back before any storage copy is considered.
    if (layout::is_directory(places.parked, fs)) {
        if (auto moved = fs.move(places.parked, places.live); !moved)
            return std::unexpected(change_error(name, moved.error()));
        return {};
    }
    if (storage_copy_present(places, fs))
        return create_link(name, *places.stored, places.live, fs);
    auto target = layout::find_link(layout::load_registry(folders, fs), name);
    if (!target)
        return not_found(name);
    // Fails before anything is created, so no link is ever made to a target that cannot be
    // reached.
    if (!layout::is_directory(*target, fs))
        return std::unexpected(
            Error::missing(quoted(name) + " is stored in " + target->string() + ", which cannot be reached right now. Is the drive connected?"));
    // Link first, record second: if the run stops in between, both remain and the next switch-on
    // removes the record through drop_record_of_restored_link.
    TRY(create_link(name, *target, places.live, fs));
    // The link is back; a record that cannot be dropped now only stays in the file.
    drop_record(folders, name, fs);
    return {};
}

Result<> switch_off_external(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    // The target is read before anything changes; without it the link cannot be re-created later,
    // so nothing is touched.
    auto target = layout::external_link_target(folders, name, fs);
    if (!target)
        return std::unexpected(
            Error::missing(quoted(name) + " is a link to a folder that cannot be reached right now. Connect its drive, then switch it off."));
    // The target is saved before the link is removed, so a failure at either step never loses
    // where the add-on lives.
    auto saved = layout::update_registry(folders, [&](layout::Registry& registry) {
        layout::set_link(registry, name, *target);
        return true;
    }, fs);
    if (!saved)
        return std::unexpected(change_error(name, saved.error()));
    if (auto removed = layout::remove_link(places.live, fs); !removed)
        return std::unexpected(change_error(name, removed.error()));
    return {};
}

Result<> switch_off(const layout::Folders& folders, std::string_view name, const Places& places,
    platform::FileSystem& fs)
{
    // With nothing live, a parked folder, a storage copy or a recorded link all mean the add-on is
    // already off.
    if (!layout::entry_exists(places.live, fs)) {
        if (layout::is_directory(places.parked, fs) || storage_copy_present(places, fs)
            || layout::find_link(layout::load_registry(folders, fs), name))
            return {};
        return not_found(name);
    }
    // A link into the library is just removed; the storage copy stays in place, and switching on
    // links to it again, so no record is needed.
    if (layout::links_to_library(folders, name, fs)) {
        if (auto removed = layout::remove_link(places.live, fs); !removed)
            return std::unexpected(change_error(name, removed.error()));
        return {};
    }
    if (layout::is_external_link(folders, name, fs))
        return switch_off_external(folders, name, places, fs);
    // Refuses rather than moving over an existing parked entry, so neither copy is lost.
    if (layout::entry_exists(places.parked, fs))
        return std::unexpected(Error::refused("A switched-off copy of " + quoted(name) + " already exists."));
    if (auto moved = fs.move(places.live, places.parked); !moved)
        return std::unexpected(change_error(name, moved.error()));
    return {};
}

}  // namespace

json::Value to_json(const FolderResult& result)
{
    json::Value object = json::Value::object();
    object["folder"] = result.folder;
    object["error"] = json::or_null(result.error);
    return object;
}

json::Value to_json(const std::vector<FolderResult>& results)
{
    return json::array_of(results);
}

Error change_error(std::string_view name, Error cause)
{
    // For example, name abc and cause text "access denied" give '"abc" could not be changed:
    // access denied' followed by in_use_ending's text.
    cause.text = quoted(name) + " could not be changed: " + cause.text + std::string(in_use_ending(cause));
    return cause;
}

Result<> apply_state(const layout::Folders& folders, std::string_view name, Switch state, platform::FileSystem& fs)
{
    // A failure to take the lock or to settle an operation cut short ends the call here with
    // start_change's error.
    const HeldAddon addon = TRY(start_change(folders, name, { .explain = change_error }, fs));
    if (state == Switch::On)
        return switch_on(folders, name, addon.places, fs);
    return switch_off(folders, name, addon.places, fs);
}

std::vector<FolderResult> apply_each(const layout::Folders& folders, const std::vector<Change>& changes, platform::FileSystem& fs)
{
    std::vector<FolderResult> results;
    results.reserve(changes.size());
    for (const Change& change : changes) {
        auto applied = apply_state(folders, change.folder, change.enabled ? Switch::On : Switch::Off, fs);
        // Only the error text is kept; the error's kind is not passed on to the result.
        results.push_back(FolderResult { change.folder, applied ? std::nullopt : std::optional<std::string>(applied.error().text) });
    }
    return results;
}

}  // namespace skyloft::manage
