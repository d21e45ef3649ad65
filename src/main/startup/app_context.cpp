#include "main/startup/app_context.h"

#include <vector>

namespace skyloft::startup {

Result<AppContext> build_app_context(const embedded::EmbeddedFiles& files)
{
    AppContext context { files, config::MAIN_WINDOW, std::string(config::VERSION), std::string(config::APP_ORIGIN), {} };
    const std::string page = std::string("/").append(context.window.url);
    // Decoding the page once here means a damaged table stops the start, not a blank window.
    if (!files.get(page))
        return std::unexpected(Error::missing("the front end has no page " + page));
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
    for (const auto& hash : files.hashes(page))
        (hash.kind == embedded::HashKind::Script ? scripts : styles).emplace_back(hash.text);
    context.policy = config::content_security_policy(scripts, styles, config::development_image_sources());
    return context;
}

}  // namespace skyloft::startup
