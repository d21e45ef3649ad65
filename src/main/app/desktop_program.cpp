#include "main/app/desktop_program.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "guard/approved_folders.h"
#include "log/log.h"
#include "main/app/services.h"
#include "main/config/config.h"
#include "main/config/launch.h"
#include "main/crash/crash.h"
#include "main/embedded/frontend_files.h"
#include "main/settings/settings_store.h"
#include "main/update/user_install.h"
#include "platform/desktop_entries.h"
#include "platform/known_folders.h"
#include "platform/processors.h"
#include "platform/program_launch.h"
#include "site/command_error.h"

namespace skyloft::app {
namespace {

std::string working_folder()
{
    std::error_code ec;
    auto folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

// Only builds that can be driven for tests read the fault switch; release builds never do.
InjectedFault read_injected_fault()
{
    if (!window::automation_built_in())
        return InjectedFault::None;
    const char* fault = std::getenv("SKYLOFT_TEST_FAULT");
    const std::string_view name = fault != nullptr ? fault : "";
    if (name == "tray")
        return InjectedFault::Tray;
    if (name == "data-folder")
        return InjectedFault::DataFolder;
    return InjectedFault::None;
}

}  // namespace

DesktopProgram::DesktopProgram(int& argc, char**& argv)
    : m_argc(argc)
    , m_argv(argv)
    , m_args(argv, argv + argc)
    , m_fault(read_injected_fault())
{
    if (window::automation_built_in() && std::ranges::find(m_args, "--automation") != m_args.end())
        m_automation = window::Automation::On;
}

DesktopProgram::~DesktopProgram()
{
    // The hand-over listener posts to the queue: it stops first.
    {
        std::lock_guard lock(m_instance_mutex);
        m_instance.reset();
    }
    // Workers finish before the shell and the state they may still report to go away.
    m_runtime.reset();
    m_blocking.reset();
    m_dispatcher.reset();
    m_shell.reset();
}

Result<startup::Program::Instance> DesktopProgram::claim_instance()
{
    // A driven test window keeps the hand-over, so a test delivers a deep link the way a
    // browser does, by starting the program again; the test gives it a private runtime folder
    // (XDG_RUNTIME_DIR) so it never meets, or hands over to, a window of the user's.
    const platform::InstanceMessage message { m_args, working_folder() };
    auto started = platform::start_single_instance(config::IDENTIFIER, message, [this](platform::InstanceMessage second) {
        write_log(LogLevel::Info, startup::second_start_line(second.args));
        m_queue.post([this, args = std::move(second.args)] { startup::on_second_instance(*this, args); });
    });
    if (!started)
        return std::unexpected(started.error().code == 0 ? Error::refused(std::move(started.error().text))
                                                        : Error::system(started.error().code, std::move(started.error().text)));
    if (!started->first)
        return started->second.handed_over ? Instance::HandedOver : Instance::HandOverFailed;
    m_instance = std::move(started->first->owner);
    return Instance::First;
}

Result<> DesktopProgram::build_configuration()
{
    Result<startup::AppContext> built = std::unexpected(Error::invalid("the configuration was not built"));
    auto ran = platform::run_on_thread_with_stack(startup::CONFIGURATION_STACK_BYTES,
        [&built] { built = startup::build_app_context(embedded::frontend_files()); });
    if (!ran)
        return std::unexpected(Error::system(ran.error().code, "the configuration thread could not be started: " + ran.error().text()));
    m_context = TRY(std::move(built));
    return {};
}

Result<> DesktopProgram::start_shell()
{
    if (!window::init_toolkit(m_argc, m_argv))
        return std::unexpected(Error::missing("no display could be opened"));
    const auto& window = m_context->window;
    window::ShellOptions options;
    options.title = window.title;
    options.width = window.width;
    options.height = window.height;
    options.min_width = window.min_width;
    options.min_height = window.min_height;
    options.version = m_context->version;
    options.site_origin = [this] {
        return m_command_context ? m_command_context->site.config.site_origin : std::string();
    };
    options.scheme = config::APP_SCHEME;
    options.host = config::APP_HOST;
    // Appended rather than "/" + url: GCC 12 at -O3 takes that concatenation for overlapping
    // copies (-Wrestrict), which a warnings-as-errors release build refuses.
    options.start_path = std::string("/").append(window.url);
    if (auto storage = platform::webview_folder_location())
        options.storage_folder = *storage;
    options.files = front_end_source(*m_context);
    options.icon_folder = program_icon_folder();
    options.automation = m_automation;

    m_runtime = std::make_unique<commands::WorkerPool>(platform::usable_cores());
    m_blocking = std::make_unique<commands::WorkerPool>(512);
    // On the updater's worker, right before the new program starts: it must find no owner.
    auto release_instance = [this] {
        std::lock_guard lock(m_instance_mutex);
        m_instance.reset();
    };
    m_shell = TRY(window::DesktopShell::create(std::move(options), m_queue, *m_blocking, m_cancels, desktop_autostart(), self_updater(release_instance)));
    m_app = std::make_unique<commands::AppHandle>(*m_shell, m_queue);
    // The first start's own deep link is what the front end reads when it boots.
    if (auto link = config::deep_link_from_arguments(m_args))
        m_shell->set_current_deep_link(std::vector<std::string> { *link });
    return {};
}

int DesktopProgram::run() { return m_shell->run(); }

Result<> DesktopProgram::register_deep_link_scheme()
{
    auto program = TRY(deep_link_handler());
    if (!program)
        return {};
    return platform::register_url_scheme(*program, config::DEEP_LINK_SCHEME);
}

std::optional<std::filesystem::path> DesktopProgram::resolve_log_folder()
{
    auto folder = platform::log_folder_location();
    if (!folder)
        return std::nullopt;
    return *folder;
}

void DesktopProgram::set_log_folder(const std::filesystem::path& folder) { (void)skyloft::set_log_folder(folder); }

void DesktopProgram::log_info(const std::string& line) { write_log(LogLevel::Info, line); }

void DesktopProgram::install_panic_hook() { install_crash_handlers(); }

Result<std::filesystem::path> DesktopProgram::resolve_data_folder()
{
    if (m_fault == InjectedFault::DataFolder)
        return std::unexpected(Error::system(0, "injected for a test"));
    return platform::data_folder();
}

std::optional<std::string> DesktopProgram::read_state_file(const std::filesystem::path& data_folder)
{
    return skyloft::read_state_file(data_folder);
}

void DesktopProgram::register_approved_folders(const std::filesystem::path& data_folder, std::optional<std::string> settings)
{
    m_approved = guard::load_approved_folders(data_folder, settings ? std::optional<std::string_view>(*settings) : std::nullopt);
}

void DesktopProgram::register_paths(const std::filesystem::path& data_folder)
{
    // The commands reach their state through the context, so the table is built once the
    // approved folders and the paths exist, before the page can call anything.
    m_credentials = site::credential_entry();
    m_command_context = std::make_unique<commands::CommandContext>(commands::CommandContext {
        *m_app, m_cancels, *m_approved, commands::Paths { data_folder },
        site::SiteContext { commands::site_config_from_environment(), m_credentials.get() } });
    m_dispatcher = std::make_unique<commands::Dispatcher>(commands::build_command_table(*m_command_context), m_queue, *m_runtime, *m_blocking);
    m_shell->set_dispatcher(*m_dispatcher);
}

Result<> DesktopProgram::build_tray()
{
    if (m_fault == InjectedFault::Tray)
        return std::unexpected(Error::system(0, "injected for a test"));
    return m_shell->build_tray();
}

void DesktopProgram::show_main_window() { m_shell->show_main_window(); }

void DesktopProgram::set_current_deep_link(std::vector<std::string> links) { m_shell->set_current_deep_link(std::move(links)); }

void DesktopProgram::emit_event(std::string_view event, const std::string& payload) { m_shell->deliver_event(event, payload); }

}  // namespace skyloft::app
