/*
 * Keeps one secret in memory behind a mutex and serves read, write and remove like a stored
 * credential. While an error set by fail_with is held, those three return it instead of acting; an
 * empty optional clears it. Any secret that is replaced, removed or still held at destruction goes
 * through wipe_secret first.
 */
#include "platform/credential_store.h"

namespace skyloft::platform {

MemoryCredentialStore::MemoryCredentialStore(std::string secret)
    : m_secret(std::move(secret))
{
}

MemoryCredentialStore::~MemoryCredentialStore()
{
    if (m_secret)
        wipe_secret(*m_secret);
}

Result<std::optional<std::string>> MemoryCredentialStore::read()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    return m_secret;
}

Result<void> MemoryCredentialStore::write(std::string_view secret)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    if (m_secret)
        wipe_secret(*m_secret);
    m_secret = std::string(secret);
    return {};
}

Result<void> MemoryCredentialStore::remove()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    if (m_secret)
        wipe_secret(*m_secret);
    m_secret.reset();
    return {};
}

void MemoryCredentialStore::fail_with(std::optional<Error> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

}  // namespace skyloft::platform
