/*
 * Looks up, decodes and types the files of a read-only table held as spans over constant data.
 * find binary-searches the path-sorted table, and get decodes the found entry's Brotli stream,
 * accepting it only at its recorded size. hashes joins the shared script hashes with one page's
 * own, and content_type_for picks a type by extension first and by leading bytes second.
 */
#include "main/embedded/embedded_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "common/text.h"

namespace skyloft::embedded {

namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

// Types that the extension alone decides.
constexpr std::array<ExtensionType, 12> TEXT_TYPES { {
    { "html", "text/html" },
    { "js", "text/javascript" },
    { "mjs", "text/javascript" },
    { "css", "text/css" },
    { "less", "text/css" },
    { "sass", "text/css" },
    { "styl", "text/css" },
    { "json", "application/json" },
    { "csv", "text/csv" },
    { "jsonld", "application/ld+json" },
    { "svg", "image/svg+xml" },
    { "txt", "text/plain" },
} };

struct Signature {
    std::string_view magic;
    std::size_t offset;
    std::string_view type;
};

// Each entry matches when the content holds `magic` starting at byte `offset`; the first match in
// table order wins.
constexpr std::array<Signature, 8> SIGNATURES { {
    { "wOFF", 0, "application/font-woff" },
    { "wOF2", 0, "application/font-woff" },
    { "\x89PNG\r\n\x1a\n", 0, "image/png" },
    { "\xFF\xD8\xFF", 0, "image/jpeg" },
    { "GIF87a", 0, "image/gif" },
    { "GIF89a", 0, "image/gif" },
    { "WEBP", 8, "image/webp" },
    { std::string_view("\x00\x00\x01\x00", 4), 0, "image/x-icon" },
} };

}  // namespace

std::optional<std::string> decompress_brotli(std::string_view stream, std::size_t max_size)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::nullopt;
    std::string output;
    output.reserve(stream.size());
    std::array<std::uint8_t, 4096> buffer {};
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::size_t available_in = stream.size();
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        output.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        // Checked after every block of at most 4096 bytes, so a stream that would expand far past
        // `max_size` stops within one buffer of the limit instead of being decoded whole.
        if (output.size() > max_size)
            return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return available_in == 0 ? std::optional<std::string>(std::move(output)) : std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        // An error, or input that ended before the stream did.
        return std::nullopt;
    }
}

const EmbeddedFile* EmbeddedFiles::find(std::string_view path) const
{
    // Needs m_files sorted by path in byte order; lower_bound gives the first entry not below
    // `path`, and only an exact match is returned.
    auto it = std::lower_bound(m_files.begin(), m_files.end(), path, [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    return it != m_files.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> EmbeddedFiles::get(std::string_view path) const
{
    const EmbeddedFile* file = find(path);
    if (!file)
        return std::nullopt;
    // The recorded size is the limit, so a longer stream is cut off early, and the equality check
    // then refuses one that decodes short.
    auto content = decompress_brotli(file->brotli, file->size);
    if (!content || content->size() != file->size)
        return std::nullopt;
    return content;
}

std::vector<PolicyHash> EmbeddedFiles::hashes(std::string_view page) const
{
    // The shared script hashes come first; every page entry whose name equals `page` adds its
    // list, and an unknown page adds nothing.
    std::vector<PolicyHash> all(m_script_hashes.begin(), m_script_hashes.end());
    for (const auto& entry : m_pages)
        if (entry.page == page)
            all.insert(all.end(), entry.hashes.begin(), entry.hashes.end());
    return all;
}

std::string_view content_type_for(std::string_view path, std::string_view content)
{
    // With no '/' the npos result plus one wraps to 0, keeping the whole path; the extension
    // follows the last dot, e.g. "/a/b.min.JS" gives "JS", which matches "js".
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    for (const auto& entry : TEXT_TYPES)
        if (text::equal_ignoring_ascii_case(extension, entry.extension))
            return entry.type;
    // Reached only when no extension matched; a name without a dot has an empty extension and
    // always ends up here.
    for (const auto& signature : SIGNATURES)
        if (content.size() >= signature.offset + signature.magic.size() && content.substr(signature.offset, signature.magic.size()) == signature.magic)
            return signature.type;
    return "application/octet-stream";
}

}  // namespace skyloft::embedded
