/*
 * Runs a callback once per index on a few threads that pull runs of consecutive indexes from one
 * shared atomic counter. The caller drains the counter through take_runs alongside the threads it
 * starts; the first exception is kept under a mutex, a flag stops further runs, and that exception
 * is rethrown only after every thread has been joined.
 */
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace skyloft {

namespace {

// Runs of this many indexes keep the shared counter out of the way of short calls while still
// spreading the last runs evenly.
constexpr std::size_t RUN = 16;

class SharedIndexes {
public:
    SharedIndexes(std::size_t count, const std::function<void(std::size_t)>& work)
        : m_count(count)
        , m_work(work)
    {
    }

    void take_runs() noexcept
    {
        for (;;) {
            // Checked once per run, so a thread already inside a run finishes it even after
            // another thread has failed.
            if (m_failed.load(std::memory_order_relaxed))
                return;
            const std::size_t begin = m_next.fetch_add(RUN, std::memory_order_relaxed);
            if (begin >= m_count)
                return;
            const std::size_t end = std::min(m_count, begin + RUN);
            try {
                for (std::size_t i = begin; i < end; ++i)
                    m_work(i);
            } catch (...) {
                std::lock_guard lock(m_mutex);
                if (!m_error)
                    m_error = std::current_exception();
                m_failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }

    // Only once every thread has stopped.
    void rethrow_failure() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    const std::size_t m_count;
    // A reference to the caller's callback, valid because this object lives inside for_each_index
    // until every thread is joined.
    const std::function<void(std::size_t)>& m_work;
    std::atomic<std::size_t> m_next { 0 };
    std::atomic<bool> m_failed { false };
    std::mutex m_mutex;
    std::exception_ptr m_error;
};

}  // namespace

void for_each_index(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work)
{
    // At most one thread per run: count 100 with 8 threads gives 7 runs, so 7 threads; a count of
    // 16 or less gives 1 and runs inline.
    const std::size_t helpers = std::min(threads, (count + RUN - 1) / RUN);
    if (helpers <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    SharedIndexes indexes(count, work);
    {
        std::vector<std::jthread> started;
        started.reserve(helpers - 1);
        for (std::size_t i = 1; i < helpers; ++i) {
            try {
                started.emplace_back([&indexes] { indexes.take_runs(); });
            } catch (const std::system_error&) {
                break;  // the threads already running and this one share the rest
            }
        }
        indexes.take_runs();
    }  // joined here
    indexes.rethrow_failure();
}

}  // namespace skyloft
