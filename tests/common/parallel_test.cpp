#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

}  // namespace
}  // namespace skyloft
