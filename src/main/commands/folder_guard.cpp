/*
 * Checks a command's folder arguments against the approved folders, the Community folder first, so
 * its refusal is the one answered when both are refused.
 */
#include "main/commands/folder_guard.h"

#include "common/text.h"
#include "guard/approved_folders.h"

namespace skyloft::commands {

Result<> check_folder_arguments(const guard::ApprovedFolders& approved, std::string_view community, const std::optional<std::string>& library)
{
    TRY(guard::check_approved(approved, community));
    if (library) {
        std::string_view trimmed = text::trim_white_space(*library);
        // A blank storage folder is skipped; a non-blank one is checked in its trimmed form, not
        // as sent.
        if (!trimmed.empty())
            return guard::check_approved(approved, trimmed);
    }
    return {};
}

}  // namespace skyloft::commands
