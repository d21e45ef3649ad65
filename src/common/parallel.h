#pragma once

// Independent work on a few threads at once, results kept in the caller's order.

#include <cstddef>
#include <functional>

namespace skyloft {

// Calls work(i) exactly once for every i in [0, count), on at most `threads` threads, the
// calling thread being one of them (threads 0 counts as 1). Each thread takes the next run of
// consecutive indexes as it becomes free, so which thread gets which index is not fixed: work
// must be safe to run for different indexes at once, and writes its result into a slot of its
// own (a pre-sized vector by index), which keeps the results in index order. Returns when
// every call has returned.
// A thread that cannot be started leaves its share to those that could (at worst to the calling
// thread alone); nothing is thrown for it. When a call throws, no further calls start and the
// first exception is rethrown here once every thread has stopped.
void for_each_index(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work);

}  // namespace skyloft
