/*
 * Implements the runtime parts of the built-in configuration: the signing key compiled in, the
 * check on addresses the front end may open, the assembly of the content security policy from its
 * fixed directives plus hashes and sources, and the development image origin as an extra img-src
 * source. Only development_image_sources reads the environment, through development_override.
 */
#include "main/config/config.h"

#include <optional>

#include "common/dev_overrides.h"
#include "common/text.h"

namespace skyloft::config {

std::string_view built_in_update_public_key()
{
#ifdef SKYLOFT_UPDATE_PUBLIC_KEY
    return SKYLOFT_UPDATE_PUBLIC_KEY;
#else
    return {};
#endif
}

bool is_openable_address(std::string_view address)
{
    for (std::string_view prefix : { "http://", "https://", "mailto:", "tel:" }) {
        if (address.size() > prefix.size() && text::equal_ignoring_ascii_case(address.substr(0, prefix.size()), prefix))
            return true;
    }
    return false;
}

std::string content_security_policy(const std::vector<std::string>& script_hashes, const std::vector<std::string>& style_hashes,
    const std::vector<std::string>& image_sources)
{
    std::string policy;
    for (const auto& directive : POLICY_DIRECTIVES) {
        if (!policy.empty())
            policy += "; ";
        policy += directive.name;
        policy += ' ';
        policy += directive.sources;
        // The extra list is picked by directive name, so every other directive gets only its fixed
        // sources.
        const auto* extra = directive.name == "script-src" ? &script_hashes
            : directive.name == "style-src"                ? &style_hashes
            : directive.name == "img-src"                  ? &image_sources
                                                           : nullptr;
        if (extra)
            for (const auto& hash : *extra)
                policy += ' ' + hash;
    }
    return policy;
}

std::vector<std::string> development_image_sources()
{
    // Only builds with development overrides read it; others see it as unset.
    const std::optional<std::string> value = development_override("SKYLOFT_IMAGE_ORIGIN");
    if (!value)
        return {};
    const std::string_view origin(*value);
    constexpr std::string_view scheme = "https://";
    if (!origin.starts_with(scheme) || origin.size() == scheme.size())
        return {};
    // Host and port only: a space, ';' or quote would let the value reach other directives.
    for (const char c : origin.substr(scheme.size())) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == ':' || c == '[' || c == ']';
        if (!allowed)
            return {};
    }
    return { std::string(origin) };
}

}  // namespace skyloft::config
