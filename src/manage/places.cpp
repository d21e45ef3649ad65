#include "manage/places.h"

#include "layout/recovery.h"

namespace skyloft::manage {

std::filesystem::path entry_path(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    return folder / layout::find_entry_name(folder, name, fs).value_or(std::string(name));
}

std::string_view in_use_ending(const Error& cause)
{
    if (layout::is_own_link_refusal(cause))
        return ".";
    return ". Is the simulator or a file manager window using it?";
}

Result<Places> places_of(const layout::Folders& folders, const std::filesystem::path& disabled, std::string_view name,
    platform::FileSystem& fs)
{
    // One spelling for all three places, so that a switch or move keeps the folder's name as it
    // is, and a folder whose name differs only in case is never taken for this one; a name the
    // scan could only show with U+FFFD is the raw name of the folder it listed.
    auto spelling = TRY(layout::addon_name_as_listed(folders, name, fs));
    Places places { folders.community / spelling, disabled / spelling, std::nullopt };
    if (folders.library)
        places.stored = *folders.library / spelling;
    return places;
}

Result<HeldAddon> start_change(const layout::Folders& folders, std::string_view name, const ChangeStart& rules,
    platform::FileSystem& fs)
{
    if (!layout::valid_folder_name(name))
        return std::unexpected(Error::invalid("invalid folder name " + quoted(name)));
    if (rules.storage == ChangeStart::Storage::Required && !folders.library)
        return std::unexpected(Error::missing("No storage folder is set."));
    auto held = layout::begin_change(folders, { std::string(name) }, fs);
    if (!held)
        return std::unexpected(rules.explain(name, held.error()));
    auto disabled = layout::disabled_folder(folders, fs);
    if (!disabled) {
        if (rules.disabled_folder == ChangeStart::DisabledFolder::Explained)
            return std::unexpected(rules.explain(name, disabled.error()));
        return std::unexpected(disabled.error());
    }
    Places places = TRY(places_of(folders, *disabled, name, fs));
    return HeldAddon { std::move(*held), std::move(places) };
}

bool storage_copy_present(const Places& places, platform::FileSystem& fs)
{
    return places.stored && layout::is_directory(*places.stored, fs);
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
