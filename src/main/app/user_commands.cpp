#include "main/app/user_commands.h"

#include <cstdio>

#include "main/config/config.h"
#include "main/update/user_install.h"
#include "platform/desktop_entries.h"

namespace skyloft::app {
namespace {

void say(std::FILE* to, const std::string& line)
{
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
}

int install()
{
    auto executable = platform::running_executable();
    if (!executable) {
        say(stderr, "Skyloft Manager could not be installed: " + executable.error().text);
        return 1;
    }
    auto places = update::user_places();
    if (!places) {
        say(stderr, places.error().text);
        return 1;
    }
    auto installed = update::install_for_user(executable->parent_path(), *places);
    if (!installed) {
        say(stderr, installed.error().text);
        return 1;
    }
    say(stdout, "Skyloft Manager " + installed->version + " is installed in " + installed->program_folder.string() + ".");
    say(stdout, "Start it from the applications menu or with " + installed->launcher.string() + ".");
    say(stdout, "It updates itself there; \"" + installed->launcher.string() + " --uninstall\" removes it.");
    return 0;
}

int uninstall()
{
    auto places = update::user_places();
    if (!places) {
        say(stderr, places.error().text);
        return 1;
    }
    auto removed = update::uninstall_for_user(*places);
    if (!removed) {
        say(stderr, removed.error().text);
        return 1;
    }
    for (const auto& path : removed->removed)
        say(stdout, "removed " + path.string());
    for (const auto& line : removed->left)
        say(stdout, line);
    say(stdout, "Skyloft Manager is uninstalled. Your settings, log and add-on records are kept.");
    return 0;
}

}  // namespace

std::optional<int> run_user_command(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return std::nullopt;
    if (args[1] == "--install")
        return install();
    if (args[1] == "--uninstall")
        return uninstall();
    if (args[1] == "--version") {
        say(stdout, std::string(config::PRODUCT_NAME) + " " + std::string(config::VERSION));
        return 0;
    }
    return std::nullopt;
}

}  // namespace skyloft::app
