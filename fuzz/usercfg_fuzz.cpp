// The simulator's "UserCfg.opt", read for its packages root.
#include "fuzz_support.h"
#include "manage/sims.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto path = manage::installed_packages_path(fuzz::as_text(data, size));
    if (path)
        FUZZ_CHECK(!path->empty(), "a packages root is never empty");
    return 0;
}
