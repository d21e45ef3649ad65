#pragma once

// The front end's files, carried inside the executable as one read-only table: each file a
// Brotli stream with its content type, plus the policy hashes of the front end's scripts.
// The table is generated at build time from the front end's build output; nothing here
// copies file bytes until a file is asked for. Read-only: any thread, no locking.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::embedded {

struct EmbeddedFile {
    std::string_view path;          // below the origin, beginning with "/", e.g. "/index.html"
    std::string_view content_type;  // decided at build time (see content_type_for)
    std::string_view brotli;        // the file's bytes as one Brotli stream
    std::size_t size = 0;           // the uncompressed size
};

enum class HashKind { Script, Style };

// A policy source: "'sha256-{Base64 of the SHA-256 digest}'" (53 characters).
struct PolicyHash {
    HashKind kind = HashKind::Script;
    std::string_view text;
};

// The sources of one page's own inline scripts and styles.
struct PageHashes {
    std::string_view page;
    std::span<const PolicyHash> hashes;
};

class EmbeddedFiles {
public:
    // `files` sorted by path (byte order), `script_hashes` sorted by text.
    constexpr EmbeddedFiles(std::span<const EmbeddedFile> files, std::span<const PolicyHash> script_hashes, std::span<const PageHashes> pages)
        : m_files(files)
        , m_script_hashes(script_hashes)
        , m_pages(pages)
    {
    }

    // The entry whose path equals `path` exactly (letter case included), or nullptr.
    [[nodiscard]] const EmbeddedFile* find(std::string_view path) const;

    // The decompressed bytes of the file at `path`; none when absent or when its stream does
    // not decode to exactly its recorded size.
    [[nodiscard]] std::optional<std::string> get(std::string_view path) const;

    // The script hashes followed by the page's own list (empty for an unknown page).
    [[nodiscard]] std::vector<PolicyHash> hashes(std::string_view page) const;

    [[nodiscard]] std::span<const EmbeddedFile> files() const { return m_files; }

private:
    std::span<const EmbeddedFile> m_files;
    std::span<const PolicyHash> m_script_hashes;
    std::span<const PageHashes> m_pages;
};

// Decodes one Brotli stream; none when it is damaged, truncated or longer than `max_size`.
[[nodiscard]] std::optional<std::string> decompress_brotli(std::string_view stream, std::size_t max_size);

// The content type of a file by its extension (compared ignoring ASCII case): html, js/mjs,
// css/less/sass/styl, json, csv, jsonld, svg, txt, and the image and font types; for other
// extensions the content's signature decides (WOFF and WOFF2 as "application/font-woff",
// PNG, JPEG, GIF, WebP, ICO), else "application/octet-stream".
[[nodiscard]] std::string_view content_type_for(std::string_view path, std::string_view content);

}  // namespace skyloft::embedded
