// "installed.json": what is read is written back and read again as the same records.
#include "fuzz_support.h"
#include "layout/registry.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto registry = layout::parse_registry(fuzz::as_text(data, size));
    if (!registry)
        return 0;
    auto written = layout::serialize_registry(*registry);
    auto again = layout::parse_registry(written);
    FUZZ_CHECK(again.has_value(), "the written registry reads back");
    FUZZ_CHECK(layout::serialize_registry(*again) == written, "the written registry is stable");
    return 0;
}
