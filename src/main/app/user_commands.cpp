/*
 * Handles the command-line forms that end without a window. run_user_command looks for a help
 * argument first, anywhere on the line. Otherwise it acts only when exactly one argument follows
 * the program path. Install and uninstall pass the work to the update module and print what it
 * reports. Install also checks, with on_path, whether the launcher's folder is a folder of PATH,
 * as a shell would search it.
 */
#include "main/app/user_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "main/config/config.h"
#include "main/update/user_install.h"
#include "platform/desktop_entries.h"

namespace skyloft::app {
namespace {

// Writes the line and a newline with one fwrite; it does not flush and ignores write errors.
void say(std::FILE* to, const std::string& line)
{
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), to);
}

// The text ends in a newline, which the help branch trims off because say adds its own.
constexpr std::string_view USAGE = R"(Usage: skyloft-manager [--minimized | skyloft-manager://LINK]
       skyloft-manager --install | --uninstall | --version | --help | -h

Skyloft Manager installs and keeps up to date the add-ons of Microsoft Flight Simulator 2020
and 2024 from the Skyloft add-on site. Started without arguments it opens its window; a second
start hands its arguments to the running one.

  --minimized              start with the window hidden (start at login passes it)
  skyloft-manager://LINK   a link of the site, as the browser passes it
  --install                install this program folder for the current user: the folder in
                           ~/.local/share/skyloft-manager/program, the command
                           ~/.local/bin/skyloft-manager, the icon and the menu entry
  --uninstall              remove what --install and the program made; your settings, log and
                           add-on records are kept
  --version                print the version
  --help, -h               print this text and do nothing else, wherever it stands
)";

// Whether `folder` is one of the folders of PATH, as a shell looks commands up.
bool on_path(const std::filesystem::path& folder)
{
    // An unset PATH is read as empty and gives false. Entries are split at ':', and empty entries
    // are skipped: for "/usr/bin::/home/u/.local/bin", only "/usr/bin" and "/home/u/.local/bin"
    // are compared.
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        const auto end = rest.find(':');
        std::error_code ec;
        const std::string_view item = rest.substr(0, end);
        // equivalent compares the real files, so "/home/u/.local/bin/" matches too. A missing
        // folder sets ec and counts as no match.
        if (!item.empty() && std::filesystem::equivalent(std::filesystem::path(item), folder, ec))
            return true;
        if (end == std::string_view::npos)
            return false;
        // Steps past the colon to the next entry; the last entry is tried before npos ends the
        // loop.
        rest.remove_prefix(end + 1);
    }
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
    // Installs the folder that holds the running executable, whatever its name or place.
    auto installed = update::install_for_user(executable->parent_path(), *places);
    if (!installed) {
        say(stderr, installed.error().text);
        return 1;
    }
    say(stdout, "Skyloft Manager " + installed->version + " is installed in " + installed->program_folder.string() + ".");
    say(stdout, "Start it from the applications menu or with " + installed->launcher.string() + ".");
    say(stdout, "It updates itself there; \"" + installed->launcher.string() + " --uninstall\" removes it.");
    const auto folder = installed->launcher.parent_path();
    // Only a note: the install has succeeded and the exit code stays 0.
    if (!on_path(folder))
        say(stdout, "Note: " + folder.string() + " is not on your PATH, so the command skyloft-manager alone is not found: use the menu or "
                + installed->launcher.string() + ", or add the folder to PATH (many desktop sessions add it at the next login).");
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
    // Prints the removed paths first, then the lines the update module reports as changed, then
    // those it reports as left.
    for (const auto& path : removed->removed)
        say(stdout, "removed " + path.string());
    for (const auto& line : removed->changed)
        say(stdout, line);
    for (const auto& line : removed->left)
        say(stdout, line);
    say(stdout, "Skyloft Manager is uninstalled. Your settings, log and add-on records are kept.");
    return 0;
}

}  // namespace

std::optional<int> run_user_command(const std::vector<std::string>& args)
{
    // Asking for the usage anywhere is asking for nothing else: nothing may start or be written.
    if (std::ranges::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
            [](const std::string& argument) { return argument == "--help" || argument == "-h"; })) {
        say(stdout, std::string(USAGE.substr(0, USAGE.size() - 1)));
        return 0;
    }
    // "--version extra" has three arguments and falls through to a normal start, as does a lone
    // deep link or "--minimized".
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
