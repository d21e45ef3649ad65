/*
 * Sets the program's log folder once per process to a temporary folder kept until the program
 * ends, and reads the log file there.
 */
#include "support/process_log.h"

#include "log/log.h"
#include "support/temp_dir.h"

namespace skyloft::testing {

const std::filesystem::path& process_log_folder()
{
    static TempDir folder;
    static const std::filesystem::path path = [] {
        (void)set_log_folder(folder.path());
        // Returns the folder the log really uses, which stays a test's earlier folder if that one
        // was set first.
        return *log_folder();
    }();
    return path;
}

std::string process_log_text()
{
    auto file = process_log_folder() / "manager.log";
    return std::filesystem::exists(file) ? read_text(file) : std::string();
}

}  // namespace skyloft::testing
