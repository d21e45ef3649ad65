/*
 * Builds the two injected bridge scripts from compiled-in text and fills in the relay's origin.
 */
#include "main/window/bridge_scripts.h"

#include "common/json.h"
#include "main/window/bridge_script_text.h"

namespace skyloft::window {

// Guarantees that the run-time find below always has a match.
static_assert(generated::RELAY_SCRIPT.find(generated::ORIGIN_PLACEHOLDER) != std::string_view::npos,
              "relay.js must hold the origin's placeholder");

std::string page_api_script() { return std::string(generated::PAGE_API_SCRIPT); }

std::string relay_script(std::string_view origin)
{
    std::string script(generated::RELAY_SCRIPT);
    const std::size_t at = script.find(generated::ORIGIN_PLACEHOLDER);
    // Dumped as a JSON string, so quotes or backslashes in the origin stay inside the literal.
    script.replace(at, generated::ORIGIN_PLACEHOLDER.size(), json::Value(std::string(origin)).dump(-1, ' ', true));
    return script;
}

}  // namespace skyloft::window
