#pragma once

// The per-user folders the program keeps its files in.

#include <expected>
#include <filesystem>
#include <string>

namespace skyloft::platform {

// Settings and records that follow the user: $XDG_CONFIG_HOME, else ~/.config.
[[nodiscard]] std::expected<std::filesystem::path, std::string> roaming_app_data_folder();

// Machine-local state such as logs: $XDG_STATE_HOME, else ~/.local/state.
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_app_data_folder();

// Shared, user-specific data such as desktop entries: $XDG_DATA_HOME, else ~/.local/share.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_data_home_folder();

// The user's own programs, on PATH in most desktop sessions: ~/.local/bin.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_programs_folder();

// The program's identifier below those folders.
inline constexpr const char* APP_IDENTIFIER = "skyloft.manager";

// roaming folder / "skyloft.manager" (not created here).
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder();

// local folder / "skyloft.manager" / "logs" (not created here).
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder_location();

// local folder / "skyloft.manager" / "webview": the window's web storage and cache (not created here).
[[nodiscard]] std::expected<std::filesystem::path, std::string> webview_folder_location();

}  // namespace skyloft::platform
