#pragma once

// The two forms of launch the program knows: "--minimized" (start hidden in the tray) and a
// deep link as the only argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::config {

// True when any argument, the program path included, is exactly "--minimized".
[[nodiscard]] bool is_minimized_start(const std::vector<std::string>& args);

// The deep link carried by an argument list (program path first): exactly two entries, the
// second a URL whose scheme is "skyloft-manager" (letter case ignored, as URL schemes are)
// followed by ":" and at least one more character, with no control character or blank.
// Anything else gives none.
[[nodiscard]] std::optional<std::string> deep_link_from_arguments(const std::vector<std::string>& args);

}  // namespace skyloft::config
