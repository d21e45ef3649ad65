/*
 * Gives each fuzz process one temporary folder and lists a folder's entry names in sorted order.
 * The folder sits in a function-local static, so it is made only on the first call and removed
 * with the other statics at normal exit.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <system_error>

#include <unistd.h>

namespace skyloft::fuzz {

namespace {

struct Scratch {
    std::filesystem::path folder;

    Scratch()
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                     : std::filesystem::temp_directory_path();
        std::string pattern = (base / "skyloft-fuzz-XXXXXX").string();
        // mkdtemp fills the XXXXXX in place, so pattern then names the new folder. Without it no
        // target could write files, hence the abort.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        folder = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

}  // namespace

const std::filesystem::path& scratch_folder()
{
    static Scratch scratch;
    return scratch.folder;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable folder yields what was read before the first error, possibly
    // nothing, instead of failing.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
}

}  // namespace skyloft::fuzz
