#pragma once

// The per-user folders the program keeps its files in. Each fails (Missing, "the home folder is
// not known") only when it falls back to the home folder and neither HOME nor the user database
// gives an absolute one.

#include <expected>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace skyloft::platform {

// Settings and records that follow the user: $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] Result<std::filesystem::path> roaming_app_data_folder();

// Machine-local state such as logs: $XDG_STATE_HOME, else ~/.local/state.
[[nodiscard]] Result<std::filesystem::path> local_app_data_folder();

// Shared, user-specific data such as desktop entries: $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] Result<std::filesystem::path> user_data_home_folder();

// The user's own programs, on PATH in most desktop sessions: ~/.local/bin.
[[nodiscard]] Result<std::filesystem::path> user_programs_folder();

// The program's identifier below those folders.
inline constexpr const char* APP_IDENTIFIER = "skyloft.manager";

// roaming folder / "skyloft.manager" (not created here).
[[nodiscard]] Result<std::filesystem::path> data_folder();

// local folder / "skyloft.manager" / "logs" (not created here).
[[nodiscard]] Result<std::filesystem::path> log_folder_location();

// local folder / "skyloft.manager" / "webview": the window's web storage and cache (not created here).
[[nodiscard]] Result<std::filesystem::path> webview_folder_location();

}  // namespace skyloft::platform
