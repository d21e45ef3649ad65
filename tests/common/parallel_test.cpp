#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace skyloft {
namespace {

// Whatever the threads and however the work is shared, each index is worked on exactly once and
// every slot ends up holding its own index's result.
TEST(ForEachIndex, EveryIndexOnceAndEachResultInItsSlot)
{
    struct Case {
        std::size_t count;
        std::size_t threads;
    };
    constexpr Case cases[] = {
        { 0, 4 }, { 1, 4 }, { 15, 8 }, { 16, 8 }, { 17, 8 }, { 100, 0 }, { 100, 1 }, { 100, 3 }, { 1000, 8 }, { 5003, 64 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " indexes on " + std::to_string(c.threads) + " threads");
        auto calls = std::make_unique<std::atomic<int>[]>(c.count);
        std::vector<std::size_t> squares(c.count, 0);
        for_each_index(c.count, c.threads, [&](std::size_t i) {
            calls[i].fetch_add(1);
            squares[i] = i * i;
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(calls[i].load(), 1) << "index " << i;
            ASSERT_EQ(squares[i], i * i) << "index " << i;
        }
    }
}

// One thread asked for (or none): the calling thread does it all, in order.
TEST(ForEachIndex, OneThreadStaysOnTheCallingThreadInOrder)
{
    struct Case {
        std::size_t count;
        std::size_t threads;
    };
    constexpr Case cases[] = { { 50, 0 }, { 50, 1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " indexes on " + std::to_string(c.threads) + " threads");
        std::vector<std::size_t> order;
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        for_each_index(c.count, c.threads, [&](std::size_t i) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            order.push_back(i);
        });
        EXPECT_FALSE(elsewhere);
        ASSERT_EQ(order.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ(order[i], i);
    }
}

// An exception thrown on any thread reaches the caller once all threads have stopped; the
// indexes already worked on were worked on once.
TEST(ForEachIndex, AThrowingCallIsRethrownToTheCaller)
{
    for (std::size_t threads : { 1, 4 }) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        constexpr std::size_t COUNT = 2000;
        auto calls = std::make_unique<std::atomic<int>[]>(COUNT);
        try {
            for_each_index(COUNT, threads, [&](std::size_t i) {
                calls[i].fetch_add(1);
                if (i == 1234)
                    throw std::runtime_error("index 1234");
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "index 1234");
        }
        EXPECT_EQ(calls[1234].load(), 1);
        for (std::size_t i = 0; i < COUNT; ++i)
            ASSERT_LE(calls[i].load(), 1) << "index " << i;
    }
}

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
}  // namespace skyloft
