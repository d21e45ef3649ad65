/*
 * Tests the command dispatcher against a small command table: names must match exactly, Runs::Main
 * commands reply before invoke returns, and Runs::Task commands run as jobs whose events and reply
 * reach the main thread through MainQueue. Fixture::record formats each reply as ok or err plus
 * compact JSON and writes it both to answers and to the shell's event list, so event and answer
 * order can be checked in one list. Tests that expect a task reply drain the queue with
 * wait_for_answers. Cancels, which keeps one flag per registration of an id, and WorkerPool's
 * thread limit and shutdown are covered too.
 */
#include "main/commands/dispatcher.h"

#include <gtest/gtest.h>

#include "commands/recording_shell.h"
#include <latch>
#include <stdexcept>

#include "main/commands/app_handle.h"
#include "main/commands/args.h"
#include "main/commands/cancels.h"

namespace skyloft::commands {
namespace {

using testing::RecordingShell;

struct Fixture {
    MainQueue queue;
    RecordingShell shell;
    // Declared after queue and shell because its initializer takes both; members are built in
    // declaration order.
    AppHandle app { shell, queue };
    std::vector<std::string> answers;  // what reached the main thread, in order

    Reply record()
    {
        return [this](Answer answer) {
            // Formats whichever side the Answer holds as compact JSON, e.g. a null success becomes
            // "ok null" and a text error becomes err followed by the quoted text.
            answers.push_back((answer ? "ok " : "err ") + json::to_compact(answer ? *answer : answer.error()));
            // Mirrors the answer into shell.delivered so a task's events and its answer share one
            // ordered list.
            shell.delivered.push_back(answers.back());
        };
    }

    // Drains the queue on this (the main) thread until n answers arrived.
    void wait_for_answers(std::size_t n)
    {
        // A task's reply shows up only after run_pending runs it; the loop has no time limit and
        // waits as long as the answer takes.
        while (answers.size() < n) {
            queue.wait_for(std::chrono::milliseconds(50));
            queue.run_pending();
        }
    }
};

// One entry captures f by reference, so the Fixture must outlive the Dispatcher built from this
// table; each entry gives the name, where it runs, how its errors are shaped and its start
// function.
std::vector<CommandSpec> table(Fixture& f)
{
    return {
        { "log_message", Runs::Main, ErrorForm::Text,
            [](const json::Value& args) -> Start {
                // Args reads the key from the object; a missing key yields an error whose text is
                // already the full message the test expects.
                auto message = Args("log_message", args).text("message");
                if (!message)
                    return reject_text(message.error().text);
                // Returning an Answer straight from the start function replies at once, with no
                // job.
                return Answer(json::Value(nullptr));
            } },
        { "verify_addons", Runs::Task, ErrorForm::Text,
            [&f](const json::Value&) -> Start {
                // Returning a Job defers the work: the job emits the three events before its
                // empty-array answer.
                return Job([&f]() -> Answer {
                    for (int i = 1; i <= 3; ++i)
                        f.app.emit("verify-progress", "[" + std::to_string(i) + ",3]");
                    return json::Value::array();
                });
            } },
        { "scan_community", Runs::Task, ErrorForm::Text,
            [](const json::Value&) -> Start { return Job([]() -> Answer { throw std::runtime_error("index out of range"); }); } },
        { "fetch_feed", Runs::Task, ErrorForm::CommandError,
            [](const json::Value&) -> Start { return Job([]() -> Answer { throw 42; }); } },
        { "sync_addons", Runs::Task, ErrorForm::CommandError,
            [](const json::Value&) -> Start { return reject_other("refused by the guard"); } },
    };
}

TEST(Dispatcher, UnknownNamesAreNotHandled)
{
    Fixture f;
    WorkerPool runtime(2), blocking(4);
    Dispatcher dispatcher(table(f), f.queue, runtime, blocking);
    bool replied = false;
    // Near misses of a real name: a missing letter, another case, a trailing space and the empty
    // name; invoke returns false for each and the reply is not called.
    for (const char* name : { "sync_addon", "Log_message", "log_message ", "" })
        EXPECT_FALSE(dispatcher.invoke(name, json::Value::object(), [&](Answer) { replied = true; })) << name;
    EXPECT_FALSE(replied);
    // command_not_found_text only formats the message; invoke sends no reply for an unknown name.
    EXPECT_EQ(command_not_found_text("sync_addon"), "Command sync_addon not found");
}

TEST(Dispatcher, MainCommandsAnswerBeforeReturning)
{
    Fixture f;
    WorkerPool runtime(2), blocking(4);
    Dispatcher dispatcher(table(f), f.queue, runtime, blocking);
    // Nothing drains the queue in this test, so both answers must already be in f.answers when
    // invoke returns.
    ASSERT_TRUE(dispatcher.invoke("log_message", json::parse(R"({"level":"info","message":"hi"})").value(), f.record()));
    // An empty object lacks message, so log_message answers with the error from reject_text.
    ASSERT_TRUE(dispatcher.invoke("log_message", json::Value::object(), f.record()));
    EXPECT_EQ(f.answers, (std::vector<std::string> {
                             "ok null",
                             "err \"invalid args `message` for command `log_message`: command log_message missing required key message\"",
                         }));
}

TEST(Dispatcher, TaskEventsArriveBeforeTheAnswer)
{
    Fixture f;
    WorkerPool runtime(2), blocking(4);
    Dispatcher dispatcher(table(f), f.queue, runtime, blocking);
    ASSERT_TRUE(dispatcher.invoke("verify_addons", json::Value::object(), f.record()));
    EXPECT_TRUE(f.answers.empty());  // a task never answers inside invoke
    // Draining runs the queued items in order, and the job queued its three events before its
    // answer, so the events come first.
    f.wait_for_answers(1);
    EXPECT_EQ(f.shell.delivered, (std::vector<std::string> {
                                     "verify-progress [1,3]", "verify-progress [2,3]", "verify-progress [3,3]", "ok []" }));
}

TEST(Dispatcher, ExceptionsBecomeErrorsOfTheCommandsForm)
{
    Fixture f;
    WorkerPool runtime(2), blocking(4);
    Dispatcher dispatcher(table(f), f.queue, runtime, blocking);
    // Each call waits for its answer before the next starts, so the order of f.answers is fixed.
    ASSERT_TRUE(dispatcher.invoke("scan_community", json::Value::object(), f.record()));
    f.wait_for_answers(1);
    ASSERT_TRUE(dispatcher.invoke("fetch_feed", json::Value::object(), f.record()));
    f.wait_for_answers(2);
    ASSERT_TRUE(dispatcher.invoke("sync_addons", json::Value::object(), f.record()));
    f.wait_for_answers(3);
    // ErrorForm::Text gives a quoted string; ErrorForm::CommandError wraps the same text in an
    // object with kind other and null resetAt and retryAfter.
    EXPECT_EQ(f.answers, (std::vector<std::string> {
                             "err \"The command scan_community stopped unexpectedly: index out of range\"",
                             "err {\"kind\":\"other\",\"message\":\"The command fetch_feed stopped unexpectedly: unknown exception\",\"resetAt\":null,\"retryAfter\":null}",
                             "err {\"kind\":\"other\",\"message\":\"refused by the guard\",\"resetAt\":null,\"retryAfter\":null}",
                         }));
}

TEST(Dispatcher, TasksRunSideBySide)
{
    Fixture f;
    WorkerPool runtime(2), blocking(8);
    // Each job blocks until two have arrived, so the test can only finish if two jobs run on
    // different threads at once.
    std::latch both_running(2);
    std::vector<CommandSpec> commands = { { "move_to_library", Runs::Task, ErrorForm::Text, [&](const json::Value&) -> Start {
                                               return Job([&]() -> Answer {
                                                   both_running.arrive_and_wait();  // deadlocks if the second never starts
                                                   return json::Value::array();
                                               });
                                           } } };
    Dispatcher dispatcher(std::move(commands), f.queue, runtime, blocking);
    dispatcher.invoke("move_to_library", json::Value::object(), f.record());
    dispatcher.invoke("move_to_library", json::Value::object(), f.record());
    f.wait_for_answers(2);
    EXPECT_EQ(f.answers, (std::vector<std::string> { "ok []", "ok []" }));
}

TEST(Cancels, RemovingKeepsALaterInstallOfTheSameId)
{
    Cancels cancels;
    EXPECT_TRUE(cancels.empty());
    // Registering the same id twice gives two separate flags, both kept under that id.
    auto first = cancels.register_install("4567:89");
    auto second = cancels.register_install("4567:89");
    // remove takes the flag as well as the id, so only the first registration goes and the second
    // stays.
    cancels.remove("4567:89", first);  // the first job ends
    EXPECT_FALSE(cancels.empty());
    // cancel sets the flag of the registration still held; first was already removed and stays
    // false.
    cancels.cancel("4567:89");
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(second->load());
    // An unknown id is ignored.
    cancels.cancel("never registered");
    cancels.remove("4567:89", second);
    EXPECT_TRUE(cancels.empty());
    auto store = cancels.register_install("store:123");
    auto site = cancels.register_install("123:0");
    // Ids are compared whole: cancelling store:123 leaves 123:0 alone although both contain 123.
    cancels.cancel("store:123");
    EXPECT_TRUE(store->load());
    EXPECT_FALSE(site->load());
}

TEST(WorkerPool, GrowsToItsLimitAndFinishesQueuedWork)
{
    std::atomic<int> done = 0;
    {
        // At most three threads; the second argument is how long an idle thread waits before
        // ending, which the worker pool tests set to zero.
        WorkerPool pool(3, std::chrono::milliseconds(50));
        std::latch started(3);
        std::latch release(1);
        for (int i = 0; i < 3; ++i)
            pool.submit([&] {
                started.count_down();
                release.wait();
                ++done;
            });
        // All three threads are now busy and blocked on release.
        started.wait();
        for (int i = 0; i < 5; ++i)
            pool.submit([&] { ++done; });  // queued behind the busy threads
        // The five queued jobs did not raise the count past the limit of three.
        EXPECT_EQ(pool.thread_count(), 3u);
        // Releasing lets the blocked jobs finish; the pool's destructor at the closing brace then
        // runs the five queued jobs before it returns, so done reaches 3 + 5 = 8.
        release.count_down();
    }
    EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace skyloft::commands
