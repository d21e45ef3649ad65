#pragma once

// The registry of running installs: install id -> the job's cancel flag. Every use is one short
// critical section; the flag itself is read by the job without the lock.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace skyloft::commands {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Cancels {
public:
    // Makes a fresh flag (false) and registers it under the id, replacing an earlier entry of
    // the same id (that job keeps running but can no longer be cancelled).
    [[nodiscard]] CancelFlag register_install(std::string_view id);

    // Removes the entry of the id, but only while it still holds this flag: a later install
    // under the same id stays registered when the earlier one ends.
    void remove(std::string_view id, const CancelFlag& flag);

    // Sets the flag of a registered id; an unknown id changes nothing.
    void cancel(std::string_view id);

    // True while no install is registered.
    [[nodiscard]] bool empty() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, CancelFlag> m_flags;
};

}  // namespace skyloft::commands
