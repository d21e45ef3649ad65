#pragma once

// The command dispatcher: matches a command name, runs the command on the main thread or as a
// task, and answers exactly once. It knows nothing of any window: the shell hands it the
// invocation and a reply function, and drains the main queue on its main loop.
//
// Task commands run in two steps: `start` on a worker of the runtime pool (argument extraction,
// folder guard, the folder picker), then the returned job on the blocking pool. Their replies,
// like their events, reach the main thread through the main queue, in the order posted.
//
// An exception that escapes a command is caught at the step's boundary, written to the log as a
// crash line, and answered as an error of the command's form; the program keeps running.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/json.h"
#include "main/commands/main_queue.h"
#include "main/commands/worker_pool.h"

namespace skyloft::commands {

enum class Runs { Main, Task };
enum class ErrorForm { CommandError, Text };

// A command's answer: its result, or the rejection value (a JSON string for plain-text errors,
// the CommandError object for the site and install commands).
using Answer = std::expected<json::Value, json::Value>;

// An answer written as compact JSON text instead of a tree, for results too large to be held
// twice (the sync's answer carries the whole site library): it travels inside the answer as a
// binary value of its own subtype. answer_text gives the compact text of any answer value.
[[nodiscard]] json::Value written_answer(std::vector<std::uint8_t> text);
[[nodiscard]] const std::vector<std::uint8_t>* written_text(const json::Value& value);
[[nodiscard]] std::string answer_text(const json::Value& value);

// Receives the answer, exactly once, on the main thread.
using Reply = std::function<void(Answer)>;

// Blocking work of a task command.
using Job = std::function<Answer()>;

// What the first step of a command gives: the answer itself, or the job that produces it.
using Start = std::variant<Answer, Job>;

struct CommandSpec {
    std::string_view name;
    Runs runs = Runs::Main;
    ErrorForm errors = ErrorForm::Text;
    // Main commands must return an Answer. Task commands run this on a runtime worker.
    std::function<Start(const json::Value& args)> start;
};

// Rejections in the two forms.
[[nodiscard]] Answer reject_text(std::string text);
[[nodiscard]] Answer reject_other(std::string message);  // CommandError of kind "other"
[[nodiscard]] Answer reject(ErrorForm form, std::string message);

// "Command {} not found": what the shell answers when invoke returns false.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

class Dispatcher {
public:
    // The queue and both pools must outlive every invocation's work: destroy the pools (which
    // finish their queued work) before the queue and the dispatcher.
    Dispatcher(std::vector<CommandSpec> commands, MainQueue& queue, WorkerPool& runtime, WorkerPool& blocking);

    // Main thread. False when the name is none of the commands (byte-exact match): nothing ran
    // and the reply was not used. True when the command was answered (main commands, before
    // this returns) or its task started.
    bool invoke(std::string_view name, json::Value args, Reply reply);

private:
    std::unordered_map<std::string_view, std::shared_ptr<const CommandSpec>> m_commands;
    MainQueue& m_queue;
    WorkerPool& m_runtime;
    WorkerPool& m_blocking;
};

}  // namespace skyloft::commands
