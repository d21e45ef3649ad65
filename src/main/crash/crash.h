#pragma once

// How the program ends: its exit codes and its handling of unrecoverable failures.
//
// Exit code 0: a normal end (the tray's "Quit", the command quit_app, the last window
// closed, and a second start after handing over its arguments). Exit code 101: every fatal
// failure (the configuration could not be built, running the application failed, set-up
// failed, an uncaught exception, a fatal signal, an explicit panic).

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace skyloft {

enum class ExitCode : int { Success = 0, Failure = 101 };

[[nodiscard]] constexpr int exit_status(ExitCode code) { return static_cast<int>(code); }

// Installs the process-wide crash handling: std::set_terminate (uncaught exceptions on any
// thread, std::terminate) and the fatal signals. Each writes one "crash: " line through
// log_panic (nothing when the log folder is not set) and ends the process with 101 without
// running destructors. Call once on the main thread, after the log folder is known.
void install_crash_handlers();

// An unrecoverable internal failure: writes "crash: panicked at {file}:{line}:{column}:
// {message}" through log_panic and ends the process with 101. Any thread.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Running the application failed: a panic with "error while running the Skyloft Manager: "
// followed by the description.
[[noreturn]] void fail_running(std::string_view description, std::source_location where = std::source_location::current());

// Set-up failed: a panic with "set-up failed: " followed by the error's text.
[[noreturn]] void fail_setup(std::string_view error, std::source_location where = std::source_location::current());

// The configuration could not be built: writes "Skyloft Manager could not start: {reason}"
// as one line on standard error (the log is not open yet) and ends the process with 101.
[[noreturn]] void fail_configuration(std::string_view reason);

// The text log_panic receives for the exception in flight (or none): "uncaught exception:
// {what()}", "uncaught exception of an unknown type", or "terminate called without an
// active exception". Exposed for the tests.
[[nodiscard]] std::string describe_termination();

}  // namespace skyloft
