#pragma once

// Where one add-on can lie, as the switch, uninstall and move operations look at it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "layout/folders.h"
#include "layout/locks.h"

namespace skyloft::manage {

using layout::quoted;

// folder/<name> spelled as the disk spells it (ASCII case ignored); folder/<name> as given when
// nothing of that name is there.
[[nodiscard]] std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

struct Places {
    std::filesystem::path live;                 // C/<name>
    std::filesystem::path parked;               // W/disabled/<name>
    std::optional<std::filesystem::path> stored;  // S/<name>; absent without storage folder
};

// Computes the three paths, all with the spelling layout::addon_name_as_listed gives the name
// (its refusal of a name that matches several folders only ignoring case, or several whose
// names are not valid UTF-8 and read alike, is the error);
// `disabled` is the disabled folder already made by the caller.
[[nodiscard]] Result<Places> places_of(const layout::Folders& folders, const std::filesystem::path& disabled, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// How the failure texts of switching and uninstalling end: with the question whether the
// simulator or a file manager has the add-on open, except after a link in the place of one of
// the program's own folders or files (layout::is_own_link_refusal), which nothing that has the
// add-on open causes: a full stop then.
[[nodiscard]] std::string_view in_use_ending(const Error& cause);

// The start every change of one add-on shares, and how a change tells its failures.
struct ChangeStart {
    // Turns a failure into the change's own ("... could not be changed: ..."), keeping its kind.
    Error (*explain)(std::string_view name, Error cause);
    // Whether the change needs the storage folder set.
    enum class Storage { Optional, Required } storage = Storage::Optional;
    // Whether a failure to make the disabled folder is explained too or passed up as it is.
    enum class DisabledFolder { AsIs, Explained } disabled_folder = DisabledFolder::AsIs;
};

// The add-on's lock, held as long as this lives, and its places.
struct HeldAddon {
    layout::HeldLocks held;
    Places places;
};

// In this order: refuses a name that is no folder name ('invalid folder name "{}"', Invalid),
// refuses a change that needs the storage folder without one ("No storage folder is set.",
// Missing), takes the add-on's lock and settles an operation on it that was cut short
// (layout::begin_change; its failure explained), makes the disabled folder (its failure as
// `rules` says) and finds the places (places_of; its error as it is). Nothing is changed on
// disk before the lock is held.
[[nodiscard]] Result<HeldAddon> start_change(const layout::Folders& folders, std::string_view name, const ChangeStart& rules,
    platform::FileSystem& fs = platform::local_file_system());

// S/<name> is a directory (links followed).
[[nodiscard]] bool storage_copy_present(const Places& places, platform::FileSystem& fs = platform::local_file_system());
// `link` is a link whose stored target names `target` (whether or not that exists now).
[[nodiscard]] bool link_names(const std::filesystem::path& link, const std::filesystem::path& target,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
