#pragma once

// The table of the front end's files built into this program (library
// skyloft::frontend_files, generated from SKYLOFT_FRONTEND_DIR: ui/dist unless a test build
// names another folder; configuring without either stops).

#include "main/embedded/embedded_files.h"

namespace skyloft::embedded {

// Three references to constant data; no file bytes are copied.
[[nodiscard]] EmbeddedFiles frontend_files();

}  // namespace skyloft::embedded
