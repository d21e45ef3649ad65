#pragma once

// Where the site client goes and how long it waits. One value, built by the caller and passed
// to every site operation; nothing here is read from globals, so tests point it at a stand-in.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/site_address.h"
#include "common/version.h"

namespace skyloft::platform {
class CredentialStore;
}

namespace skyloft::site {

struct SiteConfig {
    // "https" origin of the site; the API base is this followed by "/api/v1".
    std::string site_origin = SKYLOFT_SITE_ORIGIN;
    // Origin of the image addresses handed to the front end (never requested by the back end).
    std::string image_origin = SKYLOFT_IMAGE_ORIGIN;
    // The one extra host a store download may come from.
    std::string paid_download_host = SKYLOFT_STORE_DOWNLOAD_HOST;
    // A CA trusted in addition to the system's (the stand-in site's test CA).
    std::optional<std::filesystem::path> extra_ca_file;
    std::chrono::milliseconds connect_timeout { 10000 };
    // Covers one whole request: connecting, every redirect hop, sending and the whole body.
    std::chrono::milliseconds request_deadline { 30000 };
    // Written into the User-Agent "SkyloftManager/{version}".
    std::string version = std::string(program_version());

    [[nodiscard]] std::string api_base() const { return site_origin + "/api/v1"; }
    [[nodiscard]] std::string user_agent() const { return "SkyloftManager/" + version; }
};

// Largest answer body the client reads (after gzip decoding).
inline constexpr std::size_t MAX_ANSWER_BYTES = 64u * 1024u * 1024u;
// Redirect answers followed in a row; the next one fails the request.
inline constexpr int MAX_REDIRECTS = 4;

// What every site command body works with: the configuration and the store of the sign-in
// token. Both are owned by the caller and must outlive the call; the store is thread-safe.
struct SiteContext {
    SiteConfig config;
    platform::CredentialStore* credentials = nullptr;
};

// The keyring names of the sign-in token.
inline constexpr const char* CREDENTIAL_SERVICE = "Skyloft Manager";
inline constexpr const char* CREDENTIAL_USER = "user-token";

}  // namespace skyloft::site
