/*
 * Installs one handler for crash signals that passes the signal's name to a callback and then ends
 * the process with a chosen exit code, through _exit, so no exit handlers run. The handler runs on
 * an alternate stack, so it can still run when the normal stack is exhausted.
 */
#include "platform/fatal_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace skyloft::platform {

namespace {

std::atomic<FatalSignalHandler> g_handler { nullptr };
std::atomic<int> g_exit_code { 1 };
// Set on the first entry into the handler; it is never cleared, so the callback runs at most once.
std::atomic_flag g_entered = ATOMIC_FLAG_INIT;

struct NamedSignal {
    int number;
    const char* name;
};

constexpr NamedSignal FATAL_SIGNALS[] = {
    { SIGSEGV, "SIGSEGV" }, { SIGBUS, "SIGBUS" }, { SIGILL, "SIGILL" }, { SIGFPE, "SIGFPE" }, { SIGABRT, "SIGABRT" },
};

void on_signal(int number)
{
    // A fault inside the handler (or a second thread crashing meanwhile) must not recurse.
    if (g_entered.test_and_set())
        ::_exit(g_exit_code.load());
    const char* name = "fatal signal";
    // Signals not in the table are reported as "fatal signal".
    for (const auto& entry : FATAL_SIGNALS)
        if (entry.number == number)
            name = entry.name;
    if (auto handler = g_handler.load())
        handler(name);
    ::_exit(g_exit_code.load());
}

}  // namespace

// A second call replaces the callback and the exit code; the alternate stack is allocated and
// registered only once.
void install_fatal_signal_handlers(FatalSignalHandler handler, int exit_code)
{
    g_handler = handler;
    g_exit_code = exit_code;

    // Kept for the life of the process: the handler may run on it at any time.
    static char* alternate_stack = nullptr;
    if (!alternate_stack) {
        constexpr std::size_t STACK_BYTES = 256 * 1024;
        alternate_stack = static_cast<char*>(std::malloc(STACK_BYTES));
        if (alternate_stack) {
            stack_t stack {};
            stack.ss_sp = alternate_stack;
            stack.ss_size = STACK_BYTES;
            ::sigaltstack(&stack, nullptr);
        }
    }

    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const auto& entry : FATAL_SIGNALS)
        ::sigaction(entry.number, &action, nullptr);
}

void exit_immediately(int exit_code)
{
    ::_exit(exit_code);
}

}  // namespace skyloft::platform
