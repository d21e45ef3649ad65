/*
 * DesktopProgram is the one object the startup module drives, through three interfaces:
 * claim_instance, build_configuration and start_shell run in that order, then the set-up steps
 * reached through setup_steps(), then run. The main queue is the shared road to the main thread:
 * the hand-over listener and AppHandle::emit post to it from other threads. Both register_paths
 * and set_current_deep_link need the shell that start_shell made. register_paths also needs the
 * approved folders from register_approved_folders. The destructor releases the members in a fixed
 * order, not in reverse declaration order.
 */
#pragma once

// The real program behind the start-up steps: the single-instance socket, the configuration
// thread, the GTK window with its commands, and set-up over the desktop entries, the per-user
// folders and the tray. Main thread only, except where noted.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/commands/command_table.h"
#include "main/startup/app_context.h"
#include "main/startup/startup.h"
#include "main/window/desktop_shell.h"
#include "platform/credential_store.h"
#include "platform/single_instance.h"

namespace skyloft::guard {
class ApprovedFolders;
}

namespace skyloft::app {

// Faults a test build can inject through SKYLOFT_TEST_FAULT, to check the program's ends.
enum class InjectedFault { None, Tray, DataFolder };

// SetupSteps and SecondStartTarget are inherited privately: setup_steps() hands out the SetupSteps
// view, and the listener's posted task passes *this to startup::on_second_instance as the
// second-start target.
class DesktopProgram final : public startup::Program, private startup::SetupSteps, private startup::SecondStartTarget {
public:
    DesktopProgram(int& argc, char**& argv);
    ~DesktopProgram() override;
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    [[nodiscard]] const std::vector<std::string>& arguments() const { return m_args; }

    // startup::Program
    Result<Instance> claim_instance() override;
    Result<> build_configuration() override;
    Result<> start_shell() override;
    // Returns this same object seen as its private SetupSteps base, so the set-up steps share
    // every member with the program.
    startup::SetupSteps& setup_steps() override { return *this; }
    int run() override;

private:
    // startup::SetupSteps
    Result<> register_deep_link_scheme() override;
    std::optional<std::filesystem::path> resolve_log_folder() override;
    void set_log_folder(const std::filesystem::path& folder) override;
    void log_info(const std::string& line) override;
    void install_panic_hook() override;
    Result<std::filesystem::path> resolve_data_folder() override;
    std::optional<std::string> read_state_file(const std::filesystem::path& data_folder) override;
    void register_approved_folders(const std::filesystem::path& data_folder, std::optional<std::string> settings) override;
    void register_paths(const std::filesystem::path& data_folder) override;
    Result<> build_tray() override;
    void show_main_window() override;

    // startup::SecondStartTarget
    void set_current_deep_link(std::vector<std::string> links) override;
    void emit_event(std::string_view event, const std::string& payload) override;

    // These are references to main's own argc and argv, because start_shell passes them on to
    // window::init_toolkit, which takes them by reference; m_args is copied before that happens.
    int& m_argc;
    char**& m_argv;
    std::vector<std::string> m_args;
    window::Automation m_automation = window::Automation::Off;
    InjectedFault m_fault = InjectedFault::None;

    // Guards m_instance, which is reset from the updater's worker through release_instance as well
    // as from the destructor.
    std::mutex m_instance_mutex;
    std::unique_ptr<platform::InstanceOwner> m_instance;
    std::optional<startup::AppContext> m_context;
    commands::MainQueue m_queue;
    commands::Cancels m_cancels;
    // Sized to platform::usable_cores(), while m_blocking has a fixed 512 workers; both are reset
    // before the dispatcher and the shell.
    std::unique_ptr<commands::WorkerPool> m_runtime;
    std::unique_ptr<commands::WorkerPool> m_blocking;
    std::unique_ptr<window::DesktopShell> m_shell;
    std::unique_ptr<commands::AppHandle> m_app;
    // Set by register_approved_folders; register_paths dereferences it, so that step must come
    // first.
    std::unique_ptr<guard::ApprovedFolders> m_approved;
    std::unique_ptr<platform::CredentialStore> m_credentials;
    std::unique_ptr<commands::CommandContext> m_command_context;
    // Built by register_paths over the command table and handed to the shell with set_dispatcher.
    std::unique_ptr<commands::Dispatcher> m_dispatcher;
};

}  // namespace skyloft::app
