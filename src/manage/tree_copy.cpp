/*
 * Copies a folder tree: creates the target, then goes through the source listing, recursing into
 * directories and copying every other entry. Each copied entry's byte count is added to a running
 * total shared by all levels, which is reported after every entry.
 */
#include "manage/tree_copy.h"

namespace skyloft::manage {

Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to, std::uint64_t& done,
    const std::function<void(std::uint64_t done)>& report, platform::FileSystem& fs)
{
    TRY(fs.create_folders(to));
    auto entries = TRY(fs.list_folder_entries(from));
    for (const platform::FolderEntry& entry : entries) {
        std::filesystem::path source = from / entry.name;
        std::filesystem::path target = to / entry.name;
        auto type = TRY(layout::entry_type(source, entry, fs));
        if (type == platform::EntryType::Directory) {
            TRY(copy_tree(source, target, done, report, fs));
            continue;
        }
        auto copied = TRY(fs.copy_entry(source, target));
        done += copied;
        report(done);
    }
    // Last, so that filling the folder does not change its time again.
    TRY(fs.copy_attributes(from, to));
    return {};
}

}  // namespace skyloft::manage
