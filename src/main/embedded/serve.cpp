/*
 * Maps a request path to a table key and answers it from the embedded files. request_key
 * normalises the path, and serve tries the key and three fallbacks in turn. answer builds the
 * reply, adding a content security policy for HTML pages from the page's hashes.
 */
#include "main/embedded/serve.h"

#include "common/text.h"
#include "main/config/config.h"

namespace skyloft::embedded {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A '%' followed by two hex digits becomes one byte and any other '%' stays literal, e.g. "%2F"
// gives "/" and "%zz" stays "%zz"; the bytes are then read as UTF-8.
std::string percent_decoded(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = -1, low = -1;
        if (text[i] == '%' && i + 2 < text.size()) {
            high = hex_value(text[i + 1]);
            low = hex_value(text[i + 2]);
        }
        if (high >= 0 && low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return text::decode_utf8_lossy(bytes);
}

Response answer(const EmbeddedFile& file, std::string body, const EmbeddedFiles& files, std::string_view origin)
{
    Response response;
    response.content_type = std::string(file.content_type);
    response.body = std::move(body);
    if (file.content_type == "text/html") {
        std::vector<std::string> scripts, styles;
        // The hashes come from the entry actually served, so a fallback to "/index.html" gets that
        // page's list.
        for (const auto& hash : files.hashes(file.path))
            (hash.kind == HashKind::Script ? scripts : styles).emplace_back(hash.text);
        response.headers.emplace_back("Content-Security-Policy", config::content_security_policy(scripts, styles, config::development_image_sources()));
    }
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return response;
}

}  // namespace

std::string request_key(std::string_view request_path)
{
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    // Decoding runs before the split, so an encoded "%2F" or "%5C" separates parts like a real
    // slash.
    std::string decoded = percent_decoded(request_path);
    std::string_view path = decoded;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    if (path.empty())
        path = "index.html";
    std::string key;
    while (true) {
        auto end = path.find_first_of("/\\");
        std::string_view part = path.substr(0, end);
        // Dropping "." and empty parts turns "/a/./b//c/" into "/a/b/c"; "/./" ends with no part
        // and gives "/".
        if (!part.empty() && part != ".")
            key.append("/").append(part);
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return key.empty() ? "/" : key;
}

Response serve(const EmbeddedFiles& files, std::string_view request_path, std::string_view origin)
{
    const std::string key = request_key(request_path);
    // For "/settings" the tries are "/settings", "/settings.html", "/settings/index.html", then
    // "/index.html"; a found file that does not decode moves on to the next.
    for (const std::string& candidate : { key, key + ".html", key + "/index.html", std::string("/index.html") }) {
        const EmbeddedFile* file = files.find(candidate);
        if (!file)
            continue;
        if (auto body = files.get(candidate))
            return answer(*file, std::move(*body), files, origin);
    }
    Response missing;
    missing.status = 404;
    missing.content_type = "text/plain";
    missing.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return missing;
}

}  // namespace skyloft::embedded
