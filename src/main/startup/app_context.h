#pragma once

// The application context the window is started with, assembled once from constants and the
// embedded front-end files. Built on the configuration thread; read-only afterwards.

#include <expected>
#include <string>

#include "common/error.h"
#include "main/config/config.h"
#include "main/embedded/embedded_files.h"

namespace skyloft::startup {

// The stack of the thread that builds the context.
inline constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

struct AppContext {
    embedded::EmbeddedFiles files;
    config::WindowConfig window = config::MAIN_WINDOW;
    std::string version;
    std::string origin;  // the front end's own origin
    std::string policy;  // the content security policy of the window's page
};

// Errors (Missing): "the front end has no page {url}" when the window's page is missing from the files
// or does not decode.
[[nodiscard]] Result<AppContext> build_app_context(const embedded::EmbeddedFiles& files);

}  // namespace skyloft::startup
