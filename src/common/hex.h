#pragma once

// Bytes as lower-case hexadecimal text, as digests are written everywhere in the program.

#include <span>
#include <string>

namespace skyloft {

// Two lower-case hexadecimal digits per byte, in order.
[[nodiscard]] std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace skyloft
