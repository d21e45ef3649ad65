#include "main/settings/settings_store.h"

#include "common/json.h"
#include "common/text.h"
#include "platform/file_lock.h"
#include "platform/file_steps.h"
#include "platform/files.h"

namespace skyloft {

namespace {

std::optional<std::string> read_valid(const std::filesystem::path& path)
{
    auto content = platform::read_regular_file(path, SETTINGS_MAX_BYTES);
    if (!content || !is_valid_settings_document(*content))
        return std::nullopt;
    return std::move(*content);
}

Error storage_error(const std::filesystem::path& folder, const platform::OsError& error)
{
    return Error::system(error.code, "The settings could not be stored in " + folder.string() + ": " + error.text());
}

}  // namespace

bool is_valid_settings_document(std::string_view text)
{
    if (!text::is_valid_utf8(text))
        return false;
    // The front end writes with JSON.stringify, which never repeats a key; a document edited
    // by hand with a repeated key is read the way the page's own JSON.parse would read it.
    json::ParseOptions options;
    options.duplicate_keys = json::DuplicateKeys::LastWins;
    options.byte_order_mark = json::ByteOrderMark::Refuse;
    auto value = json::parse(text, options);
    return value && value->is_object();
}

std::optional<std::string> read_state_file(const std::filesystem::path& data_folder)
{
    if (auto current = read_valid(data_folder / STATE_FILE))
        return current;
    return read_valid(data_folder / STATE_BACKUP_FILE);
}

Result<> write_state_file(const std::filesystem::path& data_folder, std::string_view text)
{
    if (text.size() > SETTINGS_MAX_BYTES)
        return std::unexpected(Error::invalid("The settings are too large to store."));
    if (!is_valid_settings_document(text))
        return std::unexpected(Error::invalid("The settings are not valid."));

    if (auto created = platform::create_folders(data_folder); !created)
        return std::unexpected(storage_error(data_folder, created.error()));
    // Writers in several threads or processes (the program, skyloft-invoke) take turns, and each
    // writes a temporary file of its own, so none renames another's half-written file.
    auto lock = platform::FileLock::acquire(data_folder / STATE_LOCK_FILE, platform::LockWait::Wait);
    if (!lock)
        return std::unexpected(storage_error(data_folder, lock.error()));
    const auto temporary = platform::unique_temporary_path(data_folder / STATE_FILE);
    if (auto written = platform::write_file_synced(temporary, text); !written) {
        (void)platform::remove_tree(temporary);
        return std::unexpected(storage_error(data_folder, written.error()));
    }

    // The backup is refreshed only from a valid current document, so a damaged "state.json"
    // never overwrites the last good copy.
    if (auto current = read_valid(data_folder / STATE_FILE))
        (void)platform::write_file_replacing(data_folder / STATE_BACKUP_FILE, *current);

    if (auto renamed = platform::rename_replacing(temporary, data_folder / STATE_FILE); !renamed) {
        (void)platform::remove_tree(temporary);
        return std::unexpected(storage_error(data_folder, renamed.error()));
    }
    return {};
}

}  // namespace skyloft
