#pragma once

// What the commands may ask of the application around them: events to the front end, the
// folder picker, the file manager and the end of the program. The window implements Shell;
// a headless runner and the tests implement it too.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "main/commands/main_queue.h"

namespace skyloft::commands {

class Shell {
public:
    virtual ~Shell() = default;
    // Main thread. Hands one event with its JSON payload text to the front end; a failure is
    // the shell's to ignore.
    virtual void deliver_event(std::string_view event, const std::string& payload) = 0;
    // Main thread. Opens a folder in the file manager; a failure is System, with the desktop's text.
    virtual Result<> open_folder(const std::filesystem::path& folder) = 0;
    // Worker thread. Shows the folder picker with this title and blocks until it closes:
    // the chosen path, none when cancelled, or the picker's failure (System).
    virtual Result<std::optional<std::string>> pick_folder(std::string_view title) = 0;
    // Main thread. Ends the event loop after the current event; the process exits with code.
    virtual void request_exit(int code) = 0;
};

// The handle given to command bodies. emit may be called from any thread: the event travels
// through the main queue, behind everything posted before it.
class AppHandle {
public:
    AppHandle(Shell& shell, MainQueue& queue)
        : m_shell(shell)
        , m_queue(queue)
    {
    }

    void emit(std::string event, std::string payload)
    {
        m_queue.post([this, event = std::move(event), payload = std::move(payload)] { m_shell.deliver_event(event, payload); });
    }
    [[nodiscard]] Shell& shell() { return m_shell; }

private:
    Shell& m_shell;
    MainQueue& m_queue;
};

}  // namespace skyloft::commands
