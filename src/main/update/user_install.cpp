/*
 * Installs the program for the current user from an unpacked program folder and removes that
 * install again, using the paths gathered in UserPlaces. Installation checks the source and the
 * launcher path before changing anything. It then copies the folder (unless the source already is
 * the installed one), replaces the launcher link, copies the icons and registers the desktop
 * entries, stopping at the first failure. Uninstall walks the same places and removes the launcher
 * and the program folders only when they pass the checks for ours. It records in UninstallOutcome
 * each path removed, each file edited and each item left, and stops at the first failure.
 * is_our_launcher is the shared test of the launcher link, used by install, by uninstall and by
 * the desktop-entry choices.
 */
#include "main/update/user_install.h"

#include <cerrno>
#include <unistd.h>

#include "main/config/config.h"
#include "main/update/installer.h"
#include "main/update/program_folder.h"
#include "platform/desktop_entries.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace skyloft::update {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view INSTALL_LEAD = "Skyloft Manager could not be installed";
constexpr std::string_view UNINSTALL_LEAD = "Skyloft Manager could not be uninstalled";

// Every file failure carries its errno and a sentence of the form "{lead}: {path}: {system text}".
Error file_error(std::string_view lead, const fs::path& path, int code)
{
    return Error::system(code, std::string(lead) + ": " + path.string() + ": " + platform::os_error_text(code));
}

// Tests the path itself without following a link, so a dangling link still counts as present. A
// stat error other than not-found also counts as present.
bool exists_as_is(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Our launcher is a link to the installed program and nothing else.
bool is_our_launcher(const UserPlaces& places)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(places.launcher, ec)))
        return false;
    // Compares the stored link text, not the resolved target. A relative link, or one reaching the
    // same file through another spelling, does not count as ours. A failed read gives an empty
    // path, which never matches.
    return fs::read_symlink(places.launcher, ec) == places.program_folder / PROGRAM_FILE && !ec;
}

Result<> copy_folder(const fs::path& source, const fs::path& into)
{
    std::error_code ec;
    // copy_symlinks copies links as links rather than their targets, and overwrite_existing lets
    // the copy replace files already in `into`. Any error is reported against the source.
    fs::copy(source, into, fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return std::unexpected(file_error(INSTALL_LEAD, source, ec.value()));
    return {};
}

// The link is made beside its place and renamed over it, so the launcher is never missing.
Result<> make_launcher(const UserPlaces& places)
{
    std::error_code ec;
    fs::create_directories(places.launcher.parent_path(), ec);
    if (ec)
        return std::unexpected(file_error(INSTALL_LEAD, places.launcher.parent_path(), ec.value()));
    // Example: the launcher "~/.local/bin/skyloft-manager" is first made as "skyloft-manager.new"
    // beside it. A stale .new left from an earlier run is removed first, with its error ignored,
    // because create_symlink fails on an existing path.
    fs::path temporary = places.launcher;
    temporary += ".new";
    fs::remove(temporary, ec);
    fs::create_symlink(places.program_folder / PROGRAM_FILE, temporary, ec);
    if (ec)
        return std::unexpected(file_error(INSTALL_LEAD, temporary, ec.value()));
    // POSIX rename replaces the existing launcher in one step. On failure, errno is saved before
    // fs::remove can change it, and the temporary link is cleaned up.
    if (::rename(temporary.c_str(), places.launcher.c_str()) != 0) {
        const int error = errno;
        fs::remove(temporary, ec);
        return std::unexpected(file_error(INSTALL_LEAD, places.launcher, error));
    }
    return {};
}

Result<> copy_icons(const UserPlaces& places)
{
    const fs::path from = places.program_folder / "icons" / "hicolor";
    // Icons missing from the program folder are skipped. The first icon that fails to copy ends
    // the loop, and the icons copied before it stay in place.
    for (const auto& icon : icon_files()) {
        std::error_code ec;
        if (!fs::is_regular_file(from / icon, ec))
            continue;
        const fs::path to = places.icon_theme / icon;
        fs::create_directories(to.parent_path(), ec);
        // copy_file runs only when the destination folder was made, and either error is reported
        // against the destination file.
        if (!ec)
            fs::copy_file(from / icon, to, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return std::unexpected(file_error(INSTALL_LEAD, to, ec.value()));
    }
    return {};
}

// The installed program is named by its launcher, not by the executable inside the folder, and is
// listed in the menu with its icon.
platform::DesktopProgram installed_program(const UserPlaces& places)
{
    return platform::DesktopProgram { std::string(config::PRODUCT_NAME), std::string(config::DESKTOP_FILE_NAME), places.launcher,
        std::string(ICON_NAME), platform::MenuListing::Shown };
}

Result<> write_desktop_entries(const UserPlaces& places)
{
    const platform::DesktopProgram program = installed_program(places);
    // The URL scheme is registered before the autostart entry is touched. Either error gets the
    // install lead prefixed to its text.
    if (auto registered = platform::register_url_scheme(program, config::DEEP_LINK_SCHEME); !registered)
        return std::unexpected(std::move(registered.error()).prefixed(std::string(INSTALL_LEAD) + ": "));
    // A start-at-login entry made by a copy run from elsewhere now starts the installed one.
    if (exists_as_is(places.autostart_entry)) {
        // Only an entry that already exists is rewritten, so installing never turns start at login
        // on.
        if (auto enabled = platform::enable_start_at_login(program, config::START_AT_LOGIN_ARGUMENTS); !enabled)
            return std::unexpected(std::move(enabled.error()).prefixed(std::string(INSTALL_LEAD) + ": "));
    }
    return {};
}

// Removes one file or link; an absent one counts as removed.
Result<> remove_file(const fs::path& path, UninstallOutcome& outcome)
{
    // unlink removes a link itself, never its target. ENOENT counts as success and is not recorded
    // in `removed`.
    if (::unlink(path.c_str()) == 0) {
        outcome.removed.push_back(path);
        return {};
    }
    if (errno == ENOENT)
        return {};
    return std::unexpected(file_error(UNINSTALL_LEAD, path, errno));
}

Result<> remove_program_folder(const fs::path& folder, UninstallOutcome& outcome)
{
    // Three guards apply in order: an absent folder is no error, a folder without the marker file
    // is left, and a folder holding a foreign entry is left. Only after all three is the folder
    // removed whole.
    if (!exists_as_is(folder))
        return {};
    if (!is_program_folder(folder)) {
        outcome.left.push_back(folder.string() + " has no " + std::string(PROGRAM_MARKER_FILE) + " file and was left as it is.");
        return {};
    }
    if (auto foreign = foreign_entry(folder)) {
        outcome.left.push_back(folder.string() + " holds " + *foreign + ", which did not come with the release, and was left as it is.");
        return {};
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        return std::unexpected(file_error(UNINSTALL_LEAD, folder, ec.value()));
    outcome.removed.push_back(folder);
    return {};
}

}  // namespace

// Any of the four lookups failing gives the same error. The launcher sits directly in the user
// programs folder, while the desktop entry and the autostart entry share DESKTOP_FILE_NAME in
// different folders.
Result<UserPlaces> user_places()
{
    auto data_home = platform::user_data_home_folder();
    auto config_home = platform::roaming_app_data_folder();
    auto programs = platform::user_programs_folder();
    auto webview = platform::webview_folder_location();
    if (!data_home || !config_home || !programs || !webview)
        return std::unexpected(Error::missing("The home folder is not known."));
    return UserPlaces {
        *data_home / config::PACKAGE_NAME / "program",
        *programs / PROGRAM_FILE,
        *data_home / "icons" / "hicolor",
        *data_home / "applications" / config::DESKTOP_FILE_NAME,
        *config_home / "autostart" / config::DESKTOP_FILE_NAME,
        *webview,
    };
}

std::vector<fs::path> icon_files()
{
    // Example: ICON_NAME "skyloft-manager" and size 16 give "16x16/apps/skyloft-manager.png". The
    // result holds the eight PNG paths in ICON_SIZES order, then
    // "scalable/apps/skyloft-manager.svg" last.
    std::vector<fs::path> files;
    const std::string png = std::string(ICON_NAME) + ".png";
    for (int size : ICON_SIZES)
        files.push_back(fs::path(std::to_string(size) + "x" + std::to_string(size)) / "apps" / png);
    files.push_back(fs::path("scalable") / "apps" / (std::string(ICON_NAME) + ".svg"));
    return files;
}

fs::path desktop_entry_program(const fs::path& running_executable, const UserPlaces& places)
{
    std::error_code ec;
    // The launcher is chosen only when it is our link and fs::equivalent finds it to be the same
    // file as the running executable. Any error from equivalent falls back to the executable.
    if (is_our_launcher(places) && fs::equivalent(places.launcher, running_executable, ec) && !ec)
        return places.launcher;
    return running_executable;
}

bool program_installed(const UserPlaces& places)
{
    std::error_code ec;
    return is_our_launcher(places) && fs::is_regular_file(places.program_folder / PROGRAM_FILE, ec);
}

platform::DesktopProgram desktop_program_for(const fs::path& running_executable, const UserPlaces& places)
{
    // This holds exactly when desktop_entry_program picked the launcher. Any other copy gets no
    // icon and a hidden menu listing.
    if (desktop_entry_program(running_executable, places) == places.launcher)
        return installed_program(places);
    return platform::DesktopProgram { std::string(config::PRODUCT_NAME), std::string(config::DESKTOP_FILE_NAME), running_executable, {},
        platform::MenuListing::Hidden };
}

std::optional<platform::DesktopProgram> deep_link_handler_for(const fs::path& running_executable, const UserPlaces& places)
{
    auto program = desktop_program_for(running_executable, places);
    // A hidden listing means a copy other than the installed program. Such a copy registers
    // nothing while an install exists, so the installed entry keeps the scheme.
    if (program.listing == platform::MenuListing::Hidden && program_installed(places))
        return std::nullopt;
    return program;
}

Result<InstallOutcome> install_for_user(const fs::path& source, const UserPlaces& places)
{
    std::error_code ec;
    // The source must give a version and hold the executable as a regular file before anything
    // else is checked.
    const auto version = program_folder_version(source);
    if (!version || !fs::is_regular_file(source / PROGRAM_FILE, ec))
        return std::unexpected(Error::refused(std::string(INSTALL_LEAD) + ": " + source.string() + " is not a Skyloft Manager program folder."));
    // The folder is copied whole, and later replaced whole by updates.
    if (auto foreign = foreign_entry(source))
        return std::unexpected(Error::refused(std::string(INSTALL_LEAD) + ": " + source.string() + " holds " + *foreign
                + ", which did not come with the release. Unpack the release archive into a folder of its own and try again."));
    // The launcher path is refused only when something other than our link is there. An absent
    // path or our own link lets installation go on, and all refusals come before the first change
    // on disk.
    if (exists_as_is(places.launcher) && !is_our_launcher(places))
        return std::unexpected(Error::refused(std::string(INSTALL_LEAD) + ": " + places.launcher.string()
                + " is in the way and was not made by Skyloft Manager. Move it away and try again."));

    // In place means the source resolves to the installed folder itself, so no copy is made. An
    // error from equivalent, such as a program folder that does not exist yet, counts as not in
    // place.
    const bool in_place = fs::equivalent(source, places.program_folder, ec) && !ec;
    if (!in_place) {
        fs::create_directories(places.program_folder.parent_path(), ec);
        if (ec)
            return std::unexpected(file_error(INSTALL_LEAD, places.program_folder.parent_path(), ec.value()));
        // The lambda copies the source into whatever path put_program_folder passes to it. TRY
        // returns any error at once.
        TRY(put_program_folder(places.program_folder, PROGRAM_FILE, INSTALL_LEAD,
            [&source](const fs::path& into) { return copy_folder(source, into); }));
    }
    // The launcher, icons and desktop entries are made after the folder step, so the new link is
    // made only once the folder holding its target is in place. The desktop entries that name the
    // launcher come last.
    TRY(make_launcher(places));
    TRY(copy_icons(places));
    TRY(write_desktop_entries(places));
    return InstallOutcome { *version, places.program_folder, places.launcher };
}

Result<UninstallOutcome> uninstall_for_user(const UserPlaces& places)
{
    UninstallOutcome outcome;
    // The launcher is removed only when it is our link. Anything else at that path is left and
    // reported.
    if (is_our_launcher(places)) {
        TRY(remove_file(places.launcher, outcome));
    } else if (exists_as_is(places.launcher)) {
        outcome.left.push_back(places.launcher.string() + " is not the program's launcher and was left as it is.");
    }
    // The desktop entry, the autostart entry and every icon path are removed whatever their
    // content. Absent ones are skipped silently.
    std::vector<fs::path> files { places.desktop_entry, places.autostart_entry };
    for (const auto& icon : icon_files())
        files.push_back(places.icon_theme / icon);
    for (const auto& file : files) {
        TRY(remove_file(file, outcome));
    }
    // The returned bool tells whether the file was edited, and only then is a sentence added to
    // `changed`.
    auto unregistered = platform::unregister_url_scheme(config::DESKTOP_FILE_NAME, config::DEEP_LINK_SCHEME);
    if (!unregistered)
        return std::unexpected(std::move(unregistered.error()).prefixed(std::string(UNINSTALL_LEAD) + ": "));
    if (*unregistered)
        outcome.changed.push_back("The handler of " + std::string(config::DEEP_LINK_SCHEME) + ":// links was taken out of mimeapps.list.");
    if (exists_as_is(places.webview_folder)) {
        std::error_code ec;
        fs::remove_all(places.webview_folder, ec);
        if (ec)
            return std::unexpected(file_error(UNINSTALL_LEAD, places.webview_folder, ec.value()));
        outcome.removed.push_back(places.webview_folder);
    }
    const fs::path parent = places.program_folder.parent_path();
    fs::path old = places.program_folder;
    old += ".old";
    // Checks the installed folder and the two leftovers beside it, each through
    // remove_program_folder's guards. For ".../skyloft-manager/program" these are
    // ".program.update" and "program.old".
    for (const auto& folder : { places.program_folder, parent / std::string(".").append(places.program_folder.filename().string()).append(".update"), old }) {
        TRY(remove_program_folder(folder, outcome));
    }
    // Only when nothing else is left in it.
    if (::rmdir(parent.c_str()) == 0)
        outcome.removed.push_back(parent);
    return outcome;
}

}  // namespace skyloft::update
