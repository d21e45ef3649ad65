#pragma once

// Where updates come from, and putting a verified update in place of the installed program.
// Independent of the transport: the caller downloads the manifest and the file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "main/update/manifest.h"
#include "main/update/signature.h"

namespace skyloft::update {

struct UpdateSource {
    std::string endpoint;         // the manifest's address
    AddressRule rule = AddressRule::HttpsOnly;
    std::string public_key_text;  // empty when the build has none and no override is set
};

// The built-in endpoint and key, each replaced by its development override when set:
// SKYLOFT_UPDATE_ENDPOINT (an https address, or http on this machine, which then allows http
// downloads from this machine too) and SKYLOFT_UPDATE_PUBKEY (any form parse_public_key
// takes). Every override in effect is logged at WARN. An endpoint override that is neither is
// ignored with a WARN line. Builds without development overrides take neither.
[[nodiscard]] UpdateSource resolve_update_source();

// The source's key. Errors: "This build has no key to check updates with." when empty,
// else those of parse_public_key.
[[nodiscard]] std::expected<PublicKey, UpdateError> load_update_key(const UpdateSource& source);

// Unpacks the downloaded file into the (absent) folder `into`; a failure is a lower-case
// fragment.
using Unpacker = std::function<std::expected<void, std::string>(const std::filesystem::path& download, const std::filesystem::path& into)>;

struct InstallRequest {
    std::filesystem::path download;          // the downloaded update file
    std::string signature;                   // the manifest's signature file text
    PublicKey key;
    std::filesystem::path installed_folder;  // the program's folder, replaced whole
    std::string program_file;                // the file the new folder must hold, e.g. "skyloft-manager"
};

// Verifies the download (see verify_file_signature), unpacks it beside the installed folder
// into ".{folder name}.update", checks that it holds the program file, and exchanges it with
// the installed folder in one step; the old version is then removed.
// Errors, each leaving the installed folder exactly as it was: the signature errors;
// "The update could not be unpacked: {detail}"; "The update does not hold the program.";
// "The update could not be installed in {folder}: {system text}". A leftover staging folder
// of an earlier attempt is replaced. Blocking; call on a worker thread.
[[nodiscard]] std::expected<void, UpdateError> install_update(const InstallRequest& request, const Unpacker& unpack);

}  // namespace skyloft::update
