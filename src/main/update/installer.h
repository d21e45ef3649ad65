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
[[nodiscard]] Result<PublicKey> load_update_key(const UpdateSource& source);

// Fills the staging folder `into`, which exists and holds a marker of its own; the filled
// content brings its own marker. A failure is a user-facing sentence.
using Filler = std::function<Result<>(const std::filesystem::path& into)>;

// Puts a new program folder in place of `target`, which is absent or a program folder:
//  1. leftovers of an earlier run, "{parent}/.{name}.update" and "{target}.old", are removed
//     when they carry the marker; one without it stops here and is left alone;
//  2. the staging folder ".{name}.update" is made beside `target` with a marker of its own
//     (so that what a crash leaves is recognised next time) and filled;
//  3. it must then hold `program_file` and the marker of the filled content;
//  4. every file and folder in it is flushed to disk, so that a power loss after the exchange
//     cannot leave a program folder with empty files;
//  5. it is exchanged with `target` in one step (renamed into place when `target` is absent)
//     and the old version is removed.
// Errors, each leaving `target` as it was ("{lead}" is the caller's sentence start, such as
// "The update could not be installed"): "{lead}: {path} is in the way and was not made by
// Skyloft Manager. Move it away and try again."; "{lead}: {target} is not a Skyloft Manager
// program folder."; the filler's errors; "The update does not hold the program."; "{lead} in
// {folder}: {system text}". The staging folder is removed after a failure. Blocking.
[[nodiscard]] Result<> put_program_folder(const std::filesystem::path& target, std::string_view program_file,
    std::string_view lead, const Filler& fill);

// Unpacks the downloaded file into the existing folder `into`; a failure is a lower-case
// fragment.
using Unpacker = std::function<Result<>(const std::filesystem::path& download, const std::filesystem::path& into)>;

struct InstallRequest {
    std::filesystem::path download;            // the downloaded update file
    std::string signature;                     // the manifest's signature file text
    PublicKey key;
    std::filesystem::path installed_folder;    // the program's folder, replaced whole
    std::string program_file;                  // the file the new folder must hold, e.g. "skyloft-manager"
    std::filesystem::path running_executable;  // must be installed_folder / program_file
};

// Verifies the download (see verify_file_signature), checks that the installed folder may be
// replaced (see replace_refusal), and puts the unpacked update in its place (see
// put_program_folder, lead "The update could not be installed").
// Errors, each leaving the installed folder exactly as it was: the signature errors;
// NOT_INSTALLED_TEXT; "The update could not be unpacked: {detail}"; those of
// put_program_folder. Blocking; call on a worker thread.
[[nodiscard]] Result<> install_update(const InstallRequest& request, const Unpacker& unpack);

}  // namespace skyloft::update
