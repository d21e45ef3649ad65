#include "main/commands/folder_guard.h"

#include "common/text.h"
#include "guard/approved_folders.h"

namespace skyloft::commands {

std::expected<void, std::string> check_folder_arguments(const guard::ApprovedFolders& approved,
    std::string_view community, const std::optional<std::string>& library)
{
    if (auto checked = guard::check_approved(approved, community); !checked)
        return std::unexpected(checked.error().text);
    if (library) {
        std::string_view trimmed = text::trim_white_space(*library);
        if (!trimmed.empty()) {
            if (auto checked = guard::check_approved(approved, trimmed); !checked)
                return std::unexpected(checked.error().text);
        }
    }
    return {};
}

}  // namespace skyloft::commands
