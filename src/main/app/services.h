#pragma once

// The window's start-at-login and self-update services over the program's own modules.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <memory>
#include <optional>

#include "common/error.h"
#include "main/window/desktop_shell.h"
#include "main/startup/app_context.h"
#include "main/window/services.h"
#include "platform/desktop_entries.h"

namespace skyloft::app {

// The running program as its desktop entries name it: through the launcher, listed in the menu
// with its icon, when it is the installed program; else its executable, not listed.
[[nodiscard]] Result<platform::DesktopProgram> desktop_entry_program();

// The entry this start registers as the deep-link handler: none when it is a copy other than
// the installed program while one is installed (see update::deep_link_handler_for).
[[nodiscard]] Result<std::optional<platform::DesktopProgram>> deep_link_handler();

// The folder beside the executable that holds its icons laid out as a theme ("icons", with
// "hicolor" inside); empty when the executable's path is not known.
[[nodiscard]] std::filesystem::path program_icon_folder();

// Start at login through the per-user autostart entry, launched with "--minimized".
[[nodiscard]] std::unique_ptr<window::Autostart> desktop_autostart();

// The self-updater over the update endpoint (development overrides applied and logged). The
// installed folder is the running program's folder. `release_instance` runs right before the
// new program is started, so that it becomes the single instance instead of handing its
// arguments to this one.
[[nodiscard]] std::unique_ptr<window::Updater> self_updater(std::function<void()> release_instance);

// The embedded front end as the window's file source; SKYLOFT_UI_DIR (development builds) serves a
// folder instead, logged at WARN.
[[nodiscard]] window::FileSource front_end_source(const startup::AppContext& context);

}  // namespace skyloft::app
