#pragma once

// How many processors this process may use: the one count for every choice of how many threads
// or helper processes to run.

#include <cstddef>

namespace skyloft::platform {

// The processors this process may run on (its affinity, as `taskset` or a container narrows it),
// at least 1. Any thread may call it.
[[nodiscard]] std::size_t usable_cores();

// usable_cores(), at most `at_most`.
[[nodiscard]] std::size_t cores_up_to(std::size_t at_most);

}  // namespace skyloft::platform
