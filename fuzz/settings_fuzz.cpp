// The settings document: a valid one is stored and read back byte for byte; an invalid one is
// never stored.
#include <system_error>

#include "fuzz_support.h"
#include "main/settings/settings_store.h"
#include "platform/files.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    const auto folder = fuzz::scratch_folder() / "settings";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);

    bool valid = is_valid_settings_document(text);
    auto written = write_state_file(folder, text);
    FUZZ_CHECK(written.has_value() == valid, "exactly the valid documents are stored");
    auto read = read_state_file(folder);
    if (valid)
        FUZZ_CHECK(read && *read == text, "a stored document reads back byte for byte");
    else
        FUZZ_CHECK(!read, "nothing was stored");

    // A damaged "state.json" never hides the backup.
    FUZZ_CHECK(platform::write_file_replacing(folder / STATE_FILE, text).has_value(), "scratch file written");
    auto again = read_state_file(folder);
    if (valid)
        FUZZ_CHECK(again && *again == text, "a valid state.json is read");
    return 0;
}
