#include "platform/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace skyloft::platform {

namespace {

void sync_folder(const std::filesystem::path& folder)
{
    internal::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

}  // namespace

std::expected<void, OsError> exchange_folders(const std::filesystem::path& installed, const std::filesystem::path& staged)
{
    const auto parent = installed.has_parent_path() ? installed.parent_path() : std::filesystem::path(".");
    if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        sync_folder(parent);
        return {};
    }
    // Some file systems cannot exchange; two renames leave a short window without the folder,
    // which the program survives because it is not running from the new one yet.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::unexpected(OsError { errno });
    std::filesystem::path old = installed;
    old += ".old";
    std::error_code ignored;
    std::filesystem::remove_all(old, ignored);
    if (::rename(installed.c_str(), old.c_str()) != 0)
        return std::unexpected(OsError { errno });
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
        int error = errno;
        ::rename(old.c_str(), installed.c_str());
        return std::unexpected(OsError { error });
    }
    if (::rename(old.c_str(), staged.c_str()) != 0)
        std::filesystem::remove_all(old, ignored);
    sync_folder(parent);
    return {};
}

}  // namespace skyloft::platform
