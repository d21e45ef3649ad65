#pragma once

// The program's one log, "manager.log" in the log folder, written by every module.
//
// Each call appends one whole line: "{UTC timestamp} {level} {cleaned text}\n". The text is
// cleaned so that it stays on one line, carries no query strings of addresses and is at most
// 2000 bytes (plus "…"). "manager.log" is rotated to "manager.old.log" once it has reached
// 1 MiB. Writing never fails towards the caller: a line that cannot be written is dropped.

#include <filesystem>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace skyloft {

enum class LogLevel { Info, Warn, Error };

// "INFO ", "WARN " or "ERROR": always five characters.
[[nodiscard]] std::string_view level_text(LogLevel level);

inline constexpr std::uint64_t LOG_ROTATE_BYTES = 1048576;
inline constexpr std::size_t LOG_TEXT_MAX_BYTES = 2000;

// Folds white space to single blanks, cuts the query of web and deep-link addresses and caps
// the length.
[[nodiscard]] std::string clean_log_text(std::string_view text);

// The process-wide lock held from the rotation check to the closing of the file.
[[nodiscard]] std::mutex& log_lock();

// A log in one folder. The process uses the one behind write_log; tests make their own.
class Logger {
public:
    Logger(std::filesystem::path folder, const Clock& clock);

    // Appends one line; creates the folder when missing; rotates first when due. Thread-safe.
    void write(LogLevel level, std::string_view text) const noexcept;

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    const Clock& m_clock;
};

// Sets the log folder once. Returns false (and changes nothing) when it was already set.
// Until it is set, write_log does nothing.
bool set_log_folder(std::filesystem::path folder);

// The log folder, when set.
[[nodiscard]] std::optional<std::filesystem::path> log_folder();

// Appends one line to the program's log. Callable from any thread at any time.
void write_log(LogLevel level, std::string_view text) noexcept;

// Writes the crash line "crash: panicked at {file}:{line}:{column}:" and, when there is one,
// the message, as one ERROR line. Does nothing else.
void log_panic(const std::source_location& where, std::optional<std::string_view> message) noexcept;

}  // namespace skyloft
