#pragma once

#include <string_view>

namespace skyloft::install {

// The folder-name rule for add-on folders: false for the empty name, "." and "..", and for
// names holding a control character (U+0000-U+001F, U+007F-U+009F) or any of " * / : < > ? \ |.
// Everything else passes, whatever its length, also trailing dots or blanks and reserved device
// names. It must stay the same rule as the local library's, which judges the same names when
// add-ons are switched, moved and uninstalled.
[[nodiscard]] bool valid_folder_name(std::string_view name);

}  // namespace skyloft::install
