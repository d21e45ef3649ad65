#pragma once

// Installing the program for one user from a program folder (an unpacked release archive), and
// removing it again. The program folder goes to "{data home}/skyloft-manager/program"; a link
// on the user's PATH, the icons in the hicolor theme and the desktop entry point at it. The
// desktop entries name the launcher, not the folder's executable, so they stay valid whatever
// an update does to the folder. Blocking; nothing here needs a display.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/update/signature.h"
#include "platform/desktop_entries.h"

namespace skyloft::update {

inline constexpr std::string_view PROGRAM_FILE = "skyloft-manager";
inline constexpr std::string_view ICON_NAME = "skyloft-manager";
// The PNG sizes a program folder carries in "icons/hicolor/{size}x{size}/apps", besides the
// drawing in "icons/hicolor/scalable/apps".
inline constexpr std::array<int, 8> ICON_SIZES { 16, 24, 32, 48, 64, 128, 256, 512 };

// Where a per-user install puts its parts.
struct UserPlaces {
    std::filesystem::path program_folder;   // {data home}/skyloft-manager/program
    std::filesystem::path launcher;         // ~/.local/bin/skyloft-manager, a link to the program
    std::filesystem::path icon_theme;       // {data home}/icons/hicolor
    std::filesystem::path desktop_entry;    // {data home}/applications/skyloft-manager.desktop
    std::filesystem::path autostart_entry;  // {config home}/autostart/skyloft-manager.desktop
    std::filesystem::path webview_folder;   // {state home}/skyloft.manager/webview, the window's web storage
};

// The places for the current user (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME).
// Errors: "The home folder is not known."
[[nodiscard]] Result<UserPlaces> user_places();

// The icon files of a theme folder laid out as hicolor, relative to it, the drawing last.
[[nodiscard]] std::vector<std::filesystem::path> icon_files();

// What the desktop entries should start: the launcher when it leads to the running executable
// (an installed program), else the executable itself.
[[nodiscard]] std::filesystem::path desktop_entry_program(const std::filesystem::path& running_executable, const UserPlaces& places);

// Whether a program is installed for the user: the launcher is our link and the program folder
// holds the executable it leads to.
[[nodiscard]] bool program_installed(const UserPlaces& places);

// The running program as its desktop entries name it: the installed program through its
// launcher, listed in the menu with its icon; any other copy (a build, a folder copied
// elsewhere) by its own executable, not listed.
[[nodiscard]] platform::DesktopProgram desktop_program_for(const std::filesystem::path& running_executable, const UserPlaces& places);

// The entry a start registers as the handler of the deep-link scheme. The installed program
// registers its own (putting it back when anything changed it). Another copy registers none
// while a program is installed: the entry and the scheme's default are the installed
// program's and stay as they are; a link they start while the copy runs reaches the copy
// through the single-instance hand-over. With no program installed the copy registers itself,
// not listed in the menu, so links work from a build as well.
[[nodiscard]] std::optional<platform::DesktopProgram> deep_link_handler_for(
    const std::filesystem::path& running_executable, const UserPlaces& places);

struct InstallOutcome {
    std::string version;
    std::filesystem::path program_folder;
    std::filesystem::path launcher;
};

// Installs from `source`, a program folder: copies it in place of the installed one (see
// put_program_folder; nothing is copied when `source` is the installed folder), makes the
// launcher link, copies the icons into the theme, writes the desktop entry (listed in the menu,
// default handler of the deep-link scheme) and points an existing start-at-login entry at the
// launcher. Errors (lead "Skyloft Manager could not be installed"): "{lead}: {source} is not a
// Skyloft Manager program folder."; "{lead}: {source} holds {entry}, which did not come with
// the release. Unpack the release archive into a folder of its own and try again." (see
// foreign_entry); "{lead}: {path} is in the way and was not made by Skyloft
// Manager. Move it away and try again." for a launcher path that holds anything but our link;
// put_program_folder's; "{lead}: {path}: {system text}". Nothing is changed when the source or
// the launcher is refused.
[[nodiscard]] Result<InstallOutcome> install_for_user(const std::filesystem::path& source, const UserPlaces& places);

struct UninstallOutcome {
    std::vector<std::filesystem::path> removed;
    std::vector<std::string> changed;  // sentences naming files edited rather than removed
    std::vector<std::string> left;     // sentences naming what was not ours and stays
};

// Removes what install_for_user and the program made: the launcher when it is our link, the
// icons, the desktop entry and our handler of the deep-link scheme in mimeapps.list, the
// start-at-login entry, the window's web storage, the program folder and leftovers of its
// updates when they carry the marker (the program folder only when it holds nothing else, see
// foreign_entry), and "{data home}/skyloft-manager" when it is then empty. The user's settings
// (the data folder), log and library records stay. Errors: "Skyloft Manager could not be
// uninstalled: {path}: {system text}", after which the parts not yet reached are still there.
[[nodiscard]] Result<UninstallOutcome> uninstall_for_user(const UserPlaces& places);

}  // namespace skyloft::update
