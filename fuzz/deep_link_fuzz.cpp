// The start arguments (NUL-separated, program path first): the deep link and "--minimized".
#include <algorithm>

#include "fuzz_support.h"
#include "main/config/launch.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is cut at each NUL into argument texts, the first standing for the program path. A
    // trailing NUL still adds one empty last argument.
    auto args = fuzz::split_input(fuzz::as_text(data, size), '\0');
    (void)config::is_minimized_start(args);
    auto link = config::deep_link_from_arguments(args);
    if (link) {
        // Whenever a link is found, exactly two arguments must be present, so a link next to any
        // other argument, such as "--minimized", must be refused.
        FUZZ_CHECK(args.size() == 2 && *link == args[1], "the link is the only argument");
        FUZZ_CHECK(std::ranges::none_of(*link, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }),
            "a link holds no blank or control character");
    }
    return 0;
}
