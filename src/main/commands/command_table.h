#pragma once

// The application's commands, as the dispatcher's table. Each entry reads its arguments in
// declaration order, runs the folder guard where the command has folder arguments, and calls
// the command's body on the main thread or hands it to the blocking pool.

#include <filesystem>
#include <vector>

#include "common/clock.h"
#include "main/commands/app_handle.h"
#include "main/commands/cancels.h"
#include "main/commands/dispatcher.h"
#include "site/config.h"

namespace skyloft::guard {
class ApprovedFolders;
}

namespace skyloft::commands {

// The data folder handed to the settings commands.
struct Paths {
    std::filesystem::path data_dir;
};

// The state the commands receive. Everything here outlives the dispatcher.
struct CommandContext {
    AppHandle& app;
    Cancels& cancels;
    guard::ApprovedFolders& approved;
    Paths paths;
    // The site's addresses and the credential store of the sign-in token.
    site::SiteContext site;
    const Clock& clock = system_clock();
};

// The built-in site configuration with the development overrides of the environment applied:
// SKYLOFT_SITE_ORIGIN, SKYLOFT_IMAGE_ORIGIN, SKYLOFT_STORE_HOST and SKYLOFT_CA_FILE (an extra CA
// file trusted besides the system's). Each override that is set is logged at WARN. Read once at
// start. Builds without development overrides (common/dev_overrides.h) take none of them.
[[nodiscard]] site::SiteConfig site_config_from_environment();

[[nodiscard]] std::vector<CommandSpec> build_command_table(CommandContext& context);

}  // namespace skyloft::commands
