// Unpacking a program update (tar, compressed or not, or zip) into a new folder. The update is
// checked against its signature before this runs; still, nothing may land beside the folder.
#include <system_error>

#include "fuzz_support.h"
#include "main/update/self_updater.h"
#include "platform/files.h"

using namespace skyloft;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fs::path root = fuzz::scratch_folder() / "update";
    static const fs::path download = root / "update.download";
    static const fs::path into = root / "program";

    std::error_code ec;
    fs::remove_all(root, ec);
    // The installer hands over a new, empty folder.
    fs::create_directories(into, ec);
    FUZZ_CHECK(!ec, "scratch folder made");
    FUZZ_CHECK(platform::write_file_replacing(download, fuzz::as_text(data, size)).has_value(), "scratch file written");

    (void)update::unpack_update_archive(download, into);

    auto names = fuzz::folder_names(root);
    FUZZ_CHECK(names == std::vector<std::string>({ "program", "update.download" }), "nothing was made beside the program folder");
    FUZZ_CHECK(fs::file_size(download, ec) == size && !ec, "the download is untouched");
    return 0;
}
