#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "common/text.h"
#include "platform/credential_store.h"

namespace skyloft::platform {

void wipe_secret(std::string& secret) noexcept
{
    // explicit_bzero is kept by the compiler, unlike a memset right before a release.
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

namespace {

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorDeleter>;

// secret_password_free wipes the non-pageable memory before it releases it.
struct PasswordDeleter {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using OwnedPassword = std::unique_ptr<gchar, PasswordDeleter>;

const SecretSchema* schema()
{
    static const SecretSchema value = {
        "skyloft.manager.Credential",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "user", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

Error error_of(GError* raw)
{
    OwnedError error(raw);
    if (!error)
        return Error::system(0, "Platform secure storage failure: unknown error");
    std::string message = error->message ? error->message : "unknown error";
    // libsecret's own errors come from a reachable service (locked, no such object...); D-Bus
    // and I/O errors mean there is no session bus or no Secret Service to reach at all.
    if (error->domain != SECRET_ERROR)
        return Error::system(error->code, "Couldn't access platform secure storage: " + message);
    return Error::system(error->code, "Platform secure storage failure: " + message);
}

class SecretServiceStore final : public CredentialStore {
public:
    SecretServiceStore(std::string service, std::string user)
        : m_service(std::move(service))
        , m_user(std::move(user))
    {
    }

    Result<std::optional<std::string>> read() override
    {
        GError* error = nullptr;
        OwnedPassword password(secret_password_lookup_nonpageable_sync(schema(), nullptr, &error,
            "service", m_service.c_str(), "user", m_user.c_str(), nullptr));
        if (error)
            return std::unexpected(error_of(error));
        if (!password)
            return std::optional<std::string>();
        std::string_view stored(password.get());
        if (!text::is_valid_utf8(stored))
            return std::unexpected(Error::invalid("Data is not UTF-8 encoded"));
        return std::optional<std::string>(std::string(stored));
    }

    Result<void> write(std::string_view secret) override
    {
        std::string copy(secret);  // libsecret wants a terminated text
        GError* error = nullptr;
        std::string label = m_service;
        gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(),
            nullptr, &error, "service", m_service.c_str(), "user", m_user.c_str(), nullptr);
        wipe_secret(copy);
        if (error || !stored)
            return std::unexpected(error_of(error));
        return {};
    }

    Result<void> remove() override
    {
        GError* error = nullptr;
        // A missing item gives false without an error, which counts as removed.
        secret_password_clear_sync(schema(), nullptr, &error, "service", m_service.c_str(), "user", m_user.c_str(), nullptr);
        if (error)
            return std::unexpected(error_of(error));
        return {};
    }

private:
    std::string m_service;
    std::string m_user;
};

}  // namespace

std::unique_ptr<CredentialStore> system_credential_store(std::string service, std::string user)
{
    return std::make_unique<SecretServiceStore>(std::move(service), std::move(user));
}

}  // namespace skyloft::platform
