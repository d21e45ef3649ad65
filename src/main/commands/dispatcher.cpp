/*
 * Builds the two rejection forms, marks written answers with a binary subtype, and routes
 * invocations. invoke runs a main command's start at once and replies. For a task, it submits
 * start to the runtime pool, and an Answer from start is posted straight to the main queue.
 * Otherwise the returned job runs on the blocking pool and its answer is posted. Every step runs
 * inside guarded, and each closure holds the spec's shared_ptr so the spec lives until its work
 * ends.
 */
#include "main/commands/dispatcher.h"

#include <exception>
#include <source_location>

#include "log/log.h"
#include "site/command_error.h"

namespace skyloft::commands {

Answer reject_text(std::string text)
{
    return std::unexpected(json::Value(std::move(text)));
}

Answer reject_other(std::string message)
{
    return std::unexpected(site::command_error_other(std::move(message)).to_json());
}

Answer reject(ErrorForm form, std::string message)
{
    return form == ErrorForm::CommandError ? reject_other(std::move(message)) : reject_text(std::move(message));
}

namespace {

// Chosen to be unlike any subtype a binary value could otherwise carry (none does in JSON).
constexpr std::uint64_t WRITTEN_ANSWER_SUBTYPE = 0x534B594C;

}  // namespace

json::Value written_answer(std::vector<std::uint8_t> text)
{
    return json::Value::binary(std::move(text), WRITTEN_ANSWER_SUBTYPE);
}

const std::vector<std::uint8_t>* written_text(const json::Value& value)
{
    // Any value that is not binary with this exact subtype gives null, so answer_text writes it
    // out as ordinary JSON.
    if (!value.is_binary())
        return nullptr;
    const json::Value::binary_t& binary = value.get_binary();
    if (!binary.has_subtype() || binary.subtype() != WRITTEN_ANSWER_SUBTYPE)
        return nullptr;
    return &binary;
}

std::string answer_text(const json::Value& value)
{
    if (const std::vector<std::uint8_t>* text = written_text(value))
        return std::string(text->begin(), text->end());
    return json::to_compact(value);
}

std::string command_not_found_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

namespace {

// Runs one step of a command; an escaping exception becomes a crash line and an error answer.
template<typename Step>
auto guarded(const CommandSpec& spec, Step&& step, std::source_location where = std::source_location::current())
    -> decltype(step())
{
    // The default source_location is taken where guarded is called, so the crash line points at
    // that step; a thrown non-std value answers "The command X stopped unexpectedly: unknown
    // exception".
    std::string what;
    try {
        return step();
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    log_panic(where, what);
    return reject(spec.errors, "The command " + std::string(spec.name) + " stopped unexpectedly: " + what);
}

}  // namespace

Dispatcher::Dispatcher(std::vector<CommandSpec> commands, MainQueue& queue, WorkerPool& runtime, WorkerPool& blocking)
    : m_queue(queue)
    , m_runtime(runtime)
    , m_blocking(blocking)
{
    for (auto& command : commands) {
        auto spec = std::make_shared<const CommandSpec>(std::move(command));
        // The key views the spec's own name; emplace ignores a later spec with the same name.
        m_commands.emplace(spec->name, spec);
    }
}

bool Dispatcher::invoke(std::string_view name, json::Value args, Reply reply)
{
    auto it = m_commands.find(name);
    if (it == m_commands.end())
        return false;
    std::shared_ptr<const CommandSpec> spec = it->second;

    if (spec->runs == Runs::Main) {
        Start start = guarded(*spec, [&] { return spec->start(args); });
        // A main command whose start gives a Job is still answered once, with a plain-text
        // rejection, and the job never runs.
        if (auto* answer = std::get_if<Answer>(&start))
            reply(std::move(*answer));
        else
            reply(reject_text("The command " + std::string(spec->name) + " has no answer."));
        return true;
    }

    m_runtime.submit([this, spec, args = std::move(args), reply = std::move(reply)]() mutable {
        Start start = guarded(*spec, [&] { return spec->start(args); });
        if (auto* answer = std::get_if<Answer>(&start)) {
            m_queue.post([reply = std::move(reply), answer = std::move(*answer)]() mutable { reply(std::move(answer)); });
            return;
        }
        // Reaching here means start gave a Job, so std::get cannot fail.
        m_blocking.submit([this, spec, job = std::move(std::get<Job>(start)), reply = std::move(reply)]() mutable {
            Answer answer = guarded(*spec, [&] { return job(); });
            // Release what the job holds (an install's registration, say) before answering.
            job = nullptr;
            // Posting keeps every reply on the main thread, after the job has been released.
            m_queue.post([reply = std::move(reply), answer = std::move(answer)]() mutable { reply(std::move(answer)); });
        });
    });
    return true;
}

}  // namespace skyloft::commands
