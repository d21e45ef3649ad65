// Steam's "libraryfolders.vdf", read for the library folders it lists.
#include "fuzz_support.h"
#include "manage/sims.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)manage::library_paths_in_vdf(fuzz::as_text(data, size));
    return 0;
}
