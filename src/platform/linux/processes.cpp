#include "platform/processes.h"

#include <signal.h>

#include <cerrno>
#include <limits>

#include "platform/file_system.h"

namespace skyloft::platform {

namespace {

// A command line is at most the system's limit on arguments (a few MiB).
constexpr std::uint64_t COMMAND_LINE_MAX_BYTES = 16 * 1024 * 1024;

}  // namespace

std::vector<std::string> executable_names_in(const std::filesystem::path& process_root)
{
    FileSystem& fs = local_file_system();
    auto entries = fs.list_folder(process_root);
    if (!entries)
        return {};
    std::vector<std::string> names;
    for (const std::string& entry : *entries) {
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // comm is cut to 15 bytes, too short for the simulators' names; the command line is not.
        auto command_line = fs.read_file(process_root / entry / "cmdline", COMMAND_LINE_MAX_BYTES);
        if (!command_line || command_line->empty())
            continue;
        std::string first = command_line->substr(0, command_line->find('\0'));
        std::size_t slash = first.find_last_of("/\\");
        names.push_back(slash == std::string::npos ? first : first.substr(slash + 1));
    }
    return names;
}

bool process_exists(long pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<std::string> running_executable_names()
{
    return executable_names_in("/proc");
}

}  // namespace skyloft::platform
