/*
 * Maps install ids to shared cancel flags under one mutex: an install registers, cancel sets its
 * flag, and remove drops the entry only while it still holds the same flag.
 */
#include "main/commands/cancels.h"

namespace skyloft::commands {

CancelFlag Cancels::register_install(std::string_view id)
{
    // The flag is allocated before locking, so the critical section holds only the map update.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_flags.insert_or_assign(std::string(id), flag);
    return flag;
}

void Cancels::remove(std::string_view id, const CancelFlag& flag)
{
    std::lock_guard lock(m_mutex);
    auto it = m_flags.find(std::string(id));
    if (it != m_flags.end() && it->second == flag)
        m_flags.erase(it);
}

void Cancels::cancel(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_flags.find(std::string(id)); it != m_flags.end())
        it->second->store(true, std::memory_order_relaxed);
}

bool Cancels::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_flags.empty();
}

}  // namespace skyloft::commands
