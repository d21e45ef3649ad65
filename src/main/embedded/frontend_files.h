#pragma once

// The table of the front end's files built into this program (library
// skyloft::frontend_files, generated from SKYLOFT_FRONTEND_DIR: ui/dist when it exists, else
// the fixture page of the tests).

#include "main/embedded/embedded_files.h"

namespace skyloft::embedded {

// Three references to constant data; no file bytes are copied.
[[nodiscard]] EmbeddedFiles frontend_files();

}  // namespace skyloft::embedded
