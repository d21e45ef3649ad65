// skyloft-invoke: runs one command of the application through the same dispatcher, without a
// window. A developer tool for trying commands against a real or stand-in site.
//
//   skyloft-invoke [--approve DIR]... COMMAND [JSON-ARGUMENTS]
//
// Prints the answer as JSON on standard output and each event as one JSON line on standard
// error. Exits 0 when the command succeeded, 1 when it failed (the error printed as JSON), 2 on a
// usage error (an unknown option or command, or arguments that are not one JSON object: the
// reason and the usage on standard error). With SKYLOFT_TOKEN set, the sign-in token lives in memory for this run only;
// otherwise the system keyring is used. Data and log folders are the application's.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "guard/approved_folders.h"
#include "log/log.h"
#include "main/commands/command_table.h"
#include "main/settings/settings_store.h"
#include "platform/credential_store.h"
#include "platform/http.h"
#include "platform/known_folders.h"
#include "platform/process_limits.h"
#include "site/command_error.h"

namespace {

using namespace skyloft;

class ConsoleShell final : public commands::Shell {
public:
    void deliver_event(std::string_view event, const std::string& payload) override
    {
        json::Value line;
        line["event"] = std::string(event);
        auto parsed = json::parse(payload);
        line["payload"] = parsed ? *parsed : json::Value(payload);
        std::cerr << json::to_compact(line) << std::endl;
    }
    Result<> open_folder(const std::filesystem::path& folder) override
    {
        std::cerr << "(would open " << folder.string() << ")" << std::endl;
        return {};
    }
    Result<std::optional<std::string>> pick_folder(std::string_view) override
    {
        return std::unexpected(Error::missing("There is no folder dialog without a window; use --approve DIR."));
    }
    void request_exit(int) override { }
};

constexpr const char* USAGE = "usage: skyloft-invoke [--approve DIR]... COMMAND [JSON-ARGUMENTS]";

int usage(const std::string& message)
{
    std::cerr << "skyloft-invoke: " << message << "\n"
              << USAGE << std::endl;
    return 2;
}

// The answer to --help, on standard output.
int help()
{
    std::cout << USAGE << "\n\n"
              << "Runs one command of the application through the same dispatcher as the window, without it.\n"
              << "The answer is printed as JSON on standard output, each event as one JSON line on standard\n"
              << "error. Exits 0 when the command succeeded, 1 when it failed, 2 on a usage error (an unknown\n"
              << "option or command, or arguments that are not one JSON object).\n\n"
              << "  --approve DIR   approve a folder for this run (there is no folder dialog)\n"
              << "  --help, -h      print this text\n\n"
              << "Environment: SKYLOFT_TOKEN keeps the sign-in token in memory for this run (else the system\n"
              << "keyring is used); SKYLOFT_SITE_ORIGIN, SKYLOFT_IMAGE_ORIGIN, SKYLOFT_STORE_HOST and\n"
              << "SKYLOFT_CA_FILE point it at another site in builds that allow development overrides.\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    skyloft::platform::raise_open_file_limit();
    std::vector<std::string> approve;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return help();
        if (argument == "--approve") {
            if (i + 1 >= argc)
                return usage("--approve needs a folder");
            approve.emplace_back(argv[++i]);
        } else if (argument.starts_with('-')) {
            // No command name and no JSON object starts so.
            return usage("unknown option " + argument);
        } else {
            rest.push_back(std::move(argument));
        }
    }
    if (rest.empty() || rest.size() > 2)
        return usage("give one command and at most one JSON argument object");
    json::Value arguments = json::Value::object();
    if (rest.size() == 2) {
        auto parsed = json::parse(rest[1]);
        if (!parsed || !parsed->is_object())
            return usage(parsed ? "the arguments must be a JSON object" : parsed.error().text());
        arguments = std::move(*parsed);
    }

    // Outlives every thread that may make a request; released last.
    platform::http::HttpLibrary http_library;

    if (auto logs = platform::log_folder_location())
        set_log_folder(*logs);
    auto data = platform::data_folder();
    if (!data) {
        std::cerr << "skyloft-invoke: " << data.error().text << std::endl;
        return 1;
    }
    auto approved = guard::load_approved_folders(*data, read_state_file(*data));
    for (const auto& folder : approve)
        guard::approve_detected(*approved, folder);

    std::unique_ptr<platform::CredentialStore> credentials;
    if (const char* token = std::getenv("SKYLOFT_TOKEN"); token && *token)
        credentials = std::make_unique<platform::MemoryCredentialStore>(token);
    else
        credentials = site::credential_entry();

    commands::MainQueue queue;
    ConsoleShell shell;
    commands::AppHandle app(shell, queue);
    commands::Cancels cancels;
    commands::CommandContext context { app, cancels, *approved, commands::Paths { *data },
        site::SiteContext { commands::site_config_from_environment(), credentials.get() } };
    std::optional<commands::Answer> answer;
    {
        auto runtime = std::make_unique<commands::WorkerPool>(2);
        auto blocking = std::make_unique<commands::WorkerPool>(8);
        commands::Dispatcher dispatcher(commands::build_command_table(context), queue, *runtime, *blocking);
        bool found = dispatcher.invoke(rest[0], std::move(arguments), [&](commands::Answer a) { answer = std::move(a); });
        while (found && !answer) {
            queue.wait_for(std::chrono::milliseconds(50));
            queue.run_pending();
        }
        // The answer can arrive while its worker still holds what the command used (a transfer
        // handle, OpenSSL's per-thread state): the pools are joined, runtime first since its
        // jobs feed the blocking pool, before anything they use goes away.
        runtime.reset();
        blocking.reset();
        // A name that is no command is a usage error, not a command that failed.
        if (!found)
            return usage(commands::command_not_found_text(rest[0]));
    }
    queue.run_pending();
    std::cout << (*answer ? commands::answer_text(**answer) : json::to_compact(answer->error())) << std::endl;
    return *answer ? 0 : 1;
}
