/*
 * Builds a string by appending each argument in order. String-like parts and single chars go in as
 * they are; other integers go through std::to_string.
 */
#pragma once

// Message building without <format> (not in this toolchain's library): concat("a", 5, s).

#include <concepts>
#include <string>
#include <string_view>

namespace skyloft::install::internal {

inline void append_part(std::string& out, std::string_view part)
{
    out += part;
}

inline void append_part(std::string& out, char part)
{
    out += part;
}

// char is left to its own overload, so 'a' is appended as a letter and not as "97".
template<std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append_part(std::string& out, T number)
{
    out += std::to_string(number);
}

template<typename... Parts>
[[nodiscard]] std::string concat(const Parts&... parts)
{
    std::string out;
    (append_part(out, parts), ...);
    return out;
}

}  // namespace skyloft::install::internal
