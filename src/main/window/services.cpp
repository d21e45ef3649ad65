/*
 * Serves front-end files from a folder through a FileSource closure, and supplies Autostart and
 * Updater objects that reject every call. The closure turns the request path into a clean relative
 * path and resolves it below the canonical root. It serves "index.html" for an empty path, or for
 * a path that has no extension and is no regular file. Anything that resolves outside the root or
 * fails to read answers 404. content_type_for picks the type from the served name's extension, and
 * only HTML answers get the policy header.
 */
#include "main/window/services.h"

#include <array>

#include "common/text.h"
#include "platform/files.h"

namespace skyloft::window {
namespace {

// The largest front-end file served from a folder (scripts and fonts are far smaller).
constexpr std::uint64_t SERVED_FILE_MAX_BYTES = 256 * 1024 * 1024;

// Each call fails with Error::missing carrying NOT_AVAILABLE_TEXT; UnavailableUpdater below does
// the same.
class UnavailableAutostart final : public Autostart {
public:
    Result<bool> is_enabled() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
    Result<> enable() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
    Result<> disable() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
};

class UnavailableUpdater final : public Updater {
public:
    Result<std::optional<UpdateOffer>> check() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
    Result<> download(const std::function<void(const UpdateProgress&)>&) override
    {
        return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT)));
    }
    Result<> install() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
    Result<> relaunch() override { return std::unexpected(Error::missing(std::string(NOT_AVAILABLE_TEXT))); }
};

// "/a//./b\c?x#y" -> "a/b/c"; none for a ".." part.
std::optional<std::string> normalise(std::string_view path)
{
    // Query and fragment are cut first, so "a?b/.." yields "a" rather than failing.
    path = path.substr(0, path.find_first_of("?#"));
    std::string result;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so a trailing empty part is seen and skipped;
    // "" and "/" both yield an empty result.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = end + 1;
    }
    return result;
}

}  // namespace

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> TYPES { {
        { "html", "text/html" }, { "js", "text/javascript" }, { "mjs", "text/javascript" },
        { "css", "text/css" }, { "json", "application/json" }, { "svg", "image/svg+xml" },
        { "png", "image/png" }, { "txt", "text/plain" }, { "woff", "application/font-woff" },
        { "woff2", "application/font-woff" }, { "ico", "image/x-icon" }, { "csv", "text/csv" },
    } };
    // The dot must follow the last slash: "v1.2/app" has no extension and gets octet-stream, while
    // "app.JS" matches "js".
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string_view extension = path.substr(dot + 1);
        for (const auto& [known, type] : TYPES) {
            if (text::equal_ignoring_ascii_case(known, extension))
                return type;
        }
    }
    return "application/octet-stream";
}

FileSource folder_source(std::filesystem::path root, std::string policy)
{
    return [root = std::move(root), policy = std::move(policy)](std::string_view request) -> ServedFile {
        auto relative = normalise(request);
        if (!relative)
            return {};
        std::error_code error;
        const auto base = std::filesystem::weakly_canonical(root, error);
        std::string name = relative->empty() ? "index.html" : *relative;
        auto target = std::filesystem::weakly_canonical(base / name, error);
        std::error_code missing;
        // Falls back only when the target resolved, is no regular file and has no extension:
        // "/settings" serves index.html, while a missing "/x.png" later fails to read and answers
        // 404.
        if (!error && !std::filesystem::is_regular_file(target, missing) && target.extension().empty()) {
            name = "index.html";
            target = base / name;
        }
        // A link inside the folder may point anywhere; serve only what really lies below it.
        const auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
        if (error || end != base.end())
            return {};
        auto body = platform::read_regular_file(target, SERVED_FILE_MAX_BYTES);
        if (!body)
            return {};
        // The type comes from the served name, so the index.html fallback goes out as text/html.
        ServedFile file { 200, std::string(content_type_for(name)), {}, std::move(*body) };
        if (file.content_type == "text/html" && !policy.empty())
            file.headers.emplace_back("Content-Security-Policy", policy);
        return file;
    };
}

std::unique_ptr<Autostart> unavailable_autostart() { return std::make_unique<UnavailableAutostart>(); }
std::unique_ptr<Updater> unavailable_updater() { return std::make_unique<UnavailableUpdater>(); }

}  // namespace skyloft::window
