/*
 * Checks the embedded front end from several sides. The table from frontend_files() must match the
 * front-end folder on disk, and the page's policy must list the digest of every script in it.
 * serve() normalizes a request with request_key(), answers from the table by decompressing the
 * stored brotli stream, and falls back to the page when nothing fits. It picks content types by
 * extension and then by content signature. find_inline_script() gives the line of an inline
 * script, and the embed tool refuses to build a table for a folder whose index.html holds one or
 * that has no index.html.
 */
#include "main/embedded/embedded_files.h"
#include "main/embedded/frontend_files.h"
#include "main/embedded/page_check.h"
#include "main/embedded/serve.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <sodium.h>

#include "main/config/config.h"
#include "support/temp_dir.h"

namespace skyloft::embedded {

// The fixture page's files as a table; the serving tests compare its answers with the files under
// SKYLOFT_FIXTURE_PAGE_DIR.
EmbeddedFiles fixture_page_files();

namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Passed to every serve() call and expected back unchanged in Access-Control-Allow-Origin.
constexpr std::string_view ORIGIN = "skyloft://localhost";

// Builds a policy source for the content: a single-quoted "'sha256-" followed by the standard
// padded base64 of the digest. A 32-byte digest becomes 44 characters, so each source is 8 + 44 +
// 1 = 53 characters, the length checked below.
std::string sha256_source(const std::string& content)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// Matches the name exactly, case included, and returns the first hit; "<absent>" is not a real
// header value, so a missing header compares unequal to any expected one.
std::string header(const Response& response, std::string_view name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return "<absent>";
}

// Every file of the embedded folder decompresses to its bytes on disk, and the policy of the
// page lists exactly the digests of the folder's scripts.
TEST(EmbeddedFrontEnd, EveryFileMatchesItsSourceAndThePolicyListsEveryScript)
{
    const fs::path folder = SKYLOFT_FRONTEND_DIR_FOR_TESTS;
    const EmbeddedFiles files = frontend_files();
    std::vector<std::string> expected_hashes;
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        ++count;
        // Table keys are the path relative to the folder, with forward slashes and a leading "/",
        // e.g. "/assets/app.js".
        const std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
        SCOPED_TRACE(path);
        const std::string content = read_text(entry.path());
        EXPECT_EQ(files.get(path), content);
        // Only .js and .mjs files get digests; other files are compared but never listed in the
        // policy.
        if (path.ends_with(".js") || path.ends_with(".mjs"))
            expected_hashes.push_back(sha256_source(content));
    }
    // Together with the per-file check, equal counts mean the table holds no file that is absent
    // from the folder.
    EXPECT_EQ(files.files().size(), count);
    // Sorted because the listed hashes are compared in order, so the table's list must come out in
    // this order too.
    std::sort(expected_hashes.begin(), expected_hashes.end());

    std::vector<std::string> listed;
    for (const auto& hash : files.hashes("/index.html")) {
        EXPECT_EQ(hash.kind, HashKind::Script);
        EXPECT_EQ(hash.text.size(), 53u);
        listed.emplace_back(hash.text);
    }
    EXPECT_EQ(listed, expected_hashes);

    // The page's policy header must equal the config policy built from the same sorted digests,
    // and the served page must hold no inline script that such a policy would block.
    const Response page = serve(files, "/", ORIGIN);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(header(page, "Content-Security-Policy"), config::content_security_policy(expected_hashes));
    EXPECT_EQ(find_inline_script(page.body), std::nullopt);
}

TEST(EmbeddedServing, PathsResolveToFilesWithFallbackToThePage)
{
    const EmbeddedFiles files = fixture_page_files();
    const fs::path folder = SKYLOFT_FIXTURE_PAGE_DIR;
    const std::string page = read_text(folder / "index.html");
    struct Case {
        const char* request;
        const char* file;  // below the fixture folder
        const char* type;
    };
    // Unknown or extensionless paths, "..", a differently cased name and a bare "/assets/" all end
    // on the page. Query and fragment are cut, "%61" decodes to "a", a backslash counts as "/",
    // and "//", "./" and a trailing "/" are collapsed. "/licenses" still gets the page, so only
    // ".html" is tried as an added extension, not ".json".
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "/index", "index.html", "text/html" },
        { "/index.html?x=1#top", "index.html", "text/html" },
        { "/assets/", "index.html", "text/html" },
        { "/settings", "index.html", "text/html" },
        { "/store/item/5", "index.html", "text/html" },
        { "/Index.html", "index.html", "text/html" },
        { "/assets/../licenses.json", "index.html", "text/html" },
        { "/../../etc/passwd", "index.html", "text/html" },
        { "/assets/app.js", "assets/app.js", "text/javascript" },
        { "/assets/app.js?v=2", "assets/app.js", "text/javascript" },
        { "/assets/%61pp.js", "assets/app.js", "text/javascript" },
        { "/assets\\app.js", "assets/app.js", "text/javascript" },
        { "//assets/./app.js", "assets/app.js", "text/javascript" },
        { "/assets/lazy.js/", "assets/lazy.js", "text/javascript" },
        { "/assets/style.css", "assets/style.css", "text/css" },
        { "/assets/font.woff2", "assets/font.woff2", "application/font-woff" },
        { "/licenses.json", "licenses.json", "application/json" },
        { "/licenses", "index.html", "text/html" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.request);
        const Response response = serve(files, entry.request, ORIGIN);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, read_text(folder / entry.file));
        EXPECT_EQ(response.content_type, entry.type);
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), ORIGIN);
        const bool is_page = std::string_view(entry.type) == "text/html";
        // Only HTML answers carry a Content-Security-Policy; scripts, styles, fonts and JSON come
        // without one.
        EXPECT_EQ(header(response, "Content-Security-Policy") != "<absent>", is_page);
    }
}

TEST(EmbeddedServing, RequestKeysFollowThePathRules)
{
    // "" and "/" both become "/index.html". ".." stays literal, so it never reaches a parent file.
    // An invalid byte like %FF becomes U+FFFD, a malformed escape is kept as typed, and the key
    // ends at the first "?" or "#".
    const std::pair<const char*, const char*> cases[] = {
        { "", "/index.html" },
        { "/", "/index.html" },
        { "//", "/index.html" },
        { "///", "/" },
        { "/a/b/", "/a/b" },
        { "/a//b/./c", "/a/b/c" },
        { "/a/../b", "/a/../b" },
        { "\\a\\b", "/a/b" },
        { "/a%2Fb", "/a/b" },
        { "/%E2%80%A6", "/\xE2\x80\xA6" },
        { "/%FF", "/\xEF\xBF\xBD" },
        { "/%zz%4", "/%zz%4" },
        { "/a?b/c#d", "/a" },
        { "/a#b?c", "/a" },
    };
    for (const auto& [request, key] : cases) {
        SCOPED_TRACE(request);
        EXPECT_EQ(request_key(request), key);
    }
}

TEST(EmbeddedServing, DamagedStreamsCountAsAbsentAndAMissingPageIsNotFound)
{
    const EmbeddedFiles fixture = fixture_page_files();
    const EmbeddedFile* lazy = fixture.find("/assets/lazy.js");
    const EmbeddedFile* index = fixture.find("/index.html");
    ASSERT_TRUE(lazy && index);
    const std::string lazy_text = fixture.get("/assets/lazy.js").value();

    // Three ways to break a good stream: cut in half, one stray trailing byte, or a declared size
    // one too large. Each must make get() return nothing rather than partial or padded text.
    const std::string truncated(lazy->brotli.substr(0, lazy->brotli.size() / 2));
    const std::string extended = std::string(lazy->brotli) + "x";
    const EmbeddedFile table[] = {
        { "/a", "text/javascript", truncated, lazy->size },
        { "/a.html", "text/html", index->brotli, index->size },
        { "/b", "text/javascript", extended, lazy->size },
        { "/c", "text/javascript", lazy->brotli, lazy->size + 1 },
        { "/index.html", "text/html", "garbage", 7 },
        { "/ok", "text/javascript", lazy->brotli, lazy->size },
    };
    const EmbeddedFiles files(table, {}, {});
    for (const char* damaged : { "/a", "/b", "/c", "/index.html" }) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(files.get(damaged), std::nullopt);
    }
    // The same stream with its true size still decodes, so the failures above come from the damage
    // and not from copying the stream into a new table.
    EXPECT_EQ(files.get("/ok"), lazy_text);
    // "/a" does not decode, so its ".html" neighbour answers.
    EXPECT_EQ(serve(files, "/a", ORIGIN).body, fixture.get("/index.html").value());
    // Nothing and not even the page: not found.
    const Response missing = serve(files, "/nothing", ORIGIN);
    // With the page itself undecodable there is no fallback left, and the answer is 404 with an
    // empty body.
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());

    // Decoding demands the exact declared size: one byte fewer than the stream yields fails as
    // well.
    EXPECT_EQ(decompress_brotli(lazy->brotli, lazy->size - 1), std::nullopt);
    EXPECT_EQ(decompress_brotli(lazy->brotli, lazy->size), lazy_text);
}

TEST(EmbeddedServing, ContentTypesByExtensionThenBySignature)
{
    struct Case {
        const char* path;
        std::string_view content;
        const char* type;
    };
    // Extensions match regardless of case, and only the last path segment's extension counts
    // ("/dir.js/file" has none). A signature is tried only when the extension is unknown: "/a.bin"
    // starting with "wOFF" is a font, but "<html>" content is not sniffed as a page.
    const Case cases[] = {
        { "/a.HTML", "", "text/html" },
        { "/a.mjs", "", "text/javascript" },
        { "/a.less", "", "text/css" },
        { "/a.styl", "", "text/css" },
        { "/a.jsonld", "", "application/ld+json" },
        { "/a.svg", "", "image/svg+xml" },
        { "/a.csv", "", "text/csv" },
        { "/a.txt", "", "text/plain" },
        { "/f.woff", "wOFF\x00\x01", "application/font-woff" },
        { "/f.woff2", "wOF2\x00\x01", "application/font-woff" },
        { "/i.png", "\x89PNG\r\n\x1a\nrest", "image/png" },
        { "/i.gif", "GIF89a...", "image/gif" },
        { "/i.unknown", "plain words", "application/octet-stream" },
        { "/no-extension", "<html>", "application/octet-stream" },
        { "/a.bin", "wOFF", "application/font-woff" },
        { "/dir.js/file", "", "application/octet-stream" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(content_type_for(entry.path, entry.content), entry.type);
    }
}

TEST(PageCheck, InlineScriptsAreFoundWithTheirLine)
{
    struct Case {
        const char* html;
        std::optional<std::size_t> line;
    };
    // The line is 1-based and belongs to the first inline script or on-handler attribute. A script
    // with src, quoted or not, is external, but data-src is not. Comments, attribute values and
    // the body of a src script are not scanned, a ">" inside a quoted value does not end the tag,
    // and names like "online-widget" are not handlers.
    const Case cases[] = {
        { "<html><head><script type=\"module\" src=\"/a.js\"></script></head></html>", std::nullopt },
        { "<script src=/a.js></script>", std::nullopt },
        { "<html>\n<script>alert(1)</script>", 2 },
        { "<html>\n\n<SCRIPT type=\"module\">x</SCRIPT>", 3 },
        { "<script data-src=\"/a.js\">x</script>", 1 },
        { "<script src=\"/a.js\"></script>\n<script>1</script>", 2 },
        { "<body>\n<img src=x onerror=\"alert(1)\">", 2 },
        { "<button ONCLICK='go()'>", 1 },
        { "<!-- <script>commented</script> -->\n<div title=\"<script>\"></div>", std::nullopt },
        { "<script src=\"/a.js\">if (a < b) { x = '<div onclick=1>'; }</script>", std::nullopt },
        { "<div title='a > b' onload=\"x\">", 1 },
        { "<p>a < b and <online-widget></online-widget></p>", std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.html);
        EXPECT_EQ(find_inline_script(entry.html), entry.line);
    }
}

// Quotes each path in single quotes for the shell and sends the tool's stderr to "<output>.err".
// It returns the tool's exit code, or -1 when the tool did not exit normally.
int run_tool(const fs::path& folder, const fs::path& output)
{
    const std::string command = std::string("'") + EMBED_FILES_TOOL + "' '" + folder.string() + "' '" + output.string() + "' table 2>'" + output.string() + ".err'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbedFilesTool, BuildFailsForAnInlineScriptOrAMissingPage)
{
    TempDir dir;
    write_text(dir / "good" / "index.html", "<script type=module src=/a.js></script>");
    write_text(dir / "good" / "a.js", "1");
    EXPECT_EQ(run_tool(dir / "good", dir / "good.cpp"), 0);
    // A successful build embeds the digest of a.js's content "1" in the generated source.
    EXPECT_NE(read_text(dir / "good.cpp").find(sha256_source("1")), std::string::npos);

    write_text(dir / "inline" / "index.html", "<html>\n<script>boot()</script>");
    EXPECT_EQ(run_tool(dir / "inline", dir / "inline.cpp"), 1);
    EXPECT_NE(read_text(dir / "inline.cpp.err").find("index.html holds an inline script at line 2"), std::string::npos);
    // A refused build leaves no output file, so a stale or partial table cannot be picked up.
    EXPECT_FALSE(fs::exists(dir / "inline.cpp"));

    write_text(dir / "empty" / "other.html", "<p></p>");
    EXPECT_EQ(run_tool(dir / "empty", dir / "empty.cpp"), 1);
    EXPECT_NE(read_text(dir / "empty.cpp.err").find("has no index.html"), std::string::npos);
}

}  // namespace
}  // namespace skyloft::embedded
