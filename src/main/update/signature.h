#pragma once

// Checks of the program's update downloads against an Ed25519 public key, in the signature
// and key formats of the minisign tool.
//
// Key: the key line ("RW..." Base64 of "Ed", an 8-byte key id and the 32-byte key), the
// two-line key file holding it, or the Base64 form of that file. Signature: the four-line
// signature file (untrusted comment, signature line, trusted comment, global signature).
// Both the prehashed form (BLAKE2b-512 of the file, "ED") and the legacy form ("Ed") are
// accepted; the trusted comment must carry a valid global signature as well.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skyloft::update {

// Failures carry the user-facing sentence; a file's failure is System with its errno.

struct PublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

// Errors: "The update key is not valid." for anything that is not one of the three forms.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view text);

// Verifies `content` against the signature file text.
// Errors: "The update's signature is not valid." (malformed, or the trusted comment's
// signature fails), "The update was not signed with the expected key." (another key id),
// "The update's signature does not match the download." (the content was changed or cut).
[[nodiscard]] Result<> verify_signature(std::string_view content, std::string_view signature_file, const PublicKey& key);

// The same for a file, read whole. Errors as above, plus "The update could not be read: {system
// text}" when the file cannot be read.
[[nodiscard]] Result<> verify_file_signature(const std::filesystem::path& file, std::string_view signature_file, const PublicKey& key);

}  // namespace skyloft::update
