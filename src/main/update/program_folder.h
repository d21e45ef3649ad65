#pragma once

// The installed program folder: the folder a release archive unpacks to, with the executable,
// its icons and licences, and a marker file that says the folder is the program's own. Only a
// folder with the marker is ever replaced or removed by the program, so a copy of the
// executable dropped into a folder of unrelated files never takes those files with it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/update/signature.h"

namespace skyloft::update {

// The marker's file name inside the folder and the first line of its text; the second line is
// "version {version}".
inline constexpr std::string_view PROGRAM_MARKER_FILE = "skyloft-manager.program";
inline constexpr std::string_view PROGRAM_MARKER_HEAD = "Skyloft Manager program folder";

// The text the page shows when the running copy may not replace its folder.
inline constexpr std::string_view NOT_INSTALLED_TEXT =
    "This copy of Skyloft Manager was not installed from a release archive; update it the way you installed it.";

// "{head}\nversion {version}\n", then one line per file the release brought besides the marker,
// as a path relative to the folder ("icons/hicolor/16x16/apps/skyloft-manager.png").
[[nodiscard]] std::string program_marker_text(std::string_view version, const std::vector<std::string>& files = {});

// The top-level entries of a program folder made before markers listed their files; such a
// marker (no file lines) vouches for these names only.
inline constexpr std::string_view UNLISTED_RELEASE_ENTRIES[] = { "skyloft-manager", "skyloft-manager.program", "README.txt", "icons", "licenses" };

// True when `folder` is a real folder (not a link) holding the marker as a regular file whose
// first line is PROGRAM_MARKER_HEAD.
[[nodiscard]] bool is_program_folder(const std::filesystem::path& folder);

// The version named by the folder's marker; none without a marker or a version line.
[[nodiscard]] std::optional<std::string> program_folder_version(const std::filesystem::path& folder);

// The first entry of `folder` (links not followed) that the release did not bring: not listed
// by the marker, nor a folder on the way to a listed file; with a marker that lists no files,
// a top-level entry not in UNLISTED_RELEASE_ENTRIES. None when there is no such entry. Replacing
// the folder would delete such an entry, so it must not happen.
[[nodiscard]] std::optional<std::string> foreign_entry(const std::filesystem::path& folder);

// Why the running program may not replace `folder`: none when the folder carries the marker,
// the marker's second line is "version {X}" (X not empty), the folder holds nothing the release
// did not bring (foreign_entry) and `folder / program_file` is the running executable (the same
// file, links resolved); otherwise a sentence for the log naming the folder and what is wrong.
[[nodiscard]] std::optional<std::string> replace_refusal(const std::filesystem::path& folder, std::string_view program_file,
    const std::filesystem::path& running_executable);

}  // namespace skyloft::update
