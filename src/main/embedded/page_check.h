#pragma once

// Build-time checks of the front end's pages.

#include <cstddef>
#include <optional>
#include <string_view>

namespace skyloft::embedded {

// The 1-based line of the first inline script in an HTML text: a <script> element (tag name
// matched ignoring ASCII case) without a src attribute, or any element with an inline event
// handler attribute (on...=). None when the page has neither. Comments are skipped.
[[nodiscard]] std::optional<std::size_t> find_inline_script(std::string_view html);

}  // namespace skyloft::embedded
