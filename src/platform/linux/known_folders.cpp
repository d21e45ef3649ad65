/*
 * Finds the user's configuration, state, data and program folders by the XDG base-directory
 * variables, falling back to fixed places under the home folder. The program's own data, log and
 * webview locations are built below them from APP_IDENTIFIER. A home folder that cannot be found
 * becomes an error that TRY passes up to every caller that needs it.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace skyloft::platform {

namespace {

Result<std::filesystem::path> home_folder()
{
    // HOME counts only when it is absolute; otherwise the password database entry for the real
    // user is used.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::unexpected(Error::missing("the home folder is not known"));
}

// The base-directory rules: a variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    // For example, with XDG_CONFIG_HOME unset and HOME=/home/u, this gives /home/u/.config.
    return TRY(home_folder()) / fallback;
}

}  // namespace

Result<std::filesystem::path> roaming_app_data_folder()
{
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> local_app_data_folder()
{
    return xdg_folder("XDG_STATE_HOME", ".local/state");
}

Result<std::filesystem::path> user_data_home_folder()
{
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> user_programs_folder()
{
    // No variable applies here; the path always comes from the home folder.
    return TRY(home_folder()) / ".local" / "bin";
}

Result<std::filesystem::path> data_folder()
{
    return TRY(roaming_app_data_folder()) / APP_IDENTIFIER;
}

Result<std::filesystem::path> log_folder_location()
{
    return TRY(local_app_data_folder()) / APP_IDENTIFIER / "logs";
}

Result<std::filesystem::path> webview_folder_location()
{
    return TRY(local_app_data_folder()) / APP_IDENTIFIER / "webview";
}

}  // namespace skyloft::platform
