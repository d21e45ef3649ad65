#pragma once

// A store for one secret of the program (the sign-in token), kept by the system between runs.
//
// The system implementation is the desktop's Secret Service (the system keyring); the in-memory
// one serves tests and developer tools. Secrets are never logged. Buffers the implementations
// hold a secret in on its way are wiped before they are released; the text handed to the caller
// is the caller's to wipe (wipe_secret). All calls are blocking and may come from any thread.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skyloft::platform {

// A failure of the credential store is an Error whose text the user sees inside a sentence:
// System with the native code (a GError code) for the log, Invalid for a stored value that
// cannot be used.

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored secret; none when nothing is stored. A stored value that is not valid UTF-8
    // fails with "Data is not UTF-8 encoded".
    [[nodiscard]] virtual Result<std::optional<std::string>> read() = 0;
    // Stores the secret, replacing any stored one.
    [[nodiscard]] virtual Result<void> write(std::string_view secret) = 0;
    // Removes the stored secret; nothing stored counts as success.
    [[nodiscard]] virtual Result<void> remove() = 0;
};

// Overwrites the text's bytes with zeros (in a way the compiler keeps) and empties it.
void wipe_secret(std::string& secret) noexcept;

// The system keyring entry of the given service and user name (the Secret Service over D-Bus,
// through libsecret). Opening makes no call; failures come from the operations.
[[nodiscard]] std::unique_ptr<CredentialStore> system_credential_store(std::string service, std::string user);

// Keeps the secret in this process only. A failure can be injected for tests.
class MemoryCredentialStore final : public CredentialStore {
public:
    MemoryCredentialStore() = default;
    explicit MemoryCredentialStore(std::string secret);
    ~MemoryCredentialStore() override;

    Result<std::optional<std::string>> read() override;
    Result<void> write(std::string_view secret) override;
    Result<void> remove() override;

    // Every following call fails with this error until cleared with none.
    void fail_with(std::optional<Error> error);

private:
    std::mutex m_mutex;
    std::optional<std::string> m_secret;
    std::optional<Error> m_failure;
};

}  // namespace skyloft::platform
