// "folders.json" as found in the data folder, and the folders taken over from a settings
// document when it is missing: what is stored reads back as the same chosen folders.
#include <system_error>

#include "fuzz_support.h"
#include "guard/approved_folders.h"
#include "platform/files.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    const auto folder = fuzz::scratch_folder() / "data";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);

    // The input as "folders.json".
    FUZZ_CHECK(platform::write_file_replacing(folder / guard::APPROVED_FOLDERS_FILE_NAME, text).has_value(), "scratch file written");
    auto from_file = guard::load_approved_folders(folder, std::nullopt);
    for (const auto& chosen : from_file->chosen())
        FUZZ_CHECK(!chosen.empty() && guard::normalize_folder_path(chosen) == chosen, "chosen folders are normalised");

    // The input as the settings document of a first start.
    std::filesystem::remove(folder / guard::APPROVED_FOLDERS_FILE_NAME, ec);
    auto migrated = guard::load_approved_folders(folder, text);
    auto reloaded = guard::load_approved_folders(folder, std::nullopt);
    FUZZ_CHECK(reloaded->chosen() == migrated->chosen(), "the stored folder choice reads back the same");
    return 0;
}
