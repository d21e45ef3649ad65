/*
 * Swaps an installed folder with a staged one, moves a staged folder to its final place, and
 * flushes a folder tree to disk, each syncing the parent folder afterwards so the renamed entries
 * reach the disk. exchange_folders asks the kernel for an atomic exchange first, and only when the
 * file system refuses falls back to three renames through a sibling ending in ".old". Every
 * failure comes back as an OsError holding an errno value.
 */
#include "platform/folder_swap.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"

#ifndef RENAME_EXCHANGE
// Headers without the flag still get the kernel's value, so the exchange can be tried everywhere.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace skyloft::platform {

namespace {

// Best effort: a failed open or fsync is ignored, since the renames have already happened.
void sync_folder(const std::filesystem::path& folder)
{
    internal::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

}  // namespace

std::expected<void, OsError> exchange_folders(const std::filesystem::path& installed, const std::filesystem::path& staged)
{
    // The folder to sync; a bare name such as "app" has no parent, so "." is used.
    const auto parent = installed.has_parent_path() ? installed.parent_path() : std::filesystem::path(".");
    // On success the staged path holds what was installed, just as after the fallback below.
    if (::syscall(SYS_renameat2, AT_FDCWD, staged.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0) {
        sync_folder(parent);
        return {};
    }
    // Some file systems cannot exchange; two renames leave a short window without the folder,
    // which the program survives because it is not running from the new one yet.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::unexpected(OsError { errno });
    // For example "/opt/app" becomes "/opt/app.old".
    std::filesystem::path old = installed;
    old += ".old";
    std::error_code ignored;
    // Anything already there, even a dangling link, stops the fallback, so a leftover is never
    // overwritten or merged.
    if (std::filesystem::symlink_status(old, ignored).type() != std::filesystem::file_type::not_found)
        return std::unexpected(OsError { EEXIST });
    if (::rename(installed.c_str(), old.c_str()) != 0)
        return std::unexpected(OsError { errno });
    // The installed folder is put back, and the first error is reported whether or not that
    // restore works.
    if (::rename(staged.c_str(), installed.c_str()) != 0) {
        int error = errno;
        ::rename(old.c_str(), installed.c_str());
        return std::unexpected(OsError { error });
    }
    // Leaving the old copy at the staged path matches the exchange's result; failing that, the
    // copy is deleted.
    if (::rename(old.c_str(), staged.c_str()) != 0)
        std::filesystem::remove_all(old, ignored);
    sync_folder(parent);
    return {};
}

std::expected<void, OsError> rename_into_place(const std::filesystem::path& staged, const std::filesystem::path& target)
{
    // RENAME_NOREPLACE would be exact; a plain rename of a folder onto an existing one fails
    // unless that one is empty, and an empty folder there holds nothing to lose.
    if (::rename(staged.c_str(), target.c_str()) != 0)
        return std::unexpected(OsError { errno });
    sync_folder(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."));
    return {};
}

// Fsyncs each regular file and folder below, and then the folder itself; the first error stops the
// walk.
std::expected<void, OsError> flush_folder_tree(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec);
    if (ec)
        return std::unexpected(OsError { ec.value() });
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return std::unexpected(OsError { ec.value() });
        // Links and special files are skipped, so nothing outside the tree is flushed.
        const auto type = it->symlink_status(ec).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)
            continue;
        // O_NOFOLLOW makes an entry that turned into a link after listing fail instead of flushing
        // its target.
        internal::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0 || ::fsync(fd.get()) != 0)
            return std::unexpected(OsError { errno });
    }
    if (ec)
        return std::unexpected(OsError { ec.value() });
    internal::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return std::unexpected(OsError { errno });
    return {};
}

}  // namespace skyloft::platform
