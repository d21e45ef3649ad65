#include "common/version.h"

namespace skyloft {

std::string_view program_version()
{
    // Set by the build from the project version.
    return SKYLOFT_VERSION;
}

}  // namespace skyloft
