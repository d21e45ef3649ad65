#pragma once

// The one first-in-first-out queue through which workers hand replies and events to the main
// thread. Because an install's progress events are posted before its reply, they always reach
// the front end first.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace skyloft::commands {

class MainQueue {
public:
    // Any thread. Calls the wake-up function (if set) after queueing.
    void post(std::function<void()> work);

    // Main thread: runs, in order, everything queued before the call; returns how many ran.
    std::size_t run_pending();

    // Blocks until something is queued or the time is up; true when something is queued.
    bool wait_for(std::chrono::milliseconds timeout);

    // Lets the main loop learn that work is waiting (for example by waking its context).
    // Set once, before any worker posts.
    void set_wakeup(std::function<void()> wakeup);

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_work;
    std::function<void()> m_wakeup;
};

}  // namespace skyloft::commands
