#pragma once

// The program's command-line forms that do their work and end without a window:
// "--install" (install this program folder for the current user), "--uninstall", "--version"
// and "--help" or "-h" (the usage). The usage is given whenever one of its two arguments is
// among the arguments, wherever it stands, and then nothing else is done; the others are taken
// only as the one argument. None needs a display.

#include <optional>
#include <string>
#include <vector>

namespace skyloft::app {

// The exit code when `args` (program path first) is one of those forms, after doing it and
// writing what was done to standard output (failures to standard error, exit code 1); none
// for any other launch.
[[nodiscard]] std::optional<int> run_user_command(const std::vector<std::string>& args);

}  // namespace skyloft::app
