// A package's "layout.json", read for its content list.
#include "fuzz_support.h"
#include "layout/layout_file.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto content = layout::read_layout(fuzz::as_text(data, size));
    if (content)
        (void)content->total_size();
    return 0;
}
