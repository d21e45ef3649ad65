/*
 * Checks detached Ed25519 signatures, given as text, against a public key using libsodium.
 * parse_public_key accepts a bare key line, a key file with a comment line, or a base64 form of a
 * whole key file. Each of these decodes to a 2-byte tag, an 8-byte key id and a 32-byte key.
 * verify_signature checks the signature over the content, or over its BLAKE2b hash, and then a
 * second signature over the first one plus the trusted comment, which ties the comment to the
 * file. verify_file_signature reads the file whole, with a size cap, and delegates.
 */
#include "main/update/signature.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "common/text.h"
#include "platform/files.h"

namespace skyloft::update {

namespace {

// The largest update archive that is read for its signature; the program's is a few MiB.
constexpr std::uint64_t SIGNED_FILE_MAX_BYTES = 1024ull * 1024 * 1024;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

Error bad_key() { return Error::invalid("The update key is not valid."); }
Error bad_signature() { return Error::invalid("The update's signature is not valid."); }

bool sodium_ready()
{
    // The function-local static is initialised once, in a thread-safe way. A failure is
    // remembered, so every later key or signature is reported as not valid.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    // Empty text is refused here instead of being decoded to zero bytes.
    if (text.empty())
        return std::nullopt;
    // Decoded base64 is never longer than its text, so a buffer of the text's size is enough.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // "\r\n" line endings are accepted.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        // A trailing newline adds no empty last line, while "a\n\nb" gives "a", "" and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::optional<PublicKey> key_from_line(std::string_view line)
{
    auto bytes = decode_base64(text::trim_white_space(line));
    // 42 is 2 tag bytes, 8 id bytes and 32 key bytes, matching the copy offsets below.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<PublicKey> key_from_file_text(std::string_view text)
{
    auto lines = lines_of(text);
    // The key is on the second line, and any further lines are ignored.
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return std::nullopt;
    return key_from_line(lines[1]);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text)
{
    if (!sodium_ready())
        return std::unexpected(bad_key());
    text = text::trim_white_space(text);
    // A key file is tried first, then a bare key line, and last a base64 form of a whole key file.
    if (text.starts_with(UNTRUSTED_PREFIX)) {
        if (auto key = key_from_file_text(text))
            return *key;
        return std::unexpected(bad_key());
    }
    if (auto key = key_from_line(text))
        return *key;
    if (auto decoded = decode_base64(text)) {
        std::string_view file(reinterpret_cast<const char*>(decoded->data()), decoded->size());
        if (auto key = key_from_file_text(file))
            return *key;
    }
    return std::unexpected(bad_key());
}

Result<> verify_signature(std::string_view content, std::string_view signature_file, const PublicKey& key)
{
    if (!sodium_ready())
        return std::unexpected(bad_signature());
    auto lines = lines_of(signature_file);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected(bad_signature());
    auto signature = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 is 2 tag bytes, 8 key-id bytes and the 64-byte signature.
    if (!signature || signature->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(bad_signature());
    const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
    const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
    if (!prehashed && !legacy)
        return std::unexpected(bad_signature());
    // A key-id mismatch is reported on its own, before any cryptographic check.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected(Error::invalid("The update was not signed with the expected key."));

    const std::uint8_t* file_signature = signature->data() + 10;
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
    const std::uint8_t* message = reinterpret_cast<const std::uint8_t*>(content.data());
    std::size_t message_size = content.size();
    if (prehashed) {
        // The digest fills the whole 64-byte array, and that digest is what gets verified.
        crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
        message = digest.data();
        message_size = digest.size();
    }
    if (crypto_sign_verify_detached(file_signature, message, message_size, key.key.data()) != 0)
        return std::unexpected(Error::invalid("The update's signature does not match the download."));

    // The trusted comment is signed together with the file's signature.
    std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The global signature covers the 64 file-signature bytes followed by the comment text after
    // its prefix, with any '\r' already removed.
    std::vector<std::uint8_t> signed_comment(file_signature, file_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected(bad_signature());
    return {};
}

Result<> verify_file_signature(const std::filesystem::path& file, std::string_view signature_file, const PublicKey& key)
{
    // The whole file is held in memory, and a file larger than SIGNED_FILE_MAX_BYTES fails as a
    // read error.
    auto content = platform::read_regular_file(file, SIGNED_FILE_MAX_BYTES);
    if (!content)
        return std::unexpected(Error::system(content.error().code, "The update could not be read: " + content.error().text()));
    return verify_signature(*content, signature_file, key);
}

}  // namespace skyloft::update
