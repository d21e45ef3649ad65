#pragma once

// The records every stage of one install job works on, and the job's error.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "install/progress.h"
#include "layout/folders.h"
#include "layout/locks.h"
#include "layout/registry.h"
#include "platform/files.h"

namespace skyloft::install {

// The job as the install command builds it; read-only for the whole job.
struct InstallJob {
    std::optional<std::uint64_t> expected_bytes;  // the download must have exactly this length
    std::string id;                               // the job's install id
    std::string url;                              // the ticket's download address
    std::string community_path;                   // as the front end sent it
    std::vector<std::string> replace_folders;     // package folders this install replaces, in order
    std::vector<std::string> allowed_hosts;       // extra hosts the download may come from
    std::optional<std::string> expected_sha256;   // hexadecimal; the install command leaves it absent
    std::optional<std::string> folder_hint;       // name for a package at the archive's root
    std::optional<std::string> library_path;      // the storage folder, as sent
    std::optional<std::string> site_origin;       // "https://{host}", no trailing slash
    bool enabled = true;                          // the new packages end up switched on
    // The site's own host (lower case); it and its sub-domains may serve the download.
    std::string site_host;
    // A CA trusted besides the system's (development builds and tests against a stand-in site).
    std::optional<std::filesystem::path> extra_ca_file;
    // The install's own change to the records, given the placed folder names. Placement makes
    // it in the same save as its links changes, under the records' lock, before the old copies
    // are let go: when that save fails (or this throws) the placement is undone. Empty: only
    // the links change, and a failure to save them leaves the packages placed.
    std::function<void(layout::Registry& registry, const std::vector<std::string>& placed)> record;
};

// How long the downloader gives a server before an attempt counts as failed (and is retried).
// A transfer that stays far below any usable speed fails within one window, so a server that
// stalls or drips a byte at a time cannot hold a job for good.
struct DownloadLimits {
    std::chrono::milliseconds connect_timeout { 15000 };
    // An attempt fails once fewer than this many bytes a second arrived over a whole window,
    // waiting for the answer's head included.
    std::uint32_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_window { 30 };
};

// What the job entry lends the job runner for one call. Every member refers to something the
// entry owns and keeps alive for the call. The clock paces the progress records and times the
// waits between download attempts.
struct JobContext {
    const InstallJob& job;
    const std::filesystem::path& download_file;  // {work}/downloads/{work name}.download
    const std::atomic<bool>& cancel;             // read only, without a lock
    const ProgressFn& progress;
    const std::filesystem::path& staging;                     // {work}/staging/{work name}
    const layout::Folders& folders;                           // the job's library folders
    const std::array<std::filesystem::path, 2>& backups;      // community side, target side
    const Clock& clock;
    // When set, receives the add-on locks placement takes, so that the entry can keep them
    // until the install is recorded.
    layout::HeldLocks* placement_locks = nullptr;
    // Test seam: called each time unpacking in this process (unpack_archive) looks at the cancel
    // flag inside one entry's bytes, with the count of that entry's bytes written so far; the
    // flag is read right after. The unpacker process has no such seam.
    std::function<void(std::uint64_t written)> on_cancel_check_in_entry {};
    DownloadLimits download_limits {};
};

// One package found in the unpacked archive.
struct DetectedPackage {
    std::filesystem::path source;  // its folder in the staging tree (or staging itself)
    std::string folder;            // the folder name it gets when placed

    bool operator==(const DetectedPackage&) const = default;
};

// The result of a successful job.
struct InstallOutcome {
    std::string id;                    // the job's install id
    std::vector<std::string> folders;  // placed package folders, in placement order
    // The locks of the add-ons placed and replaced: keep the outcome until the install is
    // recorded, so that no other operation changes them in between.
    std::shared_ptr<layout::HeldLocks> locks;
};

// The error of every stage of the pipeline. The variants, in this order, and their data:
enum class JobErrorKind {
    Cancelled,         // —
    DownloadFailed,    // text
    ChecksumMismatch,  // —
    SizeMismatch,      // expected, actual
    UnpackFailed,      // text
    WriteFailed,       // text
};

// Where a WriteFailed happened: the add-on folders (placement, work folders, folder rules), the
// download file or the staging folder.
enum class WriteSite { Community, Download, Staging };

struct JobError {
    JobErrorKind kind = JobErrorKind::Cancelled;
    std::string text;             // DownloadFailed, UnpackFailed, WriteFailed
    std::uint64_t expected = 0;   // SizeMismatch
    std::uint64_t actual = 0;     // SizeMismatch
    // The errno, CURLcode, ARCHIVE_* or UnRAR code behind the error, for the log; none when the
    // error is the program's own judgement.
    std::optional<int> native_code;
    // Set by placement when undoing a failed plan left a replaced add-on in a backup folder,
    // where it may be the only copy: the job then keeps its backup folders.
    bool backups_hold_old_copies = false;
    // WriteFailed: where, and the file or folder it names (Download and Staging).
    WriteSite site = WriteSite::Community;
    std::filesystem::path site_path;

    [[nodiscard]] static JobError cancelled();
    [[nodiscard]] static JobError download_failed(std::string text, std::optional<int> native_code = std::nullopt);
    [[nodiscard]] static JobError checksum_mismatch();
    [[nodiscard]] static JobError size_mismatch(std::uint64_t expected, std::uint64_t actual);
    [[nodiscard]] static JobError unpack_failed(std::string text, std::optional<int> native_code = std::nullopt);
    [[nodiscard]] static JobError write_failed(std::string text, std::optional<int> native_code = std::nullopt);

    // The text the user sees: "cancelled"; "Download failed: {text}"; "The downloaded file is
    // damaged (checksum does not match)."; "The downloaded file is incomplete or was changed on
    // the server ({actual} of {expected} bytes)."; "The archive could not be unpacked: {text}";
    // "Could not write to the Community folder: {text}", or by its site "Could not save the
    // download in {file}: {text}" and "Could not unpack the archive into the staging folder
    // {folder}: {text}"; each {text} ends as a sentence (a full stop added when it has none; a
    // blank one leaves the colon out).
    [[nodiscard]] std::string message() const;

    bool operator==(const JobError&) const = default;
};

// The same error, as one of the download (WriteFailed there) or of the staging step (WriteFailed
// there, and an UnpackFailed that the disk caused: full, over quota, read-only or a file too large).
[[nodiscard]] JobError at_download(JobError error, const std::filesystem::path& file);
[[nodiscard]] JobError at_staging(JobError error, const std::filesystem::path& folder);

// WriteFailed holding the error's text ("{system message} (os error {code})").
[[nodiscard]] JobError job_error_from_io(const platform::OsError& error);
[[nodiscard]] JobError job_error_from_io(const std::error_code& error);
// WriteFailed holding a library error's text and code, as the layout's folder and record
// operations give them.
[[nodiscard]] JobError job_error_from(const Error& error);

// Every character that is not an ASCII letter, an ASCII digit or '-' becomes one '_' (one per
// character, whatever its UTF-8 length; an invalid byte counts as one character).
[[nodiscard]] std::string sanitize_folder_name(std::string_view text);

// The job's work name: sanitize_folder_name(install id), or "addon" when that is empty.
[[nodiscard]] std::string work_name(std::string_view install_id);

}  // namespace skyloft::install
