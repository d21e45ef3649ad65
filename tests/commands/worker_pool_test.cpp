#include "main/commands/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace skyloft::commands {
namespace {

std::atomic<int> g_thread_ends { 0 };

// Thread-local state with clean-up work at thread exit, as OpenSSL keeps per thread: it must be
// done before the pool's destructor returns, or a process that exits right after loses it.
struct ThreadState {
    bool used = false;
    ~ThreadState()
    {
        if (!used)
            return;
        for (int i = 0; i < 100; ++i)
            std::this_thread::yield();
        ++g_thread_ends;
    }
};
thread_local ThreadState t_state;

TEST(WorkerPool, DestructionJoinsEveryThreadWithItsThreadLocalCleanUp)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        g_thread_ends = 0;
        int threads = 0;
        {
            WorkerPool pool(4);
            // Every job waits until all four run, so that four threads exist.
            std::latch started(4);
            for (int i = 0; i < 4; ++i) {
                pool.submit([&] {
                    t_state.used = true;
                    started.arrive_and_wait();
                });
            }
            started.wait();
            threads = static_cast<int>(pool.thread_count());
        }
        EXPECT_EQ(threads, 4);
        EXPECT_EQ(g_thread_ends.load(), 4);
    }
}

TEST(WorkerPool, ThreadsThatEndedIdleAreJoinedToo)
{
    g_thread_ends = 0;
    {
        WorkerPool pool(1, std::chrono::milliseconds(0));
        std::latch done(1);
        pool.submit([&] {
            t_state.used = true;
            done.count_down();
        });
        done.wait();
        // The first thread ends as soon as it is idle (no waiting time); the next job may get a
        // new thread, which joins the old one on its way in.
        std::latch again(1);
        pool.submit([&] { again.count_down(); });
        again.wait();
    }
    EXPECT_EQ(g_thread_ends.load(), 1);
}

}  // namespace
}  // namespace skyloft::commands
