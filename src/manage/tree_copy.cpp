#include "manage/tree_copy.h"

namespace skyloft::manage {

namespace {

using layout::FsError;

std::expected<platform::EntryType, FsError> type_of(const std::filesystem::path& path, const platform::FolderEntry& entry,
    platform::FileSystem& fs)
{
    if (entry.type)
        return *entry.type;
    auto metadata = fs.link_status(path);
    if (!metadata)
        return std::unexpected(FsError::from(metadata.error()));
    return metadata->type;
}

}  // namespace

std::expected<std::uint64_t, FsError> tree_size(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    auto entries = fs.list_folder_entries(folder);
    if (!entries)
        return std::unexpected(FsError::from(entries.error()));
    std::uint64_t total = 0;
    for (const platform::FolderEntry& entry : *entries) {
        std::filesystem::path path = folder / entry.name;
        auto type = type_of(path, entry, fs);
        if (!type)
            return std::unexpected(type.error());
        if (*type == platform::EntryType::Directory) {
            auto below = tree_size(path, fs);
            if (!below)
                return below;
            total += *below;
            continue;
        }
        auto metadata = fs.link_status(path);
        if (!metadata)
            return std::unexpected(FsError::from(metadata.error()));
        total += metadata->size;
    }
    return total;
}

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
        auto type = type_of(source, entry, fs);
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
