/*
 * Tests parse_public_key, verify_signature and verify_file_signature using key pairs and
 * signatures made by the sign helper from update_keys.h. A public key is accepted as a bare key
 * line, as the whole public key file, or as that file base64 encoded with surrounding whitespace,
 * and every malformed text gets one fixed error. Good signatures in both signing modes must
 * verify. Changed, truncated, empty, foreign-key and swapped cases each have an expected message,
 * as do malformed signatures, an altered trusted comment and a missing file.
 */
#include "main/update/signature.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/temp_dir.h"
#include "update_keys.h"

namespace skyloft::update {
namespace {

using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

std::string base64(std::string_view text)
{
    // ENCODED_LEN counts the terminating NUL that bin2base64 writes, so the string is shrunk by
    // one to drop it.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

TEST(UpdateSignature, PublicKeyIsReadInEachOfItsThreeForms)
{
    const KeyPair& pair = keys().good;
    const std::string file_text = read_text(pair.public_file);
    // The key line is the public key file's second line, taken as a fixed-length slice after the
    // first newline.
    const std::string key_line = file_text.substr(file_text.find('\n') + 1, 56);
    // Each form must yield the same key and key id as the bare line.
    const std::string forms[] = { key_line, file_text, base64(file_text), "  " + base64(file_text) + "\n" };
    auto reference = parse_public_key(key_line);
    ASSERT_TRUE(reference);
    for (const auto& form : forms) {
        SCOPED_TRACE(form);
        auto key = parse_public_key(form);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->key, reference->key);
        EXPECT_EQ(key->key_id, reference->key_id);
    }
    // Refused inputs are empty text, a bare prefix, non-base64 text, an encoded file with a short
    // key line, a truncated key line and a comment with no key.
    const std::string refused[] = { "", "RWQ", "not base64 !!", base64("untrusted comment: x\nRWQshort\n"), key_line.substr(0, 50),
        "untrusted comment: x\n" };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        auto key = parse_public_key(text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().text, "The update key is not valid.");
    }
}

TEST(UpdateSignature, GoodSignaturesOfBothFormsAreAccepted)
{
    const fs::path& folder = keys().folder.path();
    auto key = parse_public_key(read_text(keys().good.public_file));
    ASSERT_TRUE(key);
    // sign is called with no flag and with -l, giving the two signature forms the verifier must
    // accept.
    for (const char* mode : { "", "-l" }) {
        SCOPED_TRACE(mode);
        const auto file = folder / (std::string("accepted") + mode);
        write_text(file, std::string(100000, 'u') + "end");
        sign(keys().good, file, mode);
        EXPECT_TRUE(verify_file_signature(file, read_text(fs::path(file.string() + ".minisig")), *key));
    }
}

TEST(UpdateSignature, ChangedTruncatedOrForeignDownloadsAreRefused)
{
    const fs::path& folder = keys().folder.path();
    auto key = parse_public_key(read_text(keys().good.public_file));
    ASSERT_TRUE(key);
    const std::string content = std::string(50000, 'p') + "program";

    struct Case {
        const char* name;
        std::string (*change)(std::string content, std::string signature);
        const char* error;
    };
    // Every content change gets the same mismatch error; the lambdas ignore the signature
    // argument.
    const Case cases[] = {
        { "truncated download", [](std::string c, std::string) { return c.substr(0, c.size() - 10); }, "The update's signature does not match the download." },
        { "one byte changed", [](std::string c, std::string) { c[100] ^= 1; return c; }, "The update's signature does not match the download." },
        { "empty download", [](std::string, std::string) { return std::string(); }, "The update's signature does not match the download." },
    };
    write_text(folder / "download", content);
    sign(keys().good, folder / "download", "");
    const std::string signature = read_text(folder / "download.minisig");
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        write_text(folder / "changed", entry.change(content, signature));
        auto result = verify_file_signature(folder / "changed", signature, *key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, entry.error);
    }

    // Signed by another key.
    write_text(folder / "foreign", content);
    sign(keys().wrong, folder / "foreign", "");
    auto foreign = verify_file_signature(folder / "foreign", read_text(folder / "foreign.minisig"), *key);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text, "The update was not signed with the expected key.");

    // Another file's signature by the right key.
    write_text(folder / "other", "another file");
    sign(keys().good, folder / "other", "");
    // The right key but another file's signature gives a mismatch, not the key error.
    auto swapped = verify_file_signature(folder / "download", read_text(folder / "other.minisig"), *key);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().text, "The update's signature does not match the download.");
}

TEST(UpdateSignature, MalformedSignaturesAndAnAlteredTrustedCommentAreRefused)
{
    const fs::path& folder = keys().folder.path();
    auto key = parse_public_key(read_text(keys().good.public_file));
    ASSERT_TRUE(key);
    write_text(folder / "commented", "content");
    sign(keys().good, folder / "commented", "");
    const std::string good = read_text(folder / "commented.minisig");
    // Inserting just after the "trusted comment: " prefix alters the comment, which must then fail
    // verification.
    const auto line3 = good.find("trusted comment: ", good.find('\n') + 1);
    std::string altered_comment = good;
    altered_comment.insert(line3 + 17, "x");
    std::string bad_global = good;
    // Swaps a character five from the end, in the last line, between A and B, so the text stays
    // base64 but the signature changes.
    bad_global[bad_global.size() - 5] = bad_global[bad_global.size() - 5] == 'A' ? 'B' : 'A';

    ASSERT_TRUE(verify_signature("content", good, *key));
    const std::string refused[] = { "", "untrusted comment: only\n", altered_comment, bad_global,
        good.substr(0, good.rfind('\n', good.size() - 2)) };
    for (const auto& signature : refused) {
        SCOPED_TRACE(signature);
        auto result = verify_signature("content", signature, *key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "The update's signature is not valid.");
    }
    // A missing file is reported with ENOENT and a read error, not as a signature failure.
    auto missing = verify_file_signature(folder / "absent", good, *key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_TRUE(missing.error().text.starts_with("The update could not be read: "));
}

}  // namespace
}  // namespace skyloft::update
