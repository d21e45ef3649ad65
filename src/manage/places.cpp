#include "manage/places.h"

namespace skyloft::manage {

std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    std::filesystem::path exact = folder / std::string(name);
    if (fs.link_status(exact))
        return exact;
    if (auto found = layout::find_entry_name(folder, name, fs))
        return folder / *found;
    return exact;
}

Places places_of(const layout::Folders& folders, const std::filesystem::path& disabled, std::string_view name, platform::FileSystem& fs)
{
    Places places { entry_path(folders.community, name, fs), entry_path(disabled, name, fs), std::nullopt };
    if (folders.library)
        places.stored = entry_path(*folders.library, name, fs);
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
