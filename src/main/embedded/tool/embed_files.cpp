// Build step: turns a folder of front-end files into a C++ source with the table of
// Brotli-compressed files, their content types and the policy hashes of the scripts.
// Usage: embed_files <folder> <output.cpp> <function name>; the source defines
// skyloft::embedded::{function name}() returning the table. Fails (exit 1, message on standard error) when
// the folder has no index.html, a page holds an inline script, or a file cannot be read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

#include "common/hex.h"
#include "main/embedded/embedded_files.h"
#include "main/embedded/page_check.h"

namespace {

namespace fs = std::filesystem;

struct Source {
    std::string path;  // "/assets/x.js"
    std::string content;
    std::string compressed;
    std::string content_type;
};

bool read_whole(const fs::path& file, std::string& content)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return !in.bad();
}

std::string compress(const std::string& content)
{
    std::string output(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
            reinterpret_cast<const std::uint8_t*>(content.data()), &size, reinterpret_cast<std::uint8_t*>(output.data())))
        return {};
    output.resize(size);
    return output;
}

std::string sha256_source(const std::string& content)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

std::string extension_of(const std::string& path)
{
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// A C++ string literal with every byte escaped, in lines of 32 bytes.
void write_bytes(std::ostream& out, const std::string& bytes)
{
    if (bytes.empty()) {
        out << "\"\"";
        return;
    }
    for (std::size_t start = 0; start < bytes.size(); start += 32) {
        out << (start ? "\"\n    \"" : "\"");
        std::size_t count = std::min<std::size_t>(32, bytes.size() - start);
        std::string digits = skyloft::hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()) + start, count));
        for (std::size_t i = 0; i < digits.size(); i += 2)
            out << "\\x" << digits[i] << digits[i + 1];
    }
    out << '"';
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

int fail(const std::string& message)
{
    std::cerr << "embed_files: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return fail("usage: embed_files <folder> <output.cpp> <function name>");
    if (sodium_init() < 0)
        return fail("libsodium could not be initialised");
    const fs::path folder = argv[1];
    std::vector<Source> sources;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        Source source;
        source.path = "/" + fs::relative(it->path(), folder).generic_string();
        if (!read_whole(it->path(), source.content))
            return fail("cannot read " + it->path().string());
        sources.push_back(std::move(source));
    }
    if (ec)
        return fail("cannot list " + folder.string() + ": " + ec.message());
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.path < b.path; });
    if (std::none_of(sources.begin(), sources.end(), [](const Source& s) { return s.path == "/index.html"; }))
        return fail(folder.string() + " has no index.html");

    std::vector<std::string> script_hashes;
    std::vector<std::string> pages;
    for (auto& source : sources) {
        const std::string extension = extension_of(source.path);
        if (extension == "html") {
            if (auto line = skyloft::embedded::find_inline_script(source.content))
                return fail(source.path.substr(1) + " holds an inline script at line " + std::to_string(*line)
                    + "; the content security policy refuses it: move it to a script file");
            pages.push_back(source.path);
        }
        if (extension == "js" || extension == "mjs")
            script_hashes.push_back(sha256_source(source.content));
        source.content_type = std::string(skyloft::embedded::content_type_for(source.path, source.content));
        source.compressed = compress(source.content);
        if (source.compressed.empty() && !source.content.empty())
            return fail("cannot compress " + source.path);
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream out;
    out << "// Generated by embed_files from the front end's files. Do not edit.\n"
        << "#include \"main/embedded/embedded_files.h\"\n\nnamespace skyloft::embedded {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        out << "constexpr char FILE_" << i << "[] =\n    ";
        write_bytes(out, sources[i].compressed);
        out << ";\n\n";
    }
    out << "constexpr EmbeddedFile FILES[] = {\n";
    for (std::size_t i = 0; i < sources.size(); ++i)
        out << "    { " << quoted(sources[i].path) << ", " << quoted(sources[i].content_type) << ", { FILE_" << i << ", "
            << sources[i].compressed.size() << " }, " << sources[i].content.size() << " },\n";
    out << "};\n\nconstexpr PolicyHash SCRIPT_HASHES[] = {\n";
    for (const auto& hash : script_hashes)
        out << "    { HashKind::Script, " << quoted(hash) << " },\n";
    if (script_hashes.empty())
        out << "    { HashKind::Script, \"\" },\n";
    out << "};\n\nconstexpr PageHashes PAGES[] = {\n";
    for (const auto& page : pages)
        out << "    { " << quoted(page) << ", {} },\n";
    out << "};\n\n}  // namespace\n\nEmbeddedFiles " << argv[3] << "();\n\nEmbeddedFiles " << argv[3] << "()\n{\n"
        << "    return EmbeddedFiles(FILES, std::span<const PolicyHash>(SCRIPT_HASHES, " << script_hashes.size() << "), PAGES);\n}\n\n"
        << "}  // namespace skyloft::embedded\n";

    const std::string text = out.str();
    std::string existing;
    if (read_whole(argv[2], existing) && existing == text)
        return 0;
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file)
        return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
