#pragma once

// Development overrides: environment variables that point the program at another site, CA,
// update key or front end, for test and demonstration builds against a stand-in site.
//
// They can send the sign-in token elsewhere or replace the update key, so they exist only in
// builds configured with SKYLOFT_DEV_OVERRIDES (which release builds refuse). In other builds
// every override reads as unset, whatever the environment holds.

#include <optional>
#include <string>

namespace skyloft {

// True when this build honours development overrides.
[[nodiscard]] bool development_overrides_built_in();

// The value of the environment variable `name` when overrides are built in and it is set and
// not empty; none otherwise. Callers log each override they apply.
[[nodiscard]] std::optional<std::string> development_override(const char* name);

}  // namespace skyloft
