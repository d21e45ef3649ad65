#pragma once

// Everything fixed about the program, built in: its identity, its one window, the content
// security policy of the front end, and the settings of the deep-link, self-update and
// start-at-login features. Constants only; safe to read from any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/site_address.h"
#include "common/version.h"

namespace skyloft::config {

inline constexpr std::string_view PRODUCT_NAME = "Skyloft Manager";
inline const std::string_view VERSION = program_version();
inline constexpr std::string_view IDENTIFIER = "skyloft.manager";
inline constexpr std::string_view PACKAGE_NAME = "skyloft-manager";

// The deep-link scheme registered for the user at every start.
inline constexpr std::string_view DEEP_LINK_SCHEME = "skyloft-manager";
// The desktop entry that handles the scheme, and the start-at-login entry.
inline constexpr std::string_view DESKTOP_FILE_NAME = "skyloft-manager.desktop";
inline constexpr std::string_view MINIMIZED_FLAG = "--minimized";
inline const std::vector<std::string> START_AT_LOGIN_ARGUMENTS { std::string(MINIMIZED_FLAG) };

// Deployment values, from the build's site address: the site and the origin its images come from.
inline constexpr std::string_view SITE_ORIGIN = SKYLOFT_SITE_ORIGIN;
inline constexpr std::string_view IMAGE_CDN_ORIGIN = SKYLOFT_IMAGE_ORIGIN;
// The address a build has when it is not given the site's; it reaches no real site.
inline constexpr std::string_view SITE_PLACEHOLDER = SKYLOFT_SITE_PLACEHOLDER;

// The update manifest: the site origin with "/manager/latest.json".
inline constexpr std::string_view UPDATE_ENDPOINT = SKYLOFT_SITE_ORIGIN "/manager/latest.json";
// The public key that signs updates, in the Base64 form of its two-line key file. Set by the
// release build (CMake cache variable SKYLOFT_UPDATE_PUBLIC_KEY); empty in development
// builds, which then refuse every update unless a development key is given.
[[nodiscard]] std::string_view built_in_update_public_key();

// Outside addresses the front end may hand to the system's opener: "http:", "https:",
// "mailto:" and "tel:" (scheme compared ignoring ASCII case). Everything else (file:, the
// program's own schemes, javascript:, ...) is refused.
[[nodiscard]] bool is_openable_address(std::string_view address);

// The front end's own origin: the custom scheme its files are served from, and its host.
inline constexpr std::string_view APP_SCHEME = "skyloft";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "skyloft://localhost";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view url = "index.html";
    std::string_view title = PRODUCT_NAME;
    int width = 1180;
    int height = 760;
    int min_width = 960;
    int min_height = 620;
    bool center = true;
    bool visible = false;      // shown by start-up unless started minimized
    bool decorations = false;  // the front end draws its own title bar
    bool resizable = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // local storage persists between runs
};

inline constexpr WindowConfig MAIN_WINDOW {};

// One directive of the content security policy: its name and its sources.
struct PolicyDirective {
    std::string_view name;
    std::string_view sources;
};

// The ten directives, in order. Inline scripts never run: script-src has only 'self' plus the
// hashes of the front end's own script files, and no frame may be loaded.
inline constexpr std::array<PolicyDirective, 10> POLICY_DIRECTIVES { {
    { "default-src", "'self'" },
    { "script-src", "'self'" },
    { "style-src", "'self' 'unsafe-inline'" },
    { "img-src", "'self' data: " SKYLOFT_IMAGE_ORIGIN },
    { "font-src", "'self' data:" },
    { "connect-src", "'self'" },
    { "object-src", "'none'" },
    { "base-uri", "'self'" },
    { "form-action", "'none'" },
    { "frame-src", "'none'" },
} };

// The policy text, directives joined by "; ", with each script hash (a "'sha256-...'" source)
// appended to script-src and each style hash to style-src, in the order given.
[[nodiscard]] std::string content_security_policy(const std::vector<std::string>& script_hashes,
    const std::vector<std::string>& style_hashes = {}, const std::vector<std::string>& image_sources = {});

// The image origin a development run points the program at (the environment variable
// SKYLOFT_IMAGE_ORIGIN), as an extra img-src source of the policy: present only when it is set
// and is a plain https origin (scheme, host and port; nothing that could end the directive).
[[nodiscard]] std::vector<std::string> development_image_sources();

}  // namespace skyloft::config
