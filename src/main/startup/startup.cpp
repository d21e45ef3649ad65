#include "main/startup/startup.h"

#include "common/json.h"
#include "main/config/config.h"
#include "main/config/launch.h"

namespace skyloft::startup {

std::string start_line(std::string_view version, bool minimized)
{
    std::string line = "started ";
    line += version;
    if (minimized)
        line += " in the background";
    return line;
}

std::string site_line(std::string_view site_origin)
{
    std::string line = "built for the site ";
    line += site_origin;
    // A program built without the site's address looks whole but signs in nowhere; the log is
    // where a user asking why looks.
    if (site_origin == config::SITE_PLACEHOLDER)
        line += ", a placeholder that reaches no real site; build with SKYLOFT_SITE_ADDRESS=https://HOST for the real one";
    return line;
}

Result<> setup_app(SetupSteps& steps, const std::vector<std::string>& args, const Build& build)
{
    // Before the log exists: a failure here leaves no log line, only the fatal report.
    if (auto registered = steps.register_deep_link_scheme(); !registered)
        return std::unexpected(std::move(registered.error()).prefixed("the deep-link scheme could not be registered: "));
    if (auto folder = steps.resolve_log_folder())
        steps.set_log_folder(*folder);
    const bool minimized = config::is_minimized_start(args);
    steps.log_info(start_line(build.version, minimized));
    steps.log_info(site_line(build.site_origin));
    steps.install_panic_hook();

    auto data_folder = steps.resolve_data_folder();
    if (!data_folder)
        return std::unexpected(std::move(data_folder.error()).prefixed("the data folder is not known: "));
    // The settings text serves only the one-time migration of old folder choices.
    steps.register_approved_folders(*data_folder, steps.read_state_file(*data_folder));
    steps.register_paths(*data_folder);

    if (auto tray = steps.build_tray(); !tray)
        return std::unexpected(std::move(tray.error()).prefixed("the tray icon could not be built: "));
    if (!minimized)
        steps.show_main_window();
    return {};
}

void on_second_instance(SecondStartTarget& target, const std::vector<std::string>& args)
{
    if (auto link = config::deep_link_from_arguments(args)) {
        target.set_current_deep_link({ *link });
        json::Value payload = json::Value::array();
        payload.push_back(*link);
        target.emit_event(NEW_DEEP_LINK_EVENT, json::to_compact(payload));
    }
    target.show_main_window();
}

std::string second_start_line(const std::vector<std::string>& args)
{
    const auto link = config::deep_link_from_arguments(args);
    if (!link)
        return "a second start brought the window forward";
    // The query may carry a sign-in token or a ref; the log keeps only where the link leads.
    const std::string_view text = *link;
    return "a second start handed over a link to " + std::string(text.substr(0, text.find_first_of("?#")));
}

EntryOutcome run_entry(Program& program, const std::vector<std::string>& args, const Build& build)
{
    auto instance = program.claim_instance();
    if (!instance)
        return { Ending::RunFailed, 101, std::move(instance.error().text) };
    if (*instance != Program::Instance::First)
        return { Ending::Normal, 0, {} };

    if (auto built = program.build_configuration(); !built)
        return { Ending::ConfigurationFailed, 101, std::move(built.error().text) };
    if (auto shell = program.start_shell(); !shell)
        return { Ending::RunFailed, 101, std::move(shell.error().text) };
    if (auto set_up = setup_app(program.setup_steps(), args, build); !set_up)
        return { Ending::SetupFailed, 101, std::move(set_up.error().text) };
    return { Ending::Normal, program.run(), {} };
}

}  // namespace skyloft::startup
