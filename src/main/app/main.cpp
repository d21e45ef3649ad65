// The program's entry: start-up as the startup module orders it, over the real desktop.

#include "log/log.h"
#include "main/app/desktop_program.h"
#include "main/app/user_commands.h"
#include "main/config/config.h"
#include "main/crash/crash.h"
#include "platform/http.h"
#include "platform/memory.h"
#include "platform/process_limits.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Before the log is open a failure would leave no trace at all: it goes to standard error,
// as an unrecoverable failure does before the crash handling is installed.
void report_without_log(const std::string& line)
{
    if (skyloft::log_folder())
        return;
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace skyloft;
    platform::raise_open_file_limit();
    platform::keep_freed_memory();
    // Installing, removing, the version and the usage need no window, no log and no single instance.
    if (auto code = app::run_user_command(std::vector<std::string>(argv, argv + argc)))
        return *code;
    // Outlives the program object, whose destruction joins every thread that makes requests.
    platform::http::HttpLibrary http_library;
    startup::EntryOutcome outcome;
    {
        app::DesktopProgram program(argc, argv);
        outcome = startup::run_entry(program, program.arguments(), { config::VERSION, config::SITE_ORIGIN });
        // A failure ends the process from inside, without tearing down a half-built program.
        switch (outcome.ending) {
        case startup::Ending::Normal:
            break;
        case startup::Ending::ConfigurationFailed:
            fail_configuration(outcome.detail);
        case startup::Ending::RunFailed:
            report_without_log("error while running the Skyloft Manager: " + outcome.detail);
            fail_running(outcome.detail);
        case startup::Ending::SetupFailed:
            report_without_log("set-up failed: " + outcome.detail);
            fail_setup(outcome.detail);
        }
    }
    return outcome.code;
}
