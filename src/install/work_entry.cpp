/*
 * Handles a job's entry path of the form work/sub/name. It checks that work and work/sub are real
 * folders rather than links, then removes, recreates or opens the named entry through calls that
 * take a base folder and a path below it. Each operation runs the check first, and parts_of splits
 * the path the same way each time, so check and action agree on the folders meant.
 */
#include "install/internal/work_entry.h"

#include "layout/folders.h"

namespace skyloft::install::internal {

namespace {

namespace fs = std::filesystem;

// {work}/{sub}/{name}, as the job builds its paths.
struct Parts {
    fs::path work;
    std::string sub;
    std::string name;
};

Parts parts_of(const fs::path& entry)
{
    const fs::path plain = layout::without_trailing_separator(entry);
    const fs::path below = plain.parent_path();
    // For "W/tmp/job/" the trailing separator is dropped first, so the filename is not empty,
    // giving work "W", sub "tmp" and name "job".
    return Parts { below.parent_path(), below.filename().string(), plain.filename().string() };
}

// The folder the work folder is opened from as it is; the work folder and all below it are
// opened without following a link.
fs::path base_of(const Parts& parts)
{
    // A work path such as "W" with no parent is opened from the current folder; "/a/W" is opened
    // from "/a".
    return parts.work.has_parent_path() ? parts.work.parent_path() : fs::path(".");
}

}  // namespace

Result<void> check_work_entry(const fs::path& entry, platform::FileSystem& fs)
{
    const Parts parts = parts_of(entry);
    TRY(layout::check_own_folder(parts.work, fs));
    TRY(layout::check_own_folder(parts.work / parts.sub, fs));
    return {};
}

Result<void> remove_work_entry(const fs::path& entry, platform::FileSystem& fs)
{
    TRY(check_work_entry(entry, fs));
    const Parts parts = parts_of(entry);
    auto removed = layout::remove_in_work_folder(parts.work, parts.sub, parts.name, fs);
    // A folder that is missing holds nothing of the job's.
    if (!removed && removed.error().code != ENOENT)
        return removed;
    return {};
}

Result<void> recreate_work_entry_folder(const fs::path& entry, platform::FileSystem& fs)
{
    // Removing first leaves an empty folder behind; own_folder then refuses a link at each level,
    // both before and after creating it.
    TRY(remove_work_entry(entry, fs));
    const Parts parts = parts_of(entry);
    TRY(layout::own_folder(parts.work, fs));
    TRY(layout::work_subfolder(parts.work, parts.sub, fs));
    TRY(layout::own_folder(parts.work / parts.sub / parts.name, fs));
    return {};
}

Result<platform::OwnedFile> open_work_file(const fs::path& entry, platform::FileWrite mode)
{
    TRY(check_work_entry(entry));
    const Parts parts = parts_of(entry);
    return TRY(platform::open_file_below(base_of(parts), parts.work.filename() / parts.sub, parts.name, mode));
}

Result<platform::Descriptor> open_work_file_to_read(const fs::path& entry)
{
    TRY(check_work_entry(entry));
    const Parts parts = parts_of(entry);
    return TRY(platform::Descriptor::open_file_below(base_of(parts), parts.work.filename() / parts.sub, parts.name));
}

Result<platform::Descriptor> open_work_entry_folder(const fs::path& entry)
{
    TRY(check_work_entry(entry));
    const Parts parts = parts_of(entry);
    return TRY(platform::Descriptor::open_folder_below(base_of(parts), parts.work.filename() / parts.sub / parts.name));
}

}  // namespace skyloft::install::internal
