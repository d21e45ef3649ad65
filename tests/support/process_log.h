#pragma once

#include <filesystem>
#include <string>

namespace skyloft::testing {

// The program's log in a test program. Its folder can be set only once per process, so every
// test that reads the log shares this one: a temporary folder set on the first call (or the
// folder a test set before). Removed when the test program ends.
[[nodiscard]] const std::filesystem::path& process_log_folder();

// What the log holds so far ("" before the first line).
[[nodiscard]] std::string process_log_text();

}  // namespace skyloft::testing
