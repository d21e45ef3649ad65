#pragma once

// The program's start-up, as ordered steps over interfaces, so the order and every way the
// process ends are decided here and tested without a desktop. The real steps (window, tray,
// desktop entries, folders) are supplied by the program's entry.
//
// Threads: everything here runs on the main thread, except the configuration work that
// Program::build_configuration runs on a thread of its own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace skyloft::startup {

// The steps of set-up, in the order setup_app calls them. Main thread.
class SetupSteps {
public:
    virtual ~SetupSteps() = default;
    // Writes the deep-link scheme's desktop entry and makes it the default handler. A failure
    // text is fatal.
    [[nodiscard]] virtual Result<> register_deep_link_scheme() = 0;
    // The log folder, none when it cannot be resolved (logging then stays off).
    [[nodiscard]] virtual std::optional<std::filesystem::path> resolve_log_folder() = 0;
    // Stores the log folder unless one is already set (the first value stays).
    virtual void set_log_folder(const std::filesystem::path& folder) = 0;
    virtual void log_info(const std::string& line) = 0;
    // From here on an unrecoverable failure writes a "crash: " line to the log.
    virtual void install_panic_hook() = 0;
    // A failure text is fatal.
    [[nodiscard]] virtual Result<std::filesystem::path> resolve_data_folder() = 0;
    // The settings document text of the data folder, or none.
    [[nodiscard]] virtual std::optional<std::string> read_state_file(const std::filesystem::path& data_folder) = 0;
    // Loads the approved folders (migrating old choices from `settings`) and registers them.
    virtual void register_approved_folders(const std::filesystem::path& data_folder, std::optional<std::string> settings) = 0;
    // Registers the state of the settings commands, the data folder.
    virtual void register_paths(const std::filesystem::path& data_folder) = 0;
    // A failure text is fatal. A desktop without a tray host is not a failure.
    [[nodiscard]] virtual Result<> build_tray() = 0;
    virtual void show_main_window() = 0;
};

// What the start lines say about this build of the program.
struct Build {
    std::string_view version;
    std::string_view site_origin;  // the site address built in
};

// The start line: "started {version}", plus " in the background" for a minimized start.
[[nodiscard]] std::string start_line(std::string_view version, bool minimized);

// The line after it: "built for the site {site_origin}", and, for the placeholder address
// (config::SITE_PLACEHOLDER), that it reaches no real site and how to build for the real one.
[[nodiscard]] std::string site_line(std::string_view site_origin);

// Runs set-up in its fixed order: deep-link scheme (fatal), log folder, start line and site
// line, panic hook, data folder (fatal), approved folders, paths, tray (fatal), the window
// unless `args` (program path first) hold "--minimized". A fatal step returns its error at
// once, "{what}: {error}", and later steps do not run.
[[nodiscard]] Result<> setup_app(SetupSteps& steps, const std::vector<std::string>& args, const Build& build);

// What a second start may do to the running program. Main thread.
class SecondStartTarget {
public:
    virtual ~SecondStartTarget() = default;
    // Replaces the current deep link (what the front end reads when it boots or asks).
    virtual void set_current_deep_link(std::vector<std::string> links) = 0;
    // Sends an event with a JSON payload text to the front end; failures ignored.
    virtual void emit_event(std::string_view event, const std::string& payload) = 0;
    virtual void show_main_window() = 0;
};

// The event of a new deep link; its payload is a one-element list of the link text.
inline constexpr std::string_view NEW_DEEP_LINK_EVENT = "deep-link://new-url";

// A second start handed over `args` (program path first): when they are exactly the program
// path and one deep link of the program's scheme, that link becomes the current one and the
// front end is told; in every case the window comes forward. The working folder and any other
// argument ("--minimized" included) are ignored.
void on_second_instance(SecondStartTarget& target, const std::vector<std::string>& args);

// The log line of a second start: "a second start handed over a link to {scheme}://{host}{path}"
// when it brought a deep link (its query, which may hold a sign-in token, is left out), else
// "a second start brought the window forward".
[[nodiscard]] std::string second_start_line(const std::vector<std::string>& args);

// The whole process, from the arguments to its exit code.
class Program {
public:
    virtual ~Program() = default;
    enum class Instance { First, HandedOver, HandOverFailed };
    // Becomes the single instance or hands the arguments to the running one. An error (the
    // instance folder cannot be used) is reported by the caller as a failure to run.
    [[nodiscard]] virtual Result<Instance> claim_instance() = 0;
    // Builds the configuration on a thread of its own and waits for it. Errors say whether the
    // thread could not be started or the work failed.
    [[nodiscard]] virtual Result<> build_configuration() = 0;
    // Creates the shell with its window (hidden) and its commands. A failure text is a
    // failure to run.
    [[nodiscard]] virtual Result<> start_shell() = 0;
    [[nodiscard]] virtual SetupSteps& setup_steps() = 0;
    // Serves events until an exit is requested or the window is gone; the requested code.
    [[nodiscard]] virtual int run() = 0;
};

enum class Ending {
    Normal,               // the code the loop (or a second start) ended with
    ConfigurationFailed,  // one line on standard error, exit 101
    RunFailed,            // "error while running the Skyloft Manager: {detail}", exit 101
    SetupFailed,          // "set-up failed: {detail}", exit 101
};

struct EntryOutcome {
    Ending ending = Ending::Normal;
    int code = 0;        // 0 or the loop's code when Normal, else 101
    std::string detail;  // the failure's text
};

// The process entry: single instance first (a second start ends with 0 whether or not the
// hand-over succeeded, before anything else runs), then the configuration, the shell,
// setup_app and the loop. The caller turns a failure into its report and exit code.
[[nodiscard]] EntryOutcome run_entry(Program& program, const std::vector<std::string>& args, const Build& build);

}  // namespace skyloft::startup
