#include "main/crash/crash.h"

#include <cstdio>
#include <exception>
#include <string>

#include "log/log.h"
#include "platform/fatal_signals.h"

namespace skyloft {

namespace {

constexpr int FAILURE = exit_status(ExitCode::Failure);

// The log's lock may be held by the very thread that crashed (a fault while writing a
// line); taking it again would hang the dying process, so a signal gives up on the line when
// the lock stays busy.
bool log_lock_free()
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (log_lock().try_lock()) {
            log_lock().unlock();
            return true;
        }
    }
    return false;
}

// Writing the line allocates and takes locks, which is not safe inside a signal handler; the
// process is ending anyway, and the line is the only trace a user can send us, so it is tried.
void on_fatal_signal(const char* name)
{
    if (log_lock_free())
        log_panic(std::source_location::current(), std::string("fatal signal ") + name);
}

[[noreturn]] void on_terminate()
{
    log_panic(std::source_location::current(), describe_termination());
    platform::exit_immediately(FAILURE);
}

}  // namespace

std::string describe_termination()
{
    std::exception_ptr current = std::current_exception();
    if (!current)
        return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        return std::string("uncaught exception: ") + error.what();
    } catch (...) {
        return "uncaught exception of an unknown type";
    }
}

void install_crash_handlers()
{
    std::set_terminate(on_terminate);
    platform::install_fatal_signal_handlers(on_fatal_signal, FAILURE);
}

void panic(std::string_view message, std::source_location where)
{
    log_panic(where, message);
    platform::exit_immediately(FAILURE);
}

void fail_running(std::string_view description, std::source_location where)
{
    panic("error while running the Skyloft Manager: " + std::string(description), where);
}

void fail_setup(std::string_view error, std::source_location where)
{
    panic("set-up failed: " + std::string(error), where);
}

void fail_configuration(std::string_view reason)
{
    std::string line = "Skyloft Manager could not start: " + std::string(reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    platform::exit_immediately(FAILURE);
}

}  // namespace skyloft
