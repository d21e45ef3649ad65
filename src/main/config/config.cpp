#include "main/config/config.h"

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

std::string content_security_policy(const std::vector<std::string>& script_hashes, const std::vector<std::string>& style_hashes)
{
    std::string policy;
    for (const auto& directive : POLICY_DIRECTIVES) {
        if (!policy.empty())
            policy += "; ";
        policy += directive.name;
        policy += ' ';
        policy += directive.sources;
        const auto* extra = directive.name == "script-src" ? &script_hashes : directive.name == "style-src" ? &style_hashes : nullptr;
        if (extra)
            for (const auto& hash : *extra)
                policy += ' ' + hash;
    }
    return policy;
}

}  // namespace skyloft::config
