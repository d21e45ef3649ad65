#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skyloft::guard {
class ApprovedFolders;
}

namespace skyloft::commands {

// The folder guard of the commands with folder arguments: the Community folder exactly as
// sent must be approved; the storage folder only when it is present and not blank, and then
// in its trimmed form. Fails (Refused) with the refusal text of the first folder refused.
[[nodiscard]] Result<> check_folder_arguments(const guard::ApprovedFolders& approved,
    std::string_view community, const std::optional<std::string>& library);

}  // namespace skyloft::commands
