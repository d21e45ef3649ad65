/*
 * Supplies the real clocks behind the Clock interface and turns system time into whole seconds and
 * then into UTC timestamp text; every system_clock() call returns the same SystemClock instance.
 */
#include "common/clock.h"

#include <cstdio>
#include <string>
#include <thread>

namespace skyloft {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point system_now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic_now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

}  // namespace

// A function-local static is built once, with initialization the language makes thread-safe, and
// lives until the program exits.
const Clock& system_clock()
{
    static const SystemClock clock;
    return clock;
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point time)
{
    // Flooring rather than truncating matters before the epoch: half a second before it floors to
    // -1, which the next line turns into 0.
    auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::string utc_timestamp(std::uint64_t seconds)
{
    using namespace std::chrono;
    // Days from the epoch to a proleptic Gregorian date (Howard Hinnant's civil_from_days),
    // done by hand so that years beyond the range of year_month_day still print.
    std::uint64_t days = seconds / 86400;
    std::uint64_t rest = seconds % 86400;
    // Shifts the day count so that years start in March, putting the leap day last; month and year
    // are moved back at the end. For 86400 seconds: days 1, doe 135081, yoe 369, doy 307, mp 10,
    // day 2, month 1, and the year goes from 1969 to 1970, giving 1970-01-02T00:00:00Z.
    std::uint64_t z = days + 719468;
    std::uint64_t era = z / 146097;
    std::uint64_t doe = z - era * 146097;
    std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::uint64_t year = yoe + era * 400;
    std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::uint64_t mp = (5 * doy + 2) / 153;
    std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
    if (month <= 2)
        ++year;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
        static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
        static_cast<unsigned long long>(day), static_cast<unsigned long long>(rest / 3600),
        static_cast<unsigned long long>(rest % 3600 / 60), static_cast<unsigned long long>(rest % 60));
    return buffer;
}

}  // namespace skyloft
