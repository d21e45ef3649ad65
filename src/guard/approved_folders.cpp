#include "guard/approved_folders.h"

#include "layout/locks.h"

#include <cerrno>

#include "common/json.h"
#include "common/text.h"
#include "platform/files.h"

namespace skyloft::guard {

std::string normalize_folder_path(std::string_view folder)
{
    // Repeated until nothing changes: "/a /" must not become "/a " here and "/a" after the
    // stored text is read again at the next start, or a chosen folder loses its approval.
    std::string_view trimmed = folder;
    while (true) {
        std::string_view before = trimmed;
        trimmed = text::trim_white_space(trimmed);
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.remove_suffix(1);
        if (trimmed.size() == before.size())
            return std::string(trimmed);
    }
}

std::vector<std::string> normalize_folder_paths(const std::vector<std::string>& folders)
{
    std::vector<std::string> result;
    for (const std::string& folder : folders) {
        std::string normalised = normalize_folder_path(folder);
        if (!normalised.empty())
            result.push_back(std::move(normalised));
    }
    return result;
}

ApprovedFolders::ApprovedFolders(std::filesystem::path file, platform::FileSystem& fs)
    : m_file(std::move(file))
    , m_fs(fs)
{
}

std::vector<std::string> ApprovedFolders::chosen() const
{
    std::lock_guard lock(m_chosen_mutex);
    return { m_chosen.begin(), m_chosen.end() };
}

std::vector<std::string> ApprovedFolders::detected() const
{
    std::lock_guard lock(m_detected_mutex);
    return { m_detected.begin(), m_detected.end() };
}

void ApprovedFolders::add_chosen(std::string folder)
{
    std::lock_guard lock(m_chosen_mutex);
    m_chosen.insert(std::move(folder));
}

void ApprovedFolders::add_detected(std::string folder)
{
    std::lock_guard lock(m_detected_mutex);
    m_detected.insert(std::move(folder));
}

bool ApprovedFolders::is_chosen(const std::string& folder) const
{
    std::lock_guard lock(m_chosen_mutex);
    return m_chosen.contains(folder);
}

bool ApprovedFolders::is_detected(const std::string& folder) const
{
    std::lock_guard lock(m_detected_mutex);
    return m_detected.contains(folder);
}

namespace {

std::optional<std::vector<std::string>> read_folder_texts(std::string_view content)
{
    auto parsed = json::parse(content);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const json::Value& element : *parsed) {
        if (!element.is_string())
            return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

std::vector<std::string> migrated_folders(std::optional<std::string_view> settings)
{
    std::vector<std::string> folders;
    if (!settings)
        return folders;
    auto document = json::parse(*settings, json::ParseOptions { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 128 });
    if (!document)
        return folders;
    for (const char* key : { "communityPaths", "libraryPaths" }) {
        const json::Value* object = json::find(*document, key);
        if (!object || !object->is_object())
            continue;
        for (const auto& [name, value] : object->items()) {
            if (value.is_string())
                folders.push_back(value.get<std::string>());
        }
    }
    return normalize_folder_paths(folders);
}

}  // namespace

std::unique_ptr<ApprovedFolders> load_approved_folders(const std::filesystem::path& data_folder, std::optional<std::string_view> settings,
    platform::FileSystem& fs)
{
    auto approved = std::make_unique<ApprovedFolders>(data_folder / APPROVED_FOLDERS_FILE_NAME, fs);
    auto content = fs.read_file(approved->file(), APPROVED_FOLDERS_MAX_BYTES);
    if (content) {
        if (auto texts = read_folder_texts(*content)) {
            for (std::string& folder : normalize_folder_paths(*texts))
                approved->add_chosen(std::move(folder));
            return approved;
        }
    }
    if (fs.link_status(approved->file()))
        return approved;
    for (std::string& folder : migrated_folders(settings))
        approved->add_chosen(std::move(folder));
    if (settings)
        (void)save_approved_folders(*approved);
    return approved;
}

Result<> save_approved_folders(const ApprovedFolders& approved)
{
    const auto not_stored = [](Error error) { return std::unexpected(std::move(error).prefixed("The folder choice could not be stored: ")); };
    if (auto created = approved.fs().create_folders(approved.file().parent_path()); !created)
        return not_stored(created.error());
    // Written whole through a temporary file: a crash or full disk mid-write must not leave a
    // half file that would drop every chosen folder at the next start.
    // Read, merged and written under the file's lock, held across threads and processes: of two
    // saves at once (the program and skyloft-invoke, say) the later writes a set holding both
    // folders. Folders are only ever added, so the union loses nothing.
    auto lock = layout::lock_records(approved.file());
    if (!lock)
        return not_stored(lock.error());
    std::set<std::string> merged;
    auto content = approved.fs().read_file(approved.file(), APPROVED_FOLDERS_MAX_BYTES);
    if (content) {
        if (auto texts = read_folder_texts(*content)) {
            for (std::string& folder : normalize_folder_paths(*texts))
                merged.insert(std::move(folder));
        }
    } else if (content.error().code != ENOENT) {
        // A file that is there but cannot be read (too large, no regular file, no access) may
        // hold choices this run never saw: writing over it would lose them.
        return not_stored(content.error());
    }
    for (std::string& folder : approved.chosen())
        merged.insert(std::move(folder));
    json::Value list = std::vector<std::string>(merged.begin(), merged.end());
    if (auto written = approved.fs().write_file(approved.file(), json::to_pretty(list)); !written)
        return not_stored(written.error());
    return {};
}

Result<> check_approved(const ApprovedFolders& approved, std::string_view folder)
{
    std::string normalised = normalize_folder_path(folder);
    if (!normalised.empty() && (approved.is_chosen(normalised) || approved.is_detected(normalised)))
        return {};
    return std::unexpected(
        Error::refused(std::string(folder) + " is not a folder that was found on this PC or chosen in the settings. Choose it again under Settings."));
}

Result<> approve_chosen(ApprovedFolders& approved, std::string_view folder)
{
    std::string normalised = normalize_folder_path(folder);
    if (normalised.empty())
        return std::unexpected(Error::invalid("No folder was chosen."));
    approved.add_chosen(std::move(normalised));
    return save_approved_folders(approved);
}

void approve_detected(ApprovedFolders& approved, std::string_view folder)
{
    std::string normalised = normalize_folder_path(folder);
    if (!normalised.empty())
        approved.add_detected(std::move(normalised));
}

}  // namespace skyloft::guard
