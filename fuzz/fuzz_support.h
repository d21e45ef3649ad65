#pragma once

// Helpers shared by the fuzz targets: a private temporary folder per process, the split of one
// input into several texts, and a check that fails loudly (a fuzz finding) with a reason.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return { reinterpret_cast<const char*>(data), size };
}

// Aborts with the reason when the condition is false, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition, reason)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", reason, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The input cut at every occurrence of `separator`; always at least `minimum` parts (missing
// ones empty).
inline std::vector<std::string> split_input(std::string_view text, char separator, std::size_t minimum = 0)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (parts.size() < minimum)
        parts.emplace_back();
    return parts;
}

// A folder of this process's own, made once under /dev/shm when it exists (inputs that write
// files then cost no disk writes), else under the system's temporary folder. Removed at exit.
const std::filesystem::path& scratch_folder();

// The entries of a folder, names only, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace skyloft::fuzz
