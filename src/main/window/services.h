#pragma once

// What the window needs from the rest of the program, as small interfaces, so that the window
// stays a thin toolkit layer and each service is built and tested on its own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace skyloft::window {

// One answer of the application's URI scheme.
struct ServedFile {
    int status = 404;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy among them
    std::string body;
};

// Serves one request path (the part after the origin, query and fragment included as sent).
// Called on the main thread, possibly twice for the same path; must not block for long.
using FileSource = std::function<ServedFile(std::string_view path)>;

// Serves the files below `root` (a development and test source; the release program serves its
// embedded table). Paths are normalised ("." and empty parts dropped, "\" treated as "/"); a
// ".." part, a symbolic link leaving the folder or an unreadable file answer 404. "/" and
// unknown paths without an extension serve "index.html". HTML files carry `policy` as their
// Content-Security-Policy header when it is not empty.
[[nodiscard]] FileSource folder_source(std::filesystem::path root, std::string policy);

// The content type served for a path's extension (letter case ignored); "application/octet-stream"
// for unknown ones.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

// The text with which operations not available in this build reject.
inline constexpr std::string_view NOT_AVAILABLE_TEXT = "This is not available yet.";

// The start-at-login entry. Called on the main thread; each call is quick.
class Autostart {
public:
    virtual ~Autostart() = default;
    [[nodiscard]] virtual Result<bool> is_enabled() = 0;
    [[nodiscard]] virtual Result<> enable() = 0;
    [[nodiscard]] virtual Result<> disable() = 0;
};

// A newer version offered by the update endpoint, already checked against the built-in key.
struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
};

// One progress report of an update download: the announced length first (none when unknown),
// then the length of each chunk.
struct UpdateProgress {
    enum class Kind { Started, Progress, Finished } kind = Kind::Started;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length = 0;
};

// The self-updater. Every call blocks and runs on a worker thread; progress is reported on that
// thread. `install` installs what `download` fetched; `relaunch` starts the installed program
// and, on success, the window ends the current one with code 0.
class Updater {
public:
    virtual ~Updater() = default;
    [[nodiscard]] virtual Result<std::optional<UpdateOffer>> check() = 0;
    [[nodiscard]] virtual Result<> download(const std::function<void(const UpdateProgress&)>& progress) = 0;
    [[nodiscard]] virtual Result<> install() = 0;
    [[nodiscard]] virtual Result<> relaunch() = 0;
};

// Stand-ins that reject every call with NOT_AVAILABLE_TEXT.
[[nodiscard]] std::unique_ptr<Autostart> unavailable_autostart();
[[nodiscard]] std::unique_ptr<Updater> unavailable_updater();

}  // namespace skyloft::window
