#include "main/commands/worker_pool.h"

#include <thread>

namespace skyloft::commands {

WorkerPool::WorkerPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : m_max_threads(max_threads == 0 ? 1 : max_threads)
    , m_idle_timeout(idle_timeout)
{
}

namespace {

void join_all(std::vector<std::thread>& threads)
{
    for (auto& thread : threads)
        thread.join();
    threads.clear();
}

}  // namespace

WorkerPool::~WorkerPool()
{
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_work_ready.notify_all();
        m_all_ended.wait(lock, [&] { return m_threads == 0; });
        ended.swap(m_ended);
    }
    join_all(ended);
}

void WorkerPool::submit(std::function<void()> job)
{
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_mutex);
        ended.swap(m_ended);
        m_jobs.push_back(std::move(job));
        if (m_idle >= m_jobs.size() || m_threads >= m_max_threads) {
            m_work_ready.notify_one();
        } else {
            ++m_threads;
            // The new thread waits for the lock before it looks for its own entry.
            std::thread thread([this] { run_worker(); });
            auto id = thread.get_id();
            m_workers.emplace(id, std::move(thread));
        }
    }
    // Threads that ended after being idle too long are joined by the next caller.
    join_all(ended);
}

std::size_t WorkerPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void WorkerPool::run_worker()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            bool woken = m_work_ready.wait_for(lock, m_idle_timeout, [&] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (!woken)
                break;  // idle for too long
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // release what the job holds before taking the lock again
        lock.lock();
    }
    // The thread cannot join itself: it hands its handle to whoever joins next.
    if (auto self = m_workers.extract(std::this_thread::get_id()))
        m_ended.push_back(std::move(self.mapped()));
    if (--m_threads == 0)
        m_all_ended.notify_all();
}

}  // namespace skyloft::commands
