/*
 * Checks the UTC text utc_timestamp writes for a count of seconds, and how seconds_since_epoch
 * treats early and fractional times.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace skyloft {
namespace {

TEST(Clock, UtcTimestamps)
{
    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    // Covers the leap day of 2000, the last second of 28 February 2100, which is no leap year, and
    // a five-digit year.
    const Case cases[] = {
        { 0, "1970-01-01T00:00:00Z" },
        { 1741338301, "2025-03-07T09:05:01Z" },
        { 951782400, "2000-02-29T00:00:00Z" },
        { 4107542399, "2100-02-28T23:59:59Z" },
        { 253402300800, "10000-01-01T00:00:00Z" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utc_timestamp(c.seconds), c.text);
    }
}

TEST(Clock, SecondsBeforeTheEpochCountAsZero)
{
    using namespace std::chrono;
    // A time before the epoch gives 0, and 1999 ms is cut down to 1 second, not rounded.
    EXPECT_EQ(seconds_since_epoch(system_clock::time_point {} - seconds(5)), 0u);
    EXPECT_EQ(seconds_since_epoch(system_clock::time_point {} + milliseconds(1999)), 1u);
}

}  // namespace
}  // namespace skyloft
