#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace skyloft::testing {

// A fresh folder below the system's temporary folder, removed with everything in it (links
// removed, never followed) when the object goes away.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Writes a file whole, creating missing parent folders. Fails the test on error.
void write_text(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

// A clock that only moves when told to; sleep_for advances it.
class FakeClock final : public Clock {
public:
    std::chrono::system_clock::time_point system = std::chrono::system_clock::time_point {};
    mutable std::chrono::steady_clock::time_point monotonic = std::chrono::steady_clock::time_point {};

    std::chrono::system_clock::time_point system_now() const override { return system; }
    std::chrono::steady_clock::time_point monotonic_now() const override { return monotonic; }
    void sleep_for(std::chrono::milliseconds duration) const override { monotonic += duration; }
};

}  // namespace skyloft::testing
