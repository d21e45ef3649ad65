/*
 * Builds every JobError through one helper, turns an error into the user's text by its kind and
 * site, and moves an error to the download or staging step where it happened. It also wraps OS and
 * library failures as WriteFailed and derives the folder-safe work name from the install id.
 */
#include "install/job.h"

#include <cerrno>

#include "common/text.h"

namespace skyloft::install {

namespace {

// Every factory goes through here, so the members it does not set keep their defaults: site
// Community, an empty site_path and backups_hold_old_copies false.
JobError make_error(JobErrorKind kind, std::string text, std::uint64_t expected, std::uint64_t actual, std::optional<int> native_code)
{
    JobError error;
    error.kind = kind;
    error.text = std::move(text);
    error.expected = expected;
    error.actual = actual;
    error.native_code = native_code;
    return error;
}

// Plain ASCII ranges, so the result does not depend on the locale as std::isalnum's would.
bool is_kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

JobError JobError::cancelled()
{
    return make_error(JobErrorKind::Cancelled, {}, 0, 0, std::nullopt);
}

JobError JobError::download_failed(std::string text, std::optional<int> native_code)
{
    return make_error(JobErrorKind::DownloadFailed, std::move(text), 0, 0, native_code);
}

JobError JobError::checksum_mismatch()
{
    return make_error(JobErrorKind::ChecksumMismatch, {}, 0, 0, std::nullopt);
}

JobError JobError::size_mismatch(std::uint64_t expected, std::uint64_t actual)
{
    return make_error(JobErrorKind::SizeMismatch, {}, expected, actual, std::nullopt);
}

JobError JobError::unpack_failed(std::string text, std::optional<int> native_code)
{
    return make_error(JobErrorKind::UnpackFailed, std::move(text), 0, 0, native_code);
}

JobError JobError::write_failed(std::string text, std::optional<int> native_code)
{
    return make_error(JobErrorKind::WriteFailed, std::move(text), 0, 0, native_code);
}

std::string JobError::message() const
{
    switch (kind) {
    case JobErrorKind::Cancelled: return "cancelled";
    case JobErrorKind::DownloadFailed: return text::sentence_with_detail("Download failed", text);
    case JobErrorKind::ChecksumMismatch: return "The downloaded file is damaged (checksum does not match).";
    case JobErrorKind::SizeMismatch:
        return "The downloaded file is incomplete or was changed on the server (" + std::to_string(actual) + " of "
            + std::to_string(expected) + " bytes).";
    case JobErrorKind::UnpackFailed: return text::sentence_with_detail("The archive could not be unpacked", text);
    case JobErrorKind::WriteFailed:
        switch (site) {
        case WriteSite::Download: return text::sentence_with_detail("Could not save the download in " + site_path.string(), text);
        case WriteSite::Staging: return text::sentence_with_detail("Could not unpack the archive into the staging folder " + site_path.string(), text);
        // Community breaks out to the generic text below, which is also what a WriteFailed without
        // a site gets.
        case WriteSite::Community: break;
        }
        return text::sentence_with_detail("Could not write to the Community folder", text);
    }
    // Reached only for a kind value outside the enum; it shows the raw text.
    return text;
}

JobError at_download(JobError error, const std::filesystem::path& file)
{
    // Only a WriteFailed still at the default Community site is moved; one already at Staging
    // keeps its site and path.
    if (error.kind == JobErrorKind::WriteFailed && error.site == WriteSite::Community) {
        error.site = WriteSite::Download;
        error.site_path = file;
    }
    return error;
}

JobError at_staging(JobError error, const std::filesystem::path& folder)
{
    // A disk-caused UnpackFailed, for example native_code ENOSPC, becomes a WriteFailed at the
    // staging folder, keeping its text and code.
    const bool disk = error.kind == JobErrorKind::UnpackFailed && error.native_code
        && (*error.native_code == ENOSPC || *error.native_code == EDQUOT || *error.native_code == EROFS || *error.native_code == EFBIG);
    if ((error.kind == JobErrorKind::WriteFailed && error.site == WriteSite::Community) || disk) {
        error.kind = JobErrorKind::WriteFailed;
        error.site = WriteSite::Staging;
        error.site_path = folder;
    }
    return error;
}

JobError job_error_from_io(const platform::OsError& error)
{
    return JobError::write_failed(error.text(), error.code);
}

JobError job_error_from_io(const std::error_code& error)
{
    // Only the error_code's value is kept; its category is dropped, so the value is read as an
    // errno.
    return job_error_from_io(platform::OsError { error.value() });
}

JobError job_error_from(const Error& error)
{
    return JobError::write_failed(error.text, error.code);
}

std::string sanitize_folder_name(std::string_view text)
{
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        if (is_kept(text[at])) {
            result += text[at];
            ++at;
            continue;
        }
        result += '_';
        char32_t code_point = 0;
        std::size_t length = 0;
        // Skips one whole UTF-8 character per '_'. For "é" (2 bytes) `at` moves by 2; an invalid
        // byte, or a length of 0, moves it by 1, so the loop always advances.
        at += text::decode_utf8_at(text, at, &code_point, &length) && length > 0 ? length : 1;
    }
    return result;
}

std::string work_name(std::string_view install_id)
{
    std::string name = sanitize_folder_name(install_id);
    // Only an empty id gives "addon", since every input character yields one output character: "é"
    // becomes "_".
    return name.empty() ? "addon" : name;
}

}  // namespace skyloft::install
