/*
 * Runs each fatal path in a gtest death test and checks that the child exits with 101 and writes
 * exactly one crash line to manager.log. The child sets the log folder, installs the handlers,
 * then triggers; the cases cover exceptions escaping noexcept or a thread, terminate, raised
 * signals and the explicit failure calls.
 */
#include "main/crash/crash.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/temp_dir.h"

namespace skyloft {
namespace {

using testing::read_text;
using testing::TempDir;

void throw_runtime_error()
{
    throw std::runtime_error("boom\nsecond line");
}

// Calling through a volatile pointer cannot be resolved ahead of run time, so the throw truly
// escapes the noexcept function and std::terminate runs.
void (*volatile g_thrower)() = throw_runtime_error;

void throw_in_noexcept() noexcept
{
    g_thrower();
}

void throw_on_thread()
{
    // An exception leaving a std::thread's function calls std::terminate on that thread before
    // join returns.
    std::thread([] { throw std::logic_error("worker failed"); }).join();
}

void throw_int_on_thread()
{
    std::thread([] { throw 42; }).join();
}

struct CrashCase {
    const char* name;
    void (*trigger)();
    const char* line_pattern;  // what follows "ERROR crash: panicked at "
};

// Exception messages appear with the newline turned into a space; the panic location is its call
// site, hence this test file.
const CrashCase CRASH_CASES[] = {
    { "exception escaping noexcept", throw_in_noexcept, R"(\S+crash\.cpp:\d+:\d+: uncaught exception: boom second line)" },
    { "exception on another thread", throw_on_thread, R"(\S+: uncaught exception: worker failed)" },
    { "non-standard exception", throw_int_on_thread, R"(\S+: uncaught exception of an unknown type)" },
    { "terminate without exception", [] { std::terminate(); }, R"(\S+: terminate called without an active exception)" },
    { "abort", [] { std::abort(); }, R"(\S+: fatal signal SIGABRT)" },
    { "segmentation fault", [] { std::raise(SIGSEGV); }, R"(\S+: fatal signal SIGSEGV)" },
    { "bus error", [] { std::raise(SIGBUS); }, R"(\S+: fatal signal SIGBUS)" },
    { "illegal instruction", [] { std::raise(SIGILL); }, R"(\S+: fatal signal SIGILL)" },
    { "arithmetic fault", [] { std::raise(SIGFPE); }, R"(\S+: fatal signal SIGFPE)" },
    { "explicit panic", [] { panic("state is broken"); }, R"(\S*crash_test\.cpp:\d+:\d+: state is broken)" },
    { "running failed", [] { fail_running("no display"); }, R"(\S+: error while running the Skyloft Manager: no display)" },
    { "set-up failed", [] { fail_setup("the tray could not be built"); }, R"(\S+: set-up failed: the tray could not be built)" },
};

TEST(CrashHandling, EveryFatalFailureLogsOneCrashLineAndExitsWith101)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const auto& entry : CRASH_CASES) {
        SCOPED_TRACE(entry.name);
        TempDir dir;
        EXPECT_EXIT(
            {
                set_log_folder(dir.path());
                install_crash_handlers();
                entry.trigger();
            },
            ::testing::ExitedWithCode(101), "");
        const std::string log = read_text(dir / "manager.log");
        // The whole log must be one line: UTC timestamp, ERROR, the crash target, the pattern, one
        // newline; a second report fails the match.
        const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR crash: panicked at )" + std::string(entry.line_pattern) + "\n$");
        EXPECT_TRUE(std::regex_match(log, line)) << log;
    }
}

TEST(CrashHandling, WithoutALogFolderTheProcessStillEndsWith101)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // With no log folder set, both an escaping exception and a signal must still end with 101.
    const CrashCase& cases = CRASH_CASES[0];
    EXPECT_EXIT(
        {
            install_crash_handlers();
            cases.trigger();
        },
        ::testing::ExitedWithCode(101), "");
    EXPECT_EXIT(
        {
            install_crash_handlers();
            std::raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(101), "");
}

TEST(CrashHandling, ConfigurationFailureWritesOneLineOnStandardErrorAndExitsWith101)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Configuration failure writes only to standard error, and the regex allows that single line
    // alone.
    EXPECT_EXIT(fail_configuration("the thread could not be started"), ::testing::ExitedWithCode(101),
        "^Skyloft Manager could not start: the thread could not be started\n$");
}

}  // namespace
}  // namespace skyloft
