#pragma once

// The process's own memory.

namespace skyloft::platform {

// Hands the pages that freed memory left wholly unused back to the system. A large result built
// while a large input is freed piece by piece (the sync's answer from its records) would
// otherwise keep both resident: the allocator holds on to what was freed. Costs a walk over the
// allocator's free lists, so callers use it between large steps, not per allocation.
void return_free_memory();

}  // namespace skyloft::platform
