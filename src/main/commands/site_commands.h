#pragma once

// The commands that ask the site: they run as tasks and fail with a CommandError.

#include <vector>

#include "main/commands/command_table.h"

namespace skyloft::commands {

[[nodiscard]] std::vector<CommandSpec> site_commands(CommandContext& context);

}  // namespace skyloft::commands
