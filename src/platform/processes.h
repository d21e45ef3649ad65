#pragma once

// The running processes of this machine.

#include <filesystem>
#include <string>
#include <vector>

namespace skyloft::platform {

// The executable name of every running process that can be read, in the order the system
// lists them: the last component of the first command-line argument after the last "/" or "\"
// (so a Windows program run through a compatibility layer shows its ".exe" name). Processes that
// vanish or cannot be read while listing are left out. Never fails; blocking.
[[nodiscard]] std::vector<std::string> running_executable_names();

// Whether a process with this id exists now (also one of another user). A writer's temporary
// file named with the id of a process that is gone is a leftover.
[[nodiscard]] bool process_exists(long pid);

// The same over a process folder laid out like /proc (<root>/<pid>/cmdline). Test seam.
[[nodiscard]] std::vector<std::string> executable_names_in(const std::filesystem::path& process_root);

}  // namespace skyloft::platform
