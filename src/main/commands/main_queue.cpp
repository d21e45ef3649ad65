/*
 * Implements the main-thread queue. post appends under the mutex and then signals both the
 * condition variable and the wake-up hook, run_pending drains a snapshot of the queue, and
 * wait_for blocks on that same condition.
 */
#include "main/commands/main_queue.h"

namespace skyloft::commands {

void MainQueue::post(std::function<void()> work)
{
    // The hook is copied under the lock but called outside it.
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        wakeup = m_wakeup;
    }
    m_posted.notify_all();
    if (wakeup)
        wakeup();
}

std::size_t MainQueue::run_pending()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_work);
    }
    for (auto& work : batch)
        work();
    return batch.size();
}

bool MainQueue::wait_for(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [&] { return !m_work.empty(); });
}

void MainQueue::set_wakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

}  // namespace skyloft::commands
