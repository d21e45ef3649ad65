#include "platform/processors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace skyloft::platform {
namespace {

// The count follows the processors this process may run on, not those the machine has: narrowed
// to the first 1, 2 and 3 of them (as many as it may use now), it is that many.
TEST(UsableCores, FollowTheAffinity)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed))
            processors.push_back(cpu);
    }
    ASSERT_FALSE(processors.empty());
    EXPECT_EQ(usable_cores(), processors.size());
    for (std::size_t narrowed = 1; narrowed <= std::min<std::size_t>(3, processors.size()); ++narrowed) {
        SCOPED_TRACE(std::to_string(narrowed) + " of " + std::to_string(processors.size()) + " processors");
        // On a thread of its own, whose affinity alone is narrowed.
        std::size_t counted = 0;
        std::size_t up_to_8 = 0;
        std::thread([&] {
            cpu_set_t narrow;
            CPU_ZERO(&narrow);
            for (std::size_t i = 0; i < narrowed; ++i)
                CPU_SET(processors[i], &narrow);
            ASSERT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
            counted = usable_cores();
            up_to_8 = cores_up_to(8);
        }).join();
        EXPECT_EQ(counted, narrowed);
        EXPECT_EQ(up_to_8, narrowed);
    }
}

}  // namespace
}  // namespace skyloft::platform
