#pragma once

// A file system for fault tests: reads and changes the real disk (inside a TempDir), records
// every changing call as a line of text, and fails the changing calls whose 1-based numbers it
// was told to fail, without touching the disk for them.

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace skyloft::testing {

class FaultyFileSystem : public platform::FileSystem {
public:
    // Calls recorded so far, e.g. "move /t/a -> /t/b", "create_link /t/s -> /t/c/x".
    std::vector<std::string> calls;
    // Numbers of changing calls (1 = the first) that fail with `error_code`.
    std::set<std::size_t> fail_calls;
    int error_code = EIO;
    // Folders listed so far, in call order (reads are never failed).
    mutable std::vector<std::filesystem::path> listed;
    // Called before every changing call with its 1-based number and its line (e.g. to stop the
    // process there); the call then goes on as usual.
    std::function<void(std::size_t number, const std::string& line)> before_call;

    std::expected<std::vector<platform::FolderEntry>, platform::OsError> list_folder_entries(const std::filesystem::path& folder) const override;
    std::expected<platform::Metadata, platform::OsError> status(const std::filesystem::path& path) const override;
    std::vector<std::optional<platform::Metadata>> status_below(const std::filesystem::path& folder,
        const std::vector<std::string>& relative_paths) const override;
    std::expected<platform::Metadata, platform::OsError> link_status(const std::filesystem::path& path) const override;
    std::expected<std::filesystem::path, platform::OsError> read_link(const std::filesystem::path& path) const override;
    std::expected<std::filesystem::path, platform::OsError> final_path(const std::filesystem::path& path) const override;
    std::expected<std::string, platform::OsError> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) const override;

    std::expected<void, platform::OsError> create_folders(const std::filesystem::path& path) override;
    std::expected<void, platform::OsError> move(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::expected<void, platform::OsError> create_link(const std::filesystem::path& target, const std::filesystem::path& link) override;
    std::expected<void, platform::OsError> remove_link(const std::filesystem::path& link) override;
    std::expected<void, platform::OsError> remove_tree(const std::filesystem::path& path) override;
    std::expected<void, platform::OsError> write_file(const std::filesystem::path& path, std::string_view content) override;
    // A failing copy of a file first writes half of it to `to`, as a disk that fills up would.
    std::expected<std::uint64_t, platform::OsError> copy_entry(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::expected<void, platform::OsError> copy_attributes(const std::filesystem::path& from, const std::filesystem::path& to) override;

private:
    // Records the call; true when it must fail.
    bool record(std::string line);
};

// A listing of everything below `root` (links shown with their targets, files with their
// content), one line per entry in name order, for comparing a tree with its snapshot:
// "a/", "a/b -> target", "a/c = content".
[[nodiscard]] std::vector<std::string> snapshot_tree(const std::filesystem::path& root);

// The same as a map from each entry's path below `root` to "<folder>", "-> {target}" for a
// link, or a file's content. Empty when `root` does not exist.
[[nodiscard]] std::map<std::string, std::string> snapshot_entries(const std::filesystem::path& root);

}  // namespace skyloft::testing
