#include "manage/stamp.h"

#include <algorithm>
#include <cstdio>

namespace skyloft::manage {

namespace {

void hash_file(const std::filesystem::path& file, SipHasher13& hasher, platform::FileSystem& fs)
{
    auto metadata = fs.status(file);
    if (!metadata) {
        hasher.write_u64(0);
        return;
    }
    hasher.write_u64(1);
    hasher.write_u64(metadata->size);
    // The time is a 128-bit count of milliseconds: low half first, high half zero.
    hasher.write_u64(static_cast<std::uint64_t>(std::max<std::int64_t>(metadata->modified_ms, 0)));
    hasher.write_u64(0);
}

}  // namespace

void hash_listing(const std::filesystem::path& folder, SipHasher13& hasher, platform::FileSystem& fs)
{
    auto entries = fs.list_folder_entries(folder);
    if (!entries)
        return;
    std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // The entry count ends the stream's ambiguity between folders: without it, moving the last
    // Community entry into an empty disabled folder (switching it off) gives the same bytes.
    hasher.write_u64(entries->size());
    for (const platform::FolderEntry& entry : *entries) {
        hasher.write_u64(entry.name.size());
        hasher.write(entry.name);
        std::filesystem::path path = folder / entry.name;
        std::optional<platform::EntryType> type = entry.type;
        if (!type) {
            if (auto own = fs.link_status(path))
                type = own->type;
        }
        hasher.write_u8(type == platform::EntryType::Directory ? 1 : 0);
        // A plain file has nothing inside; asking would only cost two failing calls.
        if (type == platform::EntryType::File) {
            hasher.write_u64(0);
            hasher.write_u64(0);
            continue;
        }
        hash_file(path / "manifest.json", hasher, fs);
        hash_file(path / "layout.json", hasher, fs);
    }
}

std::string compute_folders_stamp(const layout::Folders& folders, platform::FileSystem& fs)
{
    SipHasher13 hasher(0, 0);
    hash_listing(folders.community, hasher, fs);
    if (auto disabled = layout::disabled_folder(folders, fs))
        hash_listing(*disabled, hasher, fs);
    if (folders.library)
        hash_listing(*folders.library, hasher, fs);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hasher.finish()));
    return text;
}

}  // namespace skyloft::manage
