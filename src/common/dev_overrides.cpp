/*
 * Reads development overrides from the environment only when the build defines
 * SKYLOFT_DEV_OVERRIDES; otherwise each lookup returns none without reading the environment.
 */
#include "common/dev_overrides.h"

#include <cstdlib>

namespace skyloft {

bool development_overrides_built_in()
{
#ifdef SKYLOFT_DEV_OVERRIDES
    return true;
#else
    return false;
#endif
}

std::optional<std::string> development_override(const char* name)
{
    if (!development_overrides_built_in())
        return std::nullopt;
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

}  // namespace skyloft
