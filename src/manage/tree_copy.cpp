#include "manage/tree_copy.h"

namespace skyloft::manage {

using layout::FsError;

std::expected<void, FsError> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t& done,
    const std::function<void(std::uint64_t done)>& report, platform::FileSystem& fs)
{
    if (auto created = fs.create_folders(to); !created)
        return std::unexpected(FsError::from(created.error()));
    auto entries = fs.list_folder_entries(from);
    if (!entries)
        return std::unexpected(FsError::from(entries.error()));
    for (const platform::FolderEntry& entry : *entries) {
        std::filesystem::path source = from / entry.name;
        std::filesystem::path target = to / entry.name;
        auto type = layout::entry_type(source, entry, fs);
        if (!type)
            return std::unexpected(type.error());
        if (*type == platform::EntryType::Directory) {
            if (auto copied = copy_tree(source, target, done, report, fs); !copied)
                return copied;
            continue;
        }
        auto copied = fs.copy_entry(source, target);
        if (!copied)
            return std::unexpected(FsError::from(copied.error()));
        done += *copied;
        report(done);
    }
    // Last, so that filling the folder does not change its time again.
    if (auto kept = fs.copy_attributes(from, to); !kept)
        return std::unexpected(FsError::from(kept.error()));
    return {};
}

}  // namespace skyloft::manage
