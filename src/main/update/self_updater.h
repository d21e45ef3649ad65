#pragma once

// The program's self-update: asks the update endpoint for the manifest, downloads the offered
// archive, has it verified and put in place of the installed program folder, and starts the
// new program.
//
// Threads: every call blocks and belongs on a worker thread; calls are serialised by the
// updater, and progress is reported on the calling thread. Nothing downloaded is run or
// unpacked before its signature has been checked against the key.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/update/installer.h"

namespace skyloft::update {

struct UpdaterSettings {
    UpdateSource source;
    std::string current_version;               // the running program's version
    std::string platform_key;                  // the manifest's key of this system, e.g. "linux-x86_64"
    std::filesystem::path installed_folder;    // replaced whole by an update
    std::filesystem::path running_executable;  // must be installed_folder / program_file
    std::string program_file;                  // the program inside that folder, started by relaunch
    std::filesystem::path download_folder;     // holds the download until it is installed
    std::optional<std::filesystem::path> extra_ca_file;  // trusted besides the system's CAs
    std::vector<std::string> relaunch_arguments;
};

// The manifest key of this build's system.
[[nodiscard]] std::string current_platform_key();

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: the announced length, if any
    std::uint64_t chunk_length = 0;               // Progress: this chunk's length
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Largest manifest and update archive accepted.
inline constexpr std::uint64_t MANIFEST_MAX_BYTES = 1024 * 1024;
inline constexpr std::uint64_t DOWNLOAD_MAX_BYTES = std::uint64_t { 1024 } * 1024 * 1024;

class SelfUpdater {
public:
    explicit SelfUpdater(UpdaterSettings settings);

    // The offered update when the manifest's version is newer, else none; the offer is kept
    // for download. First of all the installed folder must be one an update may replace (see
    // replace_refusal): otherwise NOT_INSTALLED_TEXT, with the reason logged, and nothing is
    // fetched. Errors besides: "The update information could not be fetched: {detail}"
    // (transport or a status other than 200, or a manifest over MANIFEST_MAX_BYTES), and
    // read_manifest's.
    [[nodiscard]] Result<std::optional<UpdateManifest>> check();

    // Downloads the kept offer to "{download_folder}/update.download", reporting Started,
    // Progress per chunk and Finished. Errors: "There is no update to download." without an
    // offer; "The update could not be downloaded: {detail}" (transport, status, a body
    // shorter or longer than announced, over DOWNLOAD_MAX_BYTES, or the file cannot be
    // written). A failed download leaves no file behind.
    [[nodiscard]] Result<> download(const DownloadProgress& progress);

    // Verifies the download against the key and replaces the installed folder (see
    // install_update). Errors: "There is no downloaded update to install.", the key's errors
    // (load_update_key) and install_update's; the installed folder is untouched on any error.
    // The download is removed afterwards either way.
    [[nodiscard]] Result<> install();

    // Starts the installed program with the relaunch arguments. Errors: "The program could
    // not be started again: {system text}". The caller ends the current process on success.
    [[nodiscard]] Result<> relaunch();

private:
    [[nodiscard]] std::filesystem::path download_file() const;

    UpdaterSettings m_settings;
    std::mutex m_mutex;
    std::optional<UpdateManifest> m_offer;
    bool m_downloaded = false;
};

// Unpacks the content of the archive's one top folder (tar, optionally compressed, or zip) into
// the existing folder `into`; entries replace files of the same name there. The first entry
// names the top folder; an entry outside it, entries with absolute paths or ".." parts, and
// writing through links, are refused (Refused). Errors: a lower-case fragment naming the entry, or
// libarchive's text (System, with its errno).
[[nodiscard]] Result<> unpack_update_archive(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace skyloft::update
