#pragma once

// A pool of worker threads that grows on demand up to a limit. Jobs run in the order they
// were submitted as soon as a thread is free. Idle threads end after a while, so a burst of
// blocking work does not leave hundreds of threads behind.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace skyloft::commands {

class WorkerPool {
public:
    WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout = std::chrono::seconds(15));
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs every job already submitted, then joins every thread: when it returns, no thread of
    // the pool runs any more, not even the clean-up of its thread-local state (OpenSSL keeps
    // some there, and a process that exits meanwhile would lose it half-freed).
    ~WorkerPool();

    // Queues a job; any thread may call this. A job must not throw (the command layer catches
    // at its task boundary); one that does ends the process.
    void submit(std::function<void()> job);

    [[nodiscard]] std::size_t thread_count() const;

private:
    void run_worker();

    const std::size_t m_max_threads;
    const std::chrono::milliseconds m_idle_timeout;
    mutable std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_jobs;
    std::map<std::thread::id, std::thread> m_workers;  // threads inside run_worker
    std::vector<std::thread> m_ended;                  // threads that left it, not yet joined
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace skyloft::commands
