#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace skyloft::platform {

namespace {

// Blocks below this come from the heaps: a page's text and records, far smaller, are made again
// and again. Blocks of megabytes (a large collection's lists, its records' text, a sync's whole
// answer) are mapped on their own, so that each goes back to the system when it is freed
// instead of staying in a heap beside the next one.
constexpr int MMAP_THRESHOLD = 2 * 1024 * 1024;
constexpr int TRIM_THRESHOLD = 4 * 1024 * 1024;
// Each heap keeps what is freed in it, and every thread that allocates while the others hold
// theirs gets a heap of its own: the sync's page threads would each keep one. Two are enough for
// the few threads that allocate at once.
constexpr int ARENAS = 2;

}  // namespace

void return_free_memory()
{
    ::malloc_trim(0);
}

void keep_freed_memory()
{
    // Setting either turns off glibc's own adjustment of both, which only raises the mapping
    // threshold after a mapped block has already been freed.
    ::mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
    ::mallopt(M_TRIM_THRESHOLD, TRIM_THRESHOLD);
    ::mallopt(M_ARENA_MAX, ARENAS);
}

void prefer_huge_pages(void* data, std::size_t size)
{
    // madvise takes whole pages: the pages wholly inside the buffer.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace skyloft::platform
