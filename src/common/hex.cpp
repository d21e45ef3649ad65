/*
 * Writes each byte as two lower-case hexadecimal digits, high nibble first, so 0x0A 0xFF becomes
 * "0aff".
 */
#include "common/hex.h"

namespace skyloft {

std::string hex_lower(std::span<const unsigned char> bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0F]);
    }
    return text;
}

}  // namespace skyloft
