#include "platform/processors.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sched.h>
#include <thread>

namespace skyloft::platform {

std::size_t usable_cores()
{
    struct SetDeleter {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // A machine with more processors than the default set holds answers EINVAL: ask again with
    // room for twice as many.
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        std::unique_ptr<cpu_set_t, SetDeleter> set(CPU_ALLOC(count));
        if (!set)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set.get());
        if (::sched_getaffinity(0, size, set.get()) == 0)
            return static_cast<std::size_t>(std::max(1, CPU_COUNT_S(size, set.get())));
        if (errno != EINVAL)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t cores_up_to(std::size_t at_most)
{
    return std::min(at_most, usable_cores());
}

}  // namespace skyloft::platform
