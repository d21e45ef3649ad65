// The program's entry: start-up as the startup module orders it, over the real desktop.

#include "main/app/desktop_program.h"
#include "main/config/config.h"
#include "main/crash/crash.h"

int main(int argc, char** argv)
{
    using namespace skyloft;
    startup::EntryOutcome outcome;
    {
        app::DesktopProgram program(argc, argv);
        outcome = startup::run_entry(program, program.arguments(), config::VERSION);
        // A failure ends the process from inside, without tearing down a half-built program.
        switch (outcome.ending) {
        case startup::Ending::Normal:
            break;
        case startup::Ending::ConfigurationFailed:
            fail_configuration(outcome.detail);
        case startup::Ending::RunFailed:
            fail_running(outcome.detail);
        case startup::Ending::SetupFailed:
            fail_setup(outcome.detail);
        }
    }
    return outcome.code;
}
