/*
 * Forwards every call to the local platform file system, logging and optionally failing the
 * changing ones. Each changing method builds a line naming its call and paths and passes it to
 * record, which shows it to before_call with its 1-based number, appends it to calls and says
 * whether that number is in fail_calls; a failing call returns error_code without touching the
 * disk, except copy_entry, which leaves half a file. The two snapshot functions walk a folder
 * without following links so tests can compare contents before and after.
 */
#include "fake_file_system.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace skyloft::testing {

namespace {
platform::FileSystem& real()
{
    return platform::local_file_system();
}
}  // namespace

// The hook gets calls.size() + 1, the number this call has once appended, so hook and fail_calls
// count alike: with fail_calls {2}, create_folders then move makes the move fail. The hook runs
// before any real change.
bool FaultyFileSystem::record(std::string line)
{
    if (before_call)
        before_call(calls.size() + 1, line);
    calls.push_back(std::move(line));
    return fail_calls.contains(calls.size());
}

std::expected<std::vector<platform::FolderEntry>, platform::OsError> FaultyFileSystem::list_folder_entries(const std::filesystem::path& folder) const
{
    // Each listed folder is appended, repeats included, before the real listing is returned.
    listed.push_back(folder);
    return real().list_folder_entries(folder);
}
std::expected<platform::Metadata, platform::OsError> FaultyFileSystem::status(const std::filesystem::path& path) const
{
    return real().status(path);
}
std::vector<std::optional<platform::Metadata>> FaultyFileSystem::status_below(const std::filesystem::path& folder,
    const std::vector<std::string>& relative_paths) const
{
    return real().status_below(folder, relative_paths);
}
std::expected<platform::Metadata, platform::OsError> FaultyFileSystem::link_status(const std::filesystem::path& path) const
{
    return real().link_status(path);
}
std::expected<std::filesystem::path, platform::OsError> FaultyFileSystem::read_link(const std::filesystem::path& path) const
{
    return real().read_link(path);
}
std::expected<std::filesystem::path, platform::OsError> FaultyFileSystem::final_path(const std::filesystem::path& path) const
{
    return real().final_path(path);
}
std::expected<std::string, platform::OsError> FaultyFileSystem::read_file(const std::filesystem::path& path, std::uint64_t max_bytes) const
{
    return real().read_file(path, max_bytes);
}

std::expected<void, platform::OsError> FaultyFileSystem::create_folders(const std::filesystem::path& path)
{
    // A failing call returns before touching the disk; a passing one returns the real result.
    if (record("create_folders " + path.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().create_folders(path);
}
std::expected<void, platform::OsError> FaultyFileSystem::move(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (record("move " + from.string() + " -> " + to.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().move(from, to);
}
std::expected<void, platform::OsError> FaultyFileSystem::create_link(const std::filesystem::path& target, const std::filesystem::path& link)
{
    if (record("create_link " + target.string() + " -> " + link.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().create_link(target, link);
}
std::expected<void, platform::OsError> FaultyFileSystem::remove_link(const std::filesystem::path& link)
{
    if (record("remove_link " + link.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().remove_link(link);
}
std::expected<void, platform::OsError> FaultyFileSystem::remove_tree(const std::filesystem::path& path)
{
    if (record("remove_tree " + path.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().remove_tree(path);
}
std::expected<void, platform::OsError> FaultyFileSystem::write_file(const std::filesystem::path& path, std::string_view content)
{
    if (record("write_file " + path.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().write_file(path, content);
}

std::expected<std::uint64_t, platform::OsError> FaultyFileSystem::copy_entry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (record("copy_entry " + from.string() + " -> " + to.string())) {
        std::error_code error;
        // symlink_status does not follow links, so only a regular file source gets the partial
        // copy: for a 7-byte file the first 3 bytes (7 / 2) are written to `to`, replacing its
        // content, before the error is returned.
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error))) {
            std::ifstream in(from, std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream out(to, std::ios::binary);
            out << content.substr(0, content.size() / 2);
        }
        return std::unexpected(platform::OsError { error_code });
    }
    return real().copy_entry(from, to);
}
std::expected<void, platform::OsError> FaultyFileSystem::copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (record("copy_attributes " + from.string() + " -> " + to.string()))
        return std::unexpected(platform::OsError { error_code });
    return real().copy_attributes(from, to);
}

namespace {

enum class EntryKind { Folder, Link, File };

// Calls `visit(relative path, kind, link target or file content)` for everything below `root`,
// links not followed; nothing when `root` cannot be listed.
template <class Visit>
void walk_tree(const std::filesystem::path& root, Visit visit)
{
    std::error_code error;
    // The error_code form makes an unlistable root yield nothing instead of throwing;
    // increment(error) ends the walk at the first error.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto& entry = *it;
        // Names are relative to root: root/a/b gives "a/b".
        std::string name = std::filesystem::relative(entry.path(), root).string();
        // The link test comes first because is_directory follows links; a link to a folder is
        // reported as a link, and the iterator does not descend into it.
        if (entry.is_symlink()) {
            visit(name, EntryKind::Link, std::filesystem::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            visit(name, EntryKind::Folder, std::string());
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            visit(name, EntryKind::File, content.str());
        }
    }
}

}  // namespace

std::vector<std::string> snapshot_tree(const std::filesystem::path& root)
{
    std::vector<std::string> lines;
    walk_tree(root, [&](const std::string& name, EntryKind kind, const std::string& text) {
        switch (kind) {
        case EntryKind::Link: lines.push_back(name + " -> " + text); break;
        case EntryKind::Folder: lines.push_back(name + "/"); break;
        case EntryKind::File: lines.push_back(name + " = " + text); break;
        }
    });
    // Sorted because folder iteration order is unspecified; lines read "a/", "a/f = text" and "a/l
    // -> target".
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::map<std::string, std::string> snapshot_entries(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    // Keyed by relative path: a file maps to its content, a folder to "<folder>", a link to "-> "
    // and its target.
    walk_tree(root, [&](const std::string& name, EntryKind kind, const std::string& text) {
        switch (kind) {
        case EntryKind::Link: entries[name] = "-> " + text; break;
        case EntryKind::Folder: entries[name] = "<folder>"; break;
        case EntryKind::File: entries[name] = text; break;
        }
    });
    return entries;
}

}  // namespace skyloft::testing
