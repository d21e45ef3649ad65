#pragma once

// The folders the front end may name in a command: those the user chose (kept in
// "folders.json" in the data folder) and the Community folders detected during this run.
//
// Folder texts are compared in normalised form (normalize_folder_path). Linux paths are
// case-sensitive, so unlike on Windows the form keeps letter case and "\" as they are.
//
// Threads: every function may be called from any thread. Each set has its own mutex, held only
// for one insert, look-up or copy, never both at once and never around file access.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"

namespace skyloft::guard {

inline constexpr std::string_view APPROVED_FOLDERS_FILE_NAME = "folders.json";
// The most of "folders.json" that is read; it holds a few folder texts.
inline constexpr std::uint64_t APPROVED_FOLDERS_MAX_BYTES = 16 * 1024 * 1024;

// White space trimmed at both ends and trailing "/" removed (a lone "/" stays), again until
// neither is left, so that the form of a form is itself. "" means no folder.
[[nodiscard]] std::string normalize_folder_path(std::string_view folder);
// Maps through normalize_folder_path, dropping empty results, keeping the order.
[[nodiscard]] std::vector<std::string> normalize_folder_paths(const std::vector<std::string>& folders);

class ApprovedFolders {
public:
    explicit ApprovedFolders(std::filesystem::path file, platform::FileSystem& fs = platform::local_file_system());
    ApprovedFolders(const ApprovedFolders&) = delete;
    ApprovedFolders& operator=(const ApprovedFolders&) = delete;

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }
    [[nodiscard]] std::vector<std::string> chosen() const;
    [[nodiscard]] std::vector<std::string> detected() const;

    // Adds an already normalised, non-empty text.
    void add_chosen(std::string folder);
    void add_detected(std::string folder);
    [[nodiscard]] bool is_chosen(const std::string& folder) const;
    [[nodiscard]] bool is_detected(const std::string& folder) const;
    [[nodiscard]] platform::FileSystem& fs() const { return m_fs; }

private:
    std::filesystem::path m_file;
    platform::FileSystem& m_fs;
    mutable std::mutex m_chosen_mutex;
    std::set<std::string> m_chosen;
    mutable std::mutex m_detected_mutex;
    std::set<std::string> m_detected;
};

// Reads data_folder/folders.json (a JSON array of texts) into the chosen set. Only when the
// file does not exist, takes the texts of the settings document's "communityPaths" and
// "libraryPaths" objects instead and, when a settings text was given, writes "folders.json"
// once. Never fails: an unreadable or invalid existing file gives no chosen folders and is left
// alone; a failed write is ignored.
[[nodiscard]] std::unique_ptr<ApprovedFolders> load_approved_folders(const std::filesystem::path& data_folder,
    std::optional<std::string_view> settings, platform::FileSystem& fs = platform::local_file_system());

// Writes the chosen set to "folders.json" whole (through a temporary file, under the file's
// lock), creating the data folder when missing. Fails with the file system's error (its kind and
// code) led by "The folder choice could not be stored: "; the old file is then untouched.
[[nodiscard]] Result<> save_approved_folders(const ApprovedFolders& approved);

// Passes when the normalised form is non-empty and chosen or detected; otherwise fails with
// "{folder} is not a folder that was found on this PC or chosen in the settings. Choose it again
// under Settings." (Refused; the folder exactly as given). Changes nothing.
[[nodiscard]] Result<> check_approved(const ApprovedFolders& approved, std::string_view folder);

// "No folder was chosen." (Invalid) for an empty normalised form; otherwise adds it to the chosen
// set and saves (the save's error on failure; the folder then stays approved for this run).
[[nodiscard]] Result<> approve_chosen(ApprovedFolders& approved, std::string_view folder);

// Adds the normalised form to the detected set (never saved); an empty form is ignored.
void approve_detected(ApprovedFolders& approved, std::string_view folder);

}  // namespace skyloft::guard
