/*
 * Builds log lines: one reports the success or error of a single item and passes the outcome
 * through, the other sums up a check over many packages.
 */
#include "main/commands/outcome.h"

#include "common/text.h"
#include "log/log.h"

namespace skyloft::commands {

const Outcome& log_outcome(std::string_view description, const Outcome& outcome)
{
    if (outcome)
        write_log(LogLevel::Info, std::string(description) + ": done");
    else
        write_log(LogLevel::Error, std::string(description) + ": " + outcome.error().text);
    return outcome;
}

std::string verify_summary_line(std::size_t count, const std::vector<std::string>& incomplete)
{
    std::string line = "check: " + std::to_string(count) + " packages, not complete: [";
    for (std::size_t i = 0; i < incomplete.size(); ++i) {
        // Puts a separator before every name except the first, for example ["a", "b"].
        if (i > 0)
            line += ", ";
        line += text::debug_quoted(incomplete[i]);
    }
    line += "]";
    return line;
}

}  // namespace skyloft::commands
