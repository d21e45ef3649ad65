#include "manage/places.h"

namespace skyloft::manage {

namespace {

std::optional<std::string> existing_name(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    if (fs.link_status(folder / std::string(name)))
        return std::string(name);
    return layout::find_entry_name(folder, name, fs);
}

}  // namespace

std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    return folder / existing_name(folder, name, fs).value_or(std::string(name));
}

Places places_of(const layout::Folders& folders, const std::filesystem::path& disabled, std::string_view name, platform::FileSystem& fs)
{
    auto live = existing_name(folders.community, name, fs);
    auto parked = existing_name(disabled, name, fs);
    std::optional<std::string> stored;
    if (folders.library)
        stored = existing_name(*folders.library, name, fs);
    // A place the add-on is not in yet gets the spelling it has on disk elsewhere, so that a
    // switch or move keeps the folder's name as it is.
    std::string spelling = live ? *live : parked ? *parked : stored ? *stored : std::string(name);
    Places places { folders.community / live.value_or(spelling), disabled / parked.value_or(spelling), std::nullopt };
    if (folders.library)
        places.stored = *folders.library / stored.value_or(spelling);
    return places;
}

bool storage_copy_present(const Places& places, platform::FileSystem& fs)
{
    return places.stored && layout::is_directory(*places.stored, fs);
}

bool is_real_directory(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto metadata = fs.link_status(path);
    return metadata && metadata->type == platform::EntryType::Directory;
}

bool link_names(const std::filesystem::path& link, const std::filesystem::path& target, platform::FileSystem& fs)
{
    auto stored = fs.read_link(link);
    if (!stored)
        return false;
    // Links are made with absolute targets; compare the plain forms so "a/./b" or a trailing
    // separator on either side still matches.
    auto plain = [](const std::filesystem::path& path) { return layout::without_trailing_separator(path.lexically_normal()); };
    return plain(*stored) == plain(target);
}

}  // namespace skyloft::manage
