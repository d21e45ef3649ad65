#pragma once

// Fetching the add-on's archive from the download ticket's address into the job's download
// file, and checking it against what the site announced.
//
// The downloader follows redirects itself and sends a request only to an address the host rule
// accepts (https only: the job's extra hosts, addresses under the site's origin, the site's host
// and its sub-domains). It makes up to four attempts, waiting 2, 4 and 6 seconds on the job's
// clock before attempts 2 to 4, and continues a partial file with "Range" (and "If-Range" when
// the last answer carried an entity tag) when the server offered byte ranges.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/version.h"
#include "install/job.h"

namespace skyloft::install {

inline const std::string DOWNLOAD_USER_AGENT = "SkyloftManager/" + std::string(program_version());
inline constexpr int DOWNLOAD_ATTEMPTS = 4;
// Redirect answers followed within one attempt; the next one fails the job.
inline constexpr int DOWNLOAD_REDIRECTS = 5;

// The lower-cased host of an "https://" address (exactly that scheme, lower case); none when
// the authority is empty, holds "@" or "\", or the host (after a ":digits" port is cut off) has
// anything but ASCII letters, digits, "-" and ".".
[[nodiscard]] std::optional<std::string> https_host(std::string_view url);

// The text without the characters U+0000-U+001F and U+007F-U+009F, cut to its first n
// characters (not bytes). Invalid UTF-8 is replaced first.
[[nodiscard]] std::string printable_prefix(std::string_view text, std::size_t n);

// The host rule: the address's https host is one of the job's allowed hosts (ASCII case
// ignored); or it lies under the job's site origin (the origin, without trailing "/", followed
// by "/"); or its https host is the job's site host or a sub-domain of it.
[[nodiscard]] bool download_address_allowed(const InstallJob& job, std::string_view url);

// Downloads the job's url into context.download_file (deleting a leftover first), then checks
// the size against expected_bytes and, when the job carries one, the SHA-256.
// Sends "downloading" records (as soon as an attempt after the first is due, before its wait,
// with the bytes a resume keeps and no total; at each body's start, at most every 100 ms during
// it and at its clean end) and "verifying" before a checksum test. The cancel flag ends the job
// in every phase: between the sleeps of a wait, and within the HTTP layer's cancel interval
// while connecting, waiting for an answer or reading a body. An attempt that gets no answer, or
// whose transfer stays below the context's download limits for a whole window, is retried; its
// reason is said in plain words and the HTTP library's own account is logged at WARN.
// Errors: Cancelled; DownloadFailed with the reason (refused host, 401/403 after a WARN log line,
// 404, other 4xx, too many or broken redirects, or the last retryable failure after four
// attempts); SizeMismatch; ChecksumMismatch; WriteFailed for the download file's own failures.
// A partial file is left for the job's clean-up. Runs on the job's worker thread.
[[nodiscard]] std::expected<void, JobError> download_archive(const JobContext& context);

}  // namespace skyloft::install
