#pragma once

// Handlers for the signals that mean the process is broken (invalid memory access, illegal
// instruction, arithmetic fault, abort).

namespace skyloft::platform {

// Called once, on the thread that received the signal, with the signal's name ("SIGSEGV").
// It must end the process; should it return, the process ends with the signal's default action.
using FatalSignalHandler = void (*)(const char* signal_name);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, on an alternate stack
// for the calling thread so that a stack overflow of that thread still reaches it. A second
// fatal signal while the handler runs ends the process at once with `exit_code`. Replaces any
// handler installed earlier. Call once, from the main thread, at start-up.
void install_fatal_signal_handlers(FatalSignalHandler handler, int exit_code);

// Ends the process at once with the code, running no destructors or exit handlers.
[[noreturn]] void exit_immediately(int exit_code);

}  // namespace skyloft::platform
