/*
 * Resolves where updates come from and replaces the installed program folder with a verified
 * update. install_update checks the signature and whether the folder may be replaced, then passes
 * an unpacking filler to put_program_folder. put_program_folder clears marked leftovers, makes a
 * marked staging folder beside the target, fills and checks it, flushes it to disk and swaps it
 * with the target in one step. The marker file is what tells folders this code made from anything
 * else at those paths, and unmarked ones are never removed. The staging folder is removed at the
 * end, whether the exchange succeeded or not.
 */
#include "main/update/installer.h"

#include <cerrno>
#include <cstdlib>

#include "common/dev_overrides.h"
#include "log/log.h"
#include "main/config/config.h"
#include "main/update/program_folder.h"
#include "platform/files.h"
#include "platform/folder_swap.h"

namespace skyloft::update {

namespace {

// The version the staging folder's own marker names until the filled content replaces it.
constexpr std::string_view UNFILLED_VERSION = "(unfinished)";

std::filesystem::path staging_folder(const std::filesystem::path& target)
{
    // For the target /opt/skyloft this gives /opt/.skyloft.update, in the target's own parent
    // folder.
    return target.parent_path() / std::string(".").append(target.filename().string()).append(".update");
}

std::filesystem::path old_folder(const std::filesystem::path& target)
{
    std::filesystem::path old = target;
    // Appending with += extends the last name instead of adding a child: /opt/skyloft becomes
    // /opt/skyloft.old.
    old += ".old";
    return old;
}

Error place_error(std::string_view lead, const std::filesystem::path& folder, const platform::OsError& error)
{
    // Keeps the errno in the error while the text reads "{lead} in {folder}: {system text}".
    return Error::system(error.code, std::string(lead) + " in " + folder.string() + ": " + error.text());
}

// A leftover of an earlier run is ours only when it carries the marker; anything else at that
// path belongs to someone else and is never deleted.
Result<> clear_leftover(const std::filesystem::path& path, std::string_view lead)
{
    std::error_code ec;
    // A symlink is judged as itself, not followed; a lookup error other than absence does not
    // yield not_found, so it falls through to the marker check.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return {};
    if (!is_program_folder(path)) {
        write_log(LogLevel::Warn, "not removing " + path.string() + ": it has no " + std::string(PROGRAM_MARKER_FILE) + " file");
        return std::unexpected(Error::refused(std::string(lead) + ": " + path.string()
                + " is in the way and was not made by Skyloft Manager. Move it away and try again."));
    }
    // The error-code overload reports a partial removal through ec instead of throwing.
    std::filesystem::remove_all(path, ec);
    if (ec)
        return std::unexpected(place_error(lead, path, platform::OsError { ec.value() }));
    return {};
}

Result<> make_staging(const std::filesystem::path& staged, std::string_view lead)
{
    std::error_code ec;
    // create_directory returns false with no error code when the path already exists, so EEXIST is
    // reported in that case.
    if (!std::filesystem::create_directory(staged, ec))
        return std::unexpected(place_error(lead, staged, platform::OsError { ec ? ec.value() : EEXIST }));
    // The marker names UNFILLED_VERSION, so a crash leftover is recognised next run, while
    // fill_and_exchange refuses a fill that never replaced this marker.
    if (auto written = platform::write_file_replacing(staged / PROGRAM_MARKER_FILE, program_marker_text(UNFILLED_VERSION)); !written)
        return std::unexpected(place_error(lead, staged, written.error()));
    return {};
}

// Steps 2 to 5 of put_program_folder, once the staging folder is made; the caller removes it
// after a failure.
Result<> fill_and_exchange(const std::filesystem::path& target, const std::filesystem::path& staged,
    std::string_view program_file, std::string_view lead, const Filler& fill, bool target_exists)
{
    if (auto filled = fill(staged); !filled)
        return filled;
    std::error_code ec;
    const auto version = program_folder_version(staged);
    // The program file must be a regular file and the marker must name a version other than
    // UNFILLED_VERSION, which proves the filled content brought its own marker.
    if (!std::filesystem::is_regular_file(staged / program_file, ec) || !version || *version == UNFILLED_VERSION)
        return std::unexpected(Error::invalid("The update does not hold the program."));
    if (auto flushed = platform::flush_folder_tree(staged); !flushed)
        return std::unexpected(place_error(lead, staged, flushed.error()));
    // With no target a plain rename suffices, and the staging path is then gone, so the caller's
    // removal finds nothing.
    if (!target_exists) {
        if (auto moved = platform::rename_into_place(staged, target); !moved)
            return std::unexpected(place_error(lead, target, moved.error()));
        return {};
    }
    // After the exchange the staging path holds the old version, which the caller removes.
    if (auto exchanged = platform::exchange_folders(target, staged); !exchanged)
        return std::unexpected(place_error(lead, target, exchanged.error()));
    return {};
}

}  // namespace

UpdateSource resolve_update_source()
{
    UpdateSource source { std::string(config::UPDATE_ENDPOINT), AddressRule::HttpsOnly, std::string(config::built_in_update_public_key()) };
    if (auto override_endpoint = development_override("SKYLOFT_UPDATE_ENDPOINT")) {
        const std::string& endpoint = *override_endpoint;
        // HttpsOnly is tried first so an https override keeps the strict rule; only a loopback
        // http address switches the rule to AllowLoopbackHttp.
        if (is_allowed_update_address(endpoint, AddressRule::HttpsOnly)) {
            source.endpoint = endpoint;
            write_log(LogLevel::Warn, std::string("development override: SKYLOFT_UPDATE_ENDPOINT is ") + endpoint);
        } else if (is_allowed_update_address(endpoint, AddressRule::AllowLoopbackHttp)) {
            source.endpoint = endpoint;
            source.rule = AddressRule::AllowLoopbackHttp;
            write_log(LogLevel::Warn, std::string("development override: SKYLOFT_UPDATE_ENDPOINT is ") + endpoint);
        } else {
            // The built-in endpoint and rule stay in effect.
            write_log(LogLevel::Warn, std::string("development override ignored: SKYLOFT_UPDATE_ENDPOINT is neither https nor on this machine: ") + endpoint);
        }
    }
    if (auto key = development_override("SKYLOFT_UPDATE_PUBKEY")) {
        // The key text is not parsed here; load_update_key parses it when the key is needed.
        source.public_key_text = *key;
        write_log(LogLevel::Warn, "development override: SKYLOFT_UPDATE_PUBKEY replaces the built-in update key");
    }
    return source;
}

Result<PublicKey> load_update_key(const UpdateSource& source)
{
    // Checked before parsing so a build without a key gets its own message rather than a parse
    // error.
    if (source.public_key_text.empty())
        return std::unexpected(Error::missing("This build has no key to check updates with."));
    return parse_public_key(source.public_key_text);
}

Result<> put_program_folder(const std::filesystem::path& target, std::string_view program_file,
    std::string_view lead, const Filler& fill)
{
    std::error_code ec;
    // A symlink or an entry whose status cannot be read counts as existing, so it must pass the
    // marker check.
    const bool target_exists = std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
    if (target_exists && !is_program_folder(target))
        return std::unexpected(Error::refused(std::string(lead) + ": " + target.string() + " is not a Skyloft Manager program folder."));
    const auto staged = staging_folder(target);
    // Both leftovers must go before staging: a remaining staging folder would make
    // create_directory fail.
    for (const auto& leftover : { staged, old_folder(target) }) {
        if (auto cleared = clear_leftover(leftover, lead); !cleared)
            return cleared;
    }
    if (auto made = make_staging(staged, lead); !made)
        return made;
    // The result is held so the staging folder is removed on success and failure alike.
    auto placed = fill_and_exchange(target, staged, program_file, lead, fill, target_exists);
    // After a failure the staging folder holds only what this run made; after the exchange it
    // holds the old version, checked above to carry the marker. A failure to remove it only
    // costs space: it carries the marker, so the next run removes it.
    std::filesystem::remove_all(staged, ec);
    return placed;
}

Result<> install_update(const InstallRequest& request, const Unpacker& unpack)
{
    // The signature is checked before the installed folder is looked at or touched.
    if (auto verified = verify_file_signature(request.download, request.signature, request.key); !verified)
        return verified;
    if (auto refusal = replace_refusal(request.installed_folder, request.program_file, request.running_executable)) {
        // The detailed reason goes only to the log; the user sees NOT_INSTALLED_TEXT.
        write_log(LogLevel::Info, "update refused: " + *refusal);
        return std::unexpected(Error::refused(std::string(NOT_INSTALLED_TEXT)));
    }
    return put_program_folder(request.installed_folder, request.program_file, "The update could not be installed",
        [&](const std::filesystem::path& into) -> Result<> {
            // Unpack errors become "The update could not be unpacked: {detail}"; other filler
            // results pass unchanged.
            if (auto unpacked = unpack(request.download, into); !unpacked)
                return std::unexpected(std::move(unpacked.error()).prefixed("The update could not be unpacked: "));
            return {};
        });
}

}  // namespace skyloft::update
