#include "main/commands/folder_guard.h"

#include "common/text.h"
#include "guard/approved_folders.h"

namespace skyloft::commands {

namespace {

Result<> check(const guard::ApprovedFolders& approved, std::string_view folder)
{
    auto checked = guard::check_approved(approved, folder);
    if (!checked)
        return std::unexpected(Error::refused(std::move(checked.error())));
    return {};
}

}  // namespace

Result<> check_folder_arguments(const guard::ApprovedFolders& approved, std::string_view community, const std::optional<std::string>& library)
{
    TRY(check(approved, community));
    if (library) {
        std::string_view trimmed = text::trim_white_space(*library);
        if (!trimmed.empty())
            return check(approved, trimmed);
    }
    return {};
}

}  // namespace skyloft::commands
