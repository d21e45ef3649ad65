#pragma once

// The update manifest at the update endpoint and the versions it compares.
//
// Manifest (JSON object):
//   {"version": "0.1.8", "notes": "text or null", "date": "2026-12-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<signature file text>"}}}
// "version" and "platforms" are required, "notes" and "date" may be absent or null. Keys not
// listed are ignored.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "main/update/signature.h"

namespace skyloft::update {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty for a release; build metadata is dropped

    // Precedence: numbers first, then a pre-release sorts before its release and compares by
    // its dot-separated identifiers (numeric ones numerically and below alphanumeric ones).
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// "1.2.3", "1.2.3-beta.1", "1.2.3+build" (a leading "v" is refused). Errors (Invalid): a
// lower-case fragment naming the text.
[[nodiscard]] Result<SemanticVersion> parse_version(std::string_view text);

enum class AddressRule {
    HttpsOnly,          // the built-in endpoint
    AllowLoopbackHttp,  // development endpoint on this machine: http to 127.0.0.1, [::1] or localhost
};

struct UpdateManifest {
    std::string version;
    SemanticVersion parsed_version;
    std::optional<std::string> notes;  // trimmed; none when empty
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

// Reads the manifest and gives the update for `platform_key` when its version is newer than
// `current_version`, none when it is not (the platforms are then not looked at).
// Errors: "The update information is not valid: {detail}" (not JSON, wrong types, a missing
// key, an unparsable version, a download address that is not https), and "The update
// information has no download for this system." when the platform is not listed.
[[nodiscard]] Result<std::optional<UpdateManifest>> read_manifest(std::string_view text,
    const SemanticVersion& current_version, std::string_view platform_key, AddressRule rule = AddressRule::HttpsOnly);

// Whether an address may be used under the rule.
[[nodiscard]] bool is_allowed_update_address(std::string_view url, AddressRule rule);

}  // namespace skyloft::update
