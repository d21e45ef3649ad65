#pragma once

// The command "install_from_site": installs or updates one add-on from the site.

#include <vector>

#include "install/progress.h"
#include "main/commands/command_table.h"

namespace skyloft::commands {

// Reads `job` (its refusal answered as plain text), runs the folder guard on its Community and
// storage folders (a refusal is a CommandError of kind "other"; nothing is registered), registers
// a fresh cancel flag under the job's install id, and hands the install body to the blocking
// pool. The registration is removed when the body ends, whatever its outcome, unless a later
// install of the same id has replaced it. Answers the InstallResult or the body's CommandError.
[[nodiscard]] std::vector<CommandSpec> install_commands(CommandContext& context);

// Sends the record as the event "install-progress" (compact JSON); a failed send is ignored.
// Any thread.
void emit_install_progress(AppHandle& app, const install::InstallProgress& record);

}  // namespace skyloft::commands
