#pragma once

// Where one add-on can lie, as the switch, uninstall and move operations look at it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "layout/folders.h"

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

// S/<name> is a directory (links followed).
[[nodiscard]] bool storage_copy_present(const Places& places, platform::FileSystem& fs = platform::local_file_system());
// The entry is a directory itself, not a link to one.
[[nodiscard]] bool is_real_directory(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());
// `link` is a link whose stored target names `target` (whether or not that exists now).
[[nodiscard]] bool link_names(const std::filesystem::path& link, const std::filesystem::path& target,
    platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::manage
