#pragma once

// Time as the program sees it. Records use the system clock, throttles and waits the monotonic
// one. Tests hand in their own Clock to control both.

#include <chrono>
#include <cstdint>
#include <string>

namespace skyloft {

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::chrono::system_clock::time_point system_now() const = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    // Blocks the calling thread for the given time (a fake clock may just advance).
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

// The real clocks. Safe to use from any thread.
[[nodiscard]] const Clock& system_clock();

// Whole seconds since 1970-01-01T00:00:00Z; 0 for a time before that.
[[nodiscard]] std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point time);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, the year at least four digits.
[[nodiscard]] std::string utc_timestamp(std::uint64_t seconds_since_epoch);

}  // namespace skyloft
