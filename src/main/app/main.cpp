// The program's entry: one window over the command dispatcher.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "main/commands/args.h"
#include "main/commands/dispatcher.h"
#include "main/log/log.h"
#include "main/window/desktop_shell.h"
#include "platform/known_folders.h"

namespace {

using namespace skyloft;

// Built-in identity and window values; they move to the shared built-in configuration.
constexpr std::string_view PRODUCT_NAME = "Skyloft Manager";
constexpr std::string_view VERSION = "0.1.7";
constexpr int WINDOW_WIDTH = 1180;
constexpr int WINDOW_HEIGHT = 760;
constexpr int WINDOW_MIN_WIDTH = 960;
constexpr int WINDOW_MIN_HEIGHT = 620;
constexpr std::string_view POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
                                    "base-uri 'self'; form-action 'none'; frame-src 'none'";
constexpr std::string_view PLACEHOLDER_PAGE = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                              "<title>Skyloft Manager</title></head><body></body></html>";

// Until the embedded front end is served, a development folder can stand in for it.
window::FileSource front_end_files()
{
    if (const char* folder = std::getenv("SKYLOFT_UI_DIR"); folder != nullptr && *folder != '\0') {
        write_log(LogLevel::Warn, std::string("serving the front end from ") + folder + " (SKYLOFT_UI_DIR)");
        return window::folder_source(folder, std::string(POLICY));
    }
    return [](std::string_view) {
        return window::ServedFile { 200, "text/html", { { "Content-Security-Policy", std::string(POLICY) } }, std::string(PLACEHOLDER_PAGE) };
    };
}

std::vector<commands::CommandSpec> command_table(window::DesktopShell& shell)
{
    using namespace commands;
    return {
        { "log_message", Runs::Main, ErrorForm::Text,
            [](const json::Value& args) -> Start {
                Args reader("log_message", args);
                auto level = reader.text("level");
                if (!level)
                    return reject_text(level.error());
                auto message = reader.text("message");
                if (!message)
                    return reject_text(message.error());
                const LogLevel as = *level == "warn" ? LogLevel::Warn : *level == "error" ? LogLevel::Error : LogLevel::Info;
                write_log(as, "ui: " + *message);
                return Answer(json::Value(nullptr));
            } },
        { "quit_app", Runs::Main, ErrorForm::Text,
            [&shell](const json::Value&) -> Start {
                shell.request_exit(0);
                return Answer(json::Value(nullptr));
            } },
    };
}

struct Launch {
    bool minimized = false;
    window::Automation automation = window::Automation::Off;
};

Launch read_arguments(int argc, char** argv)
{
    Launch launch;
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--minimized")
            launch.minimized = true;
        else if (argument == "--automation" && window::automation_built_in())
            launch.automation = window::Automation::On;
    }
    return launch;
}

}  // namespace

int main(int argc, char** argv)
{
    const Launch launch = read_arguments(argc, argv);
    if (auto folder = platform::log_folder_location())
        set_log_folder(*folder);
    write_log(LogLevel::Info, std::string("started ") + std::string(VERSION) + (launch.minimized ? " in the background" : ""));
    if (!window::init_toolkit(argc, argv)) {
        write_log(LogLevel::Error, "crash: error while running the Skyloft Manager: no display");
        return 101;
    }

    window::ShellOptions options;
    options.title = PRODUCT_NAME;
    options.width = WINDOW_WIDTH;
    options.height = WINDOW_HEIGHT;
    options.min_width = WINDOW_MIN_WIDTH;
    options.min_height = WINDOW_MIN_HEIGHT;
    options.version = VERSION;
    if (auto local = platform::local_app_data_folder())
        options.storage_folder = *local / platform::APP_IDENTIFIER / "webview";
    options.files = front_end_files();
    options.automation = launch.automation;

    commands::MainQueue queue;
    commands::Cancels cancels;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto runtime = std::make_unique<commands::WorkerPool>(cores);
    auto blocking = std::make_unique<commands::WorkerPool>(512);
    auto made = window::DesktopShell::create(std::move(options), queue, *blocking, cancels, nullptr, nullptr);
    if (!made) {
        write_log(LogLevel::Error, "crash: error while running the Skyloft Manager: " + made.error());
        return 101;
    }
    std::unique_ptr<window::DesktopShell> shell = std::move(*made);
    auto dispatcher = std::make_unique<commands::Dispatcher>(command_table(*shell), queue, *runtime, *blocking);
    shell->set_dispatcher(*dispatcher);
    if (auto tray = shell->build_tray(); !tray) {
        write_log(LogLevel::Error, "crash: the tray could not be built: " + tray.error());
        return 101;
    }
    if (!launch.minimized)
        shell->show_main_window();
    const int code = shell->run();
    // Workers finish before the shell they may still report to goes away.
    runtime.reset();
    blocking.reset();
    dispatcher.reset();
    shell.reset();
    return code;
}
