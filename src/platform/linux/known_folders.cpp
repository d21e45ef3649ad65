#include "platform/known_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace skyloft::platform {

namespace {

std::expected<std::filesystem::path, std::string> home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::unexpected(std::string("the home folder is not known"));
}

// The base-directory rules: a variable counts only when it holds an absolute path.
std::expected<std::filesystem::path, std::string> xdg_folder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    auto home = home_folder();
    if (!home)
        return home;
    return *home / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data_folder()
{
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> local_app_data_folder()
{
    return xdg_folder("XDG_STATE_HOME", ".local/state");
}

std::expected<std::filesystem::path, std::string> user_data_home_folder()
{
    return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> user_programs_folder()
{
    auto home = home_folder();
    if (!home)
        return home;
    return *home / ".local" / "bin";
}

std::expected<std::filesystem::path, std::string> data_folder()
{
    auto base = roaming_app_data_folder();
    if (!base)
        return base;
    return *base / APP_IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> log_folder_location()
{
    auto base = local_app_data_folder();
    if (!base)
        return base;
    return *base / APP_IDENTIFIER / "logs";
}

std::expected<std::filesystem::path, std::string> webview_folder_location()
{
    auto base = local_app_data_folder();
    if (!base)
        return base;
    return *base / APP_IDENTIFIER / "webview";
}

}  // namespace skyloft::platform
