#pragma once

// The process's own memory.

#include <cstddef>

namespace skyloft::platform {

// Hands the pages that freed memory left wholly unused back to the system. A large result built
// while a large input is freed piece by piece (the sync's answer from its records) would
// otherwise keep both resident: the allocator holds on to what was freed. Costs a walk over the
// allocator's free lists, so callers use it between large steps, not per allocation.
void return_free_memory();

// Called once at start, before any thread: blocks of up to two megabytes come from the
// allocator's heaps, and what is freed there stays for the next allocations until
// return_free_memory. By default every block above 128 KiB is mapped afresh and unmapped when
// freed, and the top of a heap is handed back as soon as 128 KiB of it is free, so a step that
// allocates and frees page-sized buffers over and over (the sync's pages and their records) pays
// a page fault for every 4 KiB of each one, again and again. Threads share two heaps, so that
// what is kept is not kept once per thread.
void keep_freed_memory();

// A hint that [data, data + size) is a large buffer that will be written through: where the
// system allows it, the buffer is backed by huge pages, so that writing it costs one page fault
// per 2 MiB rather than one per 4 KiB. Whatever the system answers, the buffer is unchanged.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace skyloft::platform
