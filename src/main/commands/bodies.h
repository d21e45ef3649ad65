#pragma once

// The bodies of the commands that work on this computer: the short ones that run on the main
// thread and the library tasks that run on the blocking pool. Arguments are already read and
// the folder guard has passed. Failures carry the plain texts the front end shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "main/commands/args.h"
#include "main/commands/command_table.h"

namespace skyloft::commands {

using TextResult = Result<json::Value>;

// Main thread.
[[nodiscard]] TextResult check_library(const std::string& community, const std::string& library);
[[nodiscard]] TextResult folders_stamp(const std::string& community, const std::optional<std::string>& library);
[[nodiscard]] TextResult choose_file(const std::string& community, const std::optional<std::string>& library,
    const std::string& folder, std::uint64_t file_id, std::uint64_t item_id);
[[nodiscard]] json::Value detect_sims(CommandContext& context);
void log_message(const std::string& level, const std::string& message);
[[nodiscard]] TextResult open_folder(CommandContext& context, const std::string& path);
[[nodiscard]] json::Value load_state(const CommandContext& context);
[[nodiscard]] TextResult save_state(const CommandContext& context, const std::string& json);
[[nodiscard]] TextResult open_log(CommandContext& context);
void quit_app(CommandContext& context);
void cancel_install(CommandContext& context, const std::string& id);

// Blocking pool.
[[nodiscard]] TextResult scan_community_task(const std::string& community, const std::optional<std::string>& library);
[[nodiscard]] TextResult verify_addons_task(AppHandle& app, const std::string& community, const std::optional<std::string>& library);
[[nodiscard]] json::Value running_sims_task();
[[nodiscard]] TextResult apply_states_task(const std::string& community, const std::optional<std::string>& library,
    const std::vector<Change>& changes);
[[nodiscard]] TextResult uninstall_addons_task(const std::string& community, const std::optional<std::string>& library,
    const std::vector<std::string>& folders);

enum class MoveDirection { ToLibrary, ToCommunity };
[[nodiscard]] TextResult move_task(CommandContext& context, MoveDirection direction, const std::string& community,
    const std::string& library, const std::vector<std::string>& folders);

// Runtime worker: the folder picker, then the approval of the chosen folder.
[[nodiscard]] TextResult pick_folder(CommandContext& context, const std::string& title);

}  // namespace skyloft::commands
