/*
 * Tests run_on_thread_with_stack, which runs work on another thread with a requested stack size
 * and waits for it. It also tests start_detached, which starts a program with its arguments in a
 * session of its own, watched through files the program writes.
 */
#include "platform/program_launch.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(ThreadWithStack, TheWorkRunsOnAThreadWithTheAskedStackAndIsWaitedFor)
{
    for (const std::size_t bytes : { std::size_t { 8 * 1024 * 1024 }, std::size_t { 16 * 1024 * 1024 } }) {
        SCOPED_TRACE(bytes);
        std::size_t stack = 0;
        bool other_thread = false;
        const auto caller = std::this_thread::get_id();
        auto ran = run_on_thread_with_stack(bytes, [&] {
            pthread_attr_t attributes;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
            other_thread = std::this_thread::get_id() != caller;
        });
        ASSERT_TRUE(ran);
        // The reported size may be larger than the request, so only a lower bound is checked.
        EXPECT_GE(stack, bytes);
        EXPECT_TRUE(other_thread);
    }
}

TEST(ThreadWithStack, AnImpossibleStackIsAnErrorAndTheWorkDoesNotRun)
{
    bool ran_work = false;
    // A one-byte stack cannot be given to a thread; the call must fail with EINVAL before the work
    // runs.
    auto ran = run_on_thread_with_stack(1, [&] { ran_work = true; });
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, EINVAL);
    EXPECT_FALSE(ran_work);
}

// Polls for a file a started program writes; bounded in count, not a timing assertion.
bool wait_for_file(const std::filesystem::path& file)
{
    // 400 tries 25 ms apart give up after about ten seconds, and a file counts only once it holds
    // something.
    for (int i = 0; i < 400; ++i) {
        if (std::filesystem::exists(file) && std::filesystem::file_size(file) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(StartDetached, StartsTheProgramWithItsArgumentsInASessionOfItsOwn)
{
    TempDir dir;
    const auto script = dir / "program";
    const auto out = dir / "out";
    // The script writes its session id, then its arguments each followed by |, into a .tmp file
    // that is then renamed into place, so wait_for_file never sees half-written output.
    write_text(script, "#!/bin/sh\nps -o sid= -p $$ | tr -d ' ' > '" + (dir / "sid").string() + "'\nprintf '%s|' \"$0\" \"$@\" > '"
            + out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // The empty argument is passed on as an argument of its own, seen as the empty field before
    // the final | of the expected output.
    ASSERT_TRUE(start_detached(script, { "--minimized", "two words", "" }));
    ASSERT_TRUE(wait_for_file(out));
    EXPECT_EQ(read_text(out), script.string() + "|--minimized|two words||");
    ASSERT_TRUE(wait_for_file(dir / "sid"));
    // A session id different from the test's own shows the program was put into a new session.
    EXPECT_NE(std::stol(read_text(dir / "sid")), static_cast<long>(::getsid(0)));
}

TEST(StartDetached, AMissingOrNonExecutableProgramIsAnError)
{
    TempDir dir;
    write_text(dir / "plain", "not a program");
    struct Case {
        std::filesystem::path program;
        int code;
    };
    for (const auto& c : { Case { dir / "absent", ENOENT }, Case { dir / "plain", EACCES } }) {
        SCOPED_TRACE(c.program.string());
        auto started = start_detached(c.program, {});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, c.code);
    }
}

}  // namespace
}  // namespace skyloft::platform
