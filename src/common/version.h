#pragma once

// The program's version. It is written in one place only, the project version in
// CMakeLists.txt (which also checks that ui/package.json carries the same).

#include <string_view>

namespace skyloft {

// "MAJOR.MINOR.PATCH", e.g. "0.1.7".
[[nodiscard]] std::string_view program_version();

}  // namespace skyloft
