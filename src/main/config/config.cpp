#include "main/config/config.h"

namespace skyloft::config {

std::string_view built_in_update_public_key()
{
#ifdef SKYLOFT_UPDATE_PUBLIC_KEY
    return SKYLOFT_UPDATE_PUBLIC_KEY;
#else
    return {};
#endif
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
