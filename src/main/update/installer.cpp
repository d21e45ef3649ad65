#include "main/update/installer.h"

#include <cstdlib>

#include "common/dev_overrides.h"
#include "main/config/config.h"
#include "main/log/log.h"
#include "platform/folder_swap.h"

namespace skyloft::update {

namespace {

std::filesystem::path staging_folder(const std::filesystem::path& installed)
{
    return installed.parent_path() / ("." + installed.filename().string() + ".update");
}

UpdateError install_error(const std::filesystem::path& folder, const platform::OsError& error)
{
    return UpdateError { "The update could not be installed in " + folder.string() + ": " + error.text(), error.code };
}

}  // namespace

UpdateSource resolve_update_source()
{
    UpdateSource source { std::string(config::UPDATE_ENDPOINT), AddressRule::HttpsOnly, std::string(config::built_in_update_public_key()) };
    if (auto override_endpoint = development_override("SKYLOFT_UPDATE_ENDPOINT")) {
        const std::string& endpoint = *override_endpoint;
        if (is_allowed_update_address(endpoint, AddressRule::HttpsOnly)) {
            source.endpoint = endpoint;
            write_log(LogLevel::Warn, std::string("development override: SKYLOFT_UPDATE_ENDPOINT is ") + endpoint);
        } else if (is_allowed_update_address(endpoint, AddressRule::AllowLoopbackHttp)) {
            source.endpoint = endpoint;
            source.rule = AddressRule::AllowLoopbackHttp;
            write_log(LogLevel::Warn, std::string("development override: SKYLOFT_UPDATE_ENDPOINT is ") + endpoint);
        } else {
            write_log(LogLevel::Warn, std::string("development override ignored: SKYLOFT_UPDATE_ENDPOINT is neither https nor on this machine: ") + endpoint);
        }
    }
    if (auto key = development_override("SKYLOFT_UPDATE_PUBKEY")) {
        source.public_key_text = *key;
        write_log(LogLevel::Warn, "development override: SKYLOFT_UPDATE_PUBKEY replaces the built-in update key");
    }
    return source;
}

std::expected<PublicKey, UpdateError> load_update_key(const UpdateSource& source)
{
    if (source.public_key_text.empty())
        return std::unexpected(UpdateError { "This build has no key to check updates with.", 0 });
    return parse_public_key(source.public_key_text);
}

std::expected<void, UpdateError> install_update(const InstallRequest& request, const Unpacker& unpack)
{
    if (auto verified = verify_file_signature(request.download, request.signature, request.key); !verified)
        return verified;

    const auto staged = staging_folder(request.installed_folder);
    std::error_code ec;
    std::filesystem::remove_all(staged, ec);
    if (ec)
        return std::unexpected(install_error(staged, platform::OsError { ec.value() }));
    if (auto unpacked = unpack(request.download, staged); !unpacked) {
        std::filesystem::remove_all(staged, ec);
        return std::unexpected(UpdateError { "The update could not be unpacked: " + unpacked.error(), 0 });
    }
    if (!std::filesystem::is_regular_file(staged / request.program_file, ec)) {
        std::filesystem::remove_all(staged, ec);
        return std::unexpected(UpdateError { "The update does not hold the program.", 0 });
    }
    if (auto exchanged = platform::exchange_folders(request.installed_folder, staged); !exchanged) {
        std::filesystem::remove_all(staged, ec);
        return std::unexpected(install_error(request.installed_folder, exchanged.error()));
    }
    // The staging folder now holds the old version; a failure to remove it only costs space,
    // and the next update replaces it.
    std::filesystem::remove_all(staged, ec);
    return {};
}

}  // namespace skyloft::update
