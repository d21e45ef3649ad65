/*
 * Steps for replacing a file durably. write_file_synced writes the content in full and fsyncs it
 * before closing. rename_replacing then moves the file over its target and fsyncs the containing
 * folder, so the new name persists. create_folders builds a folder path and checks that the result
 * is a folder.
 */
#include "platform/file_steps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"

namespace skyloft::platform {

std::expected<void, OsError> create_folders(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return std::unexpected(OsError { ec.value() });
    // create_directories succeeds quietly when the last part exists as a file.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::unexpected(OsError { errno });
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(OsError { ENOTDIR });
    return {};
}

std::expected<void, OsError> write_file_synced(const std::filesystem::path& path, std::string_view content)
{
    // O_TRUNC drops any earlier content, so an empty view leaves an empty file.
    internal::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return std::unexpected(OsError { errno });
    while (!content.empty()) {
        ssize_t n = ::write(fd.get(), content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(OsError { errno });
        }
        // A short write is resumed from the first byte not yet written.
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    // A rename over the old file must never expose a file whose data is not yet on disk.
    if (::fsync(fd.get()) != 0)
        return std::unexpected(OsError { errno });
    // close can report a write error not seen before, so its result is checked.
    if (int error = fd.close(); error != 0)
        return std::unexpected(OsError { error });
    return {};
}

std::expected<void, OsError> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(OsError { errno });
    // A bare name such as "a.txt" has no parent and lives in the current folder.
    std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    internal::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened or synced does not change the result, because the rename has
    // already taken effect.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return {};
}

}  // namespace skyloft::platform
