#pragma once

// Log lines for the outcome of work on one item.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skyloft::commands {

using Outcome = Result<>;

// Writes "{description}: done" at INFO, or "{description}: {error's text}" at ERROR, and hands
// the outcome back unchanged.
const Outcome& log_outcome(std::string_view description, const Outcome& outcome);

// "check: {count} packages, not complete: [\"a\", \"b\"]": names quoted with their double quotes
// and back-slashes escaped, "[]" when every package is complete.
[[nodiscard]] std::string verify_summary_line(std::size_t count, const std::vector<std::string>& incomplete);

}  // namespace skyloft::commands
