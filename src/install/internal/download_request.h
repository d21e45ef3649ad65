#pragma once

// One request of the downloader and what came of it; used by download.cpp only.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "install/job.h"
#include "platform/files.h"

namespace skyloft::install::internal {

// What carries over from attempt to attempt of one job.
struct AttemptState {
    bool resume_allowed = false;
    std::optional<std::string> entity_tag;
};

enum class RequestEnd {
    Complete,  // the whole body is in the download file
    Retry,     // a failure that may pass; `message` says what
    Answered,  // an answer without a body to keep (redirect or error status): see `status`
};

struct RequestResult {
    RequestEnd end = RequestEnd::Answered;
    std::string message;
    int status = 0;
    std::optional<std::string> location;  // the "Location" header
    std::optional<std::string> server;    // the "Server" header
    std::string error_body;               // the start of a 401 or 403 body
};

// Sends GET for `url` (resuming from `offset` when above 0) and, for an answer below 400 that is
// no redirect, streams its body into the download file with progress records. Fails with
// Cancelled or with a fatal JobError (the download file's own failures).
[[nodiscard]] std::expected<RequestResult, JobError> request_once(const JobContext& context, AttemptState& state,
    const std::string& url, std::uint64_t offset, int attempt);

// The address a redirect leads to: a Location starting with a single "/" keeps the current
// address's scheme and authority; any other Location is taken as it is (the host rule judges it).
[[nodiscard]] std::string next_address(std::string_view current, std::string_view location);

// The SHA-256 of the file's content.
[[nodiscard]] std::expected<std::array<unsigned char, 32>, platform::OsError> sha256_of_file(const std::filesystem::path& file);

}  // namespace skyloft::install::internal
