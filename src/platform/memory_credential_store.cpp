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

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialStore::read()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    return m_secret;
}

std::expected<void, CredentialError> MemoryCredentialStore::write(std::string_view secret)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    if (m_secret)
        wipe_secret(*m_secret);
    m_secret = std::string(secret);
    return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove()
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return std::unexpected(*m_failure);
    if (m_secret)
        wipe_secret(*m_secret);
    m_secret.reset();
    return {};
}

void MemoryCredentialStore::fail_with(std::optional<CredentialError> error)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

}  // namespace skyloft::platform
