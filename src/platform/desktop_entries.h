#pragma once

// The program's entries in the desktop: the handler of its deep-link scheme and the entry
// that starts it at login. Both are per user and are written as desktop entries.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skyloft::platform {

// Failures are Errors whose text is a lower-case fragment naming the file and the system's
// text: System with the errno for a file, Missing when the home folder is not known, Invalid
// for text that cannot be quoted.

// Whether the scheme's entry also stands in the applications menu: an installed program's
// does; a copy run from anywhere else only handles links.
enum class MenuListing { Hidden, Shown };

struct DesktopProgram {
    std::string name;                  // "Skyloft Manager"
    std::string file_name;             // "skyloft-manager.desktop"
    std::filesystem::path executable;  // absolute path of the program, or of its launcher
    std::string icon;                  // icon name in the icon theme; empty: none
    MenuListing listing = MenuListing::Hidden;
};

// The running program's absolute path (/proc/self/exe).
[[nodiscard]] Result<std::filesystem::path> running_executable();

// One Exec argument: always quoted, with ", `, $ and \ escaped and "%" doubled, then with the
// backslashes of the result doubled for the entry's string escaping. Refuses text holding a
// control character (a line break would end the entry's line). Exposed for the tests.
[[nodiscard]] Result<std::string> quote_exec_argument(std::string_view argument);

// Writes "{data home}/applications/{file_name}" (replacing it whole) with the handler of
// "x-scheme-handler/{scheme}" and Exec "{quoted executable} %u" (with Icon= when the program
// has an icon, and NoDisplay=true unless it is listed in the menu), then makes it the scheme's
// default handler: through xdg-mime when it is on PATH and succeeds, otherwise by setting
// the key in the [Default Applications] group of "{config home}/mimeapps.list" (other lines
// kept; the file is replaced whole). Meant to run at every start, so a moved program repairs
// its links; when the entry already holds this text and mimeapps.list already names it first
// for the scheme, nothing is written and xdg-mime is not run. Errors: unknown home, a path that cannot be quoted, a file that cannot be written,
// a mimeapps.list that exists but cannot be read.
[[nodiscard]] Result<void> register_url_scheme(const DesktopProgram& program, std::string_view scheme);

// Takes `file_name` out of the handlers of "x-scheme-handler/{scheme}" in
// "{config home}/mimeapps.list", in [Default Applications] and [Added Associations] (where
// xdg-mime and the desktops put it). A line left without a handler goes; the file goes when
// no setting is left in it; every other line is kept and the file is replaced whole. Gives
// whether the file changed; an absent file counts as done. Errors: unknown home, a file
// that cannot be read or written.
[[nodiscard]] Result<bool> unregister_url_scheme(std::string_view file_name, std::string_view scheme);

// Start at login, per user: "{config home}/autostart/{file_name}" with Exec
// "{quoted executable} {arguments}" (an argument is quoted when it holds a reserved character). Enabling replaces the file whole.
[[nodiscard]] Result<void> enable_start_at_login(const DesktopProgram& program, const std::vector<std::string>& arguments);

// Removes the entry; an absent entry counts as removed.
[[nodiscard]] Result<void> disable_start_at_login(const DesktopProgram& program);

// True when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group). Errors: the file exists but
// cannot be read.
[[nodiscard]] Result<bool> is_start_at_login_enabled(const DesktopProgram& program);

}  // namespace skyloft::platform
