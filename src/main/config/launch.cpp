#include "main/config/launch.h"

#include <algorithm>

#include "common/text.h"
#include "main/config/config.h"

namespace skyloft::config {

bool is_minimized_start(const std::vector<std::string>& args)
{
    return std::ranges::find(args, MINIMIZED_FLAG) != args.end();
}

std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return std::nullopt;
    const std::string& url = args[1];
    auto colon = url.find(':');
    if (colon == std::string::npos || colon + 1 >= url.size())
        return std::nullopt;
    if (!text::equal_ignoring_ascii_case(std::string_view(url).substr(0, colon), DEEP_LINK_SCHEME))
        return std::nullopt;
    // A URL never holds raw blanks or control characters; such an argument was not made by a
    // browser following a link.
    if (!text::is_valid_utf8(url) || std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        return std::nullopt;
    return url;
}

}  // namespace skyloft::config
