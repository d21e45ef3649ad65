#pragma once

// Starting threads and programs where the standard library offers no control over how.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace skyloft::platform {

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits for it to end.
// Errors: the thread cannot be created (its system error); `work` has not run then. `work`
// must not throw.
[[nodiscard]] std::expected<void, OsError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// Starts `executable` with `args` (the program path is passed first, then `args`) as a
// process of its own session, not waited for, with the standard streams on /dev/null and the
// caller's environment. Errors: the program cannot be started (missing, not executable).
[[nodiscard]] std::expected<void, OsError> start_detached(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace skyloft::platform
