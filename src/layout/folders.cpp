#include "layout/folders.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/text.h"
#include "layout/folder_names.h"
#include "layout/registry.h"

namespace skyloft::layout {

namespace {

// The entries of the folder whose names are not valid UTF-8 and read as `name` once their
// invalid bytes are replaced by U+FFFD, as the scan names such a package. Such a name can be
// found no other way: the text the scan gives is not the name.
std::vector<std::string> entries_named_lossily(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::vector<std::string> found;
    if (name.find(REPLACEMENT) == std::string_view::npos)
        return found;
    auto names = fs.list_folder(folder);
    if (!names)
        return found;
    for (std::string& candidate : *names) {
        if (!text::is_valid_utf8(candidate) && text::decode_utf8_lossy(candidate) == name)
            found.push_back(std::move(candidate));
    }
    return found;
}

// The one such entry; none when no entry or several read so.
std::optional<std::string> entry_named_lossily(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    std::vector<std::string> found = entries_named_lossily(folder, name, fs);
    if (found.size() != 1)
        return std::nullopt;
    return std::move(found.front());
}

// folder/<spelling> when that entry exists (links not followed); the spelling is the add-on's
// own, resolved once across its places (addon_name_on_disk).
std::optional<std::filesystem::path> entry_in(const std::filesystem::path& folder, std::string_view spelling, platform::FileSystem& fs)
{
    if (spelling.empty())
        return std::nullopt;
    std::filesystem::path path = folder / std::string(spelling);
    if (fs.link_status(path))
        return path;
    if (auto lossy = entry_named_lossily(folder, spelling, fs))
        return folder / *lossy;
    return std::nullopt;
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty())
            continue;
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

// The final path of `path`, or of its deepest existing ancestor with the rest appended.
std::filesystem::path resolve_through_ancestor(const std::filesystem::path& path, platform::FileSystem& fs)
{
    std::filesystem::path current = without_trailing_separator(path);
    std::vector<std::filesystem::path> names;
    for (;;) {
        if (auto final = fs.final_path(current)) {
            std::filesystem::path result = *final;
            for (auto it = names.rbegin(); it != names.rend(); ++it)
                result /= *it;
            return result;
        }
        std::filesystem::path name = current.filename();
        std::filesystem::path parent = current.parent_path();
        if (name.empty() || name == ".." || name == "." || parent.empty() || parent == current)
            return path;
        names.push_back(name);
        current = parent;
    }
}

}  // namespace

std::filesystem::path without_trailing_separator(const std::filesystem::path& path)
{
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool entry_exists(const std::filesystem::path& path, platform::FileSystem& fs)
{
    return fs.link_status(path).has_value();
}

bool is_directory(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto metadata = fs.status(path);
    return metadata && metadata->type == platform::EntryType::Directory;
}

Result<Folders> resolve_folders(std::string_view community, std::optional<std::string_view> library, platform::FileSystem& fs)
{
    if (!is_directory(std::filesystem::path(community), fs))
        return std::unexpected(Error::missing(std::string(community) + " does not exist"));
    std::string_view trimmed = library ? text::trim_white_space(*library) : std::string_view {};
    if (trimmed.empty())
        return Folders { std::filesystem::path(community), std::nullopt };

    const auto community_final = TRY(fs.final_path(std::filesystem::path(community)));
    std::filesystem::path storage(trimmed);
    std::filesystem::path storage_resolved = resolve_through_ancestor(storage, fs);
    if (starts_with_components(storage_resolved, community_final))
        return std::unexpected(Error::refused("The storage folder must be outside the Community folder, otherwise the simulator loads every add-on in it."));
    if (starts_with_components(community_final, storage_resolved))
        return std::unexpected(Error::refused("The storage folder must not contain the Community folder."));
    if (auto created = fs.create_folders(storage); !created)
        return std::unexpected(Error(created.error()).prefixed(std::string(trimmed) + " cannot be used: "));
    return Folders { std::filesystem::path(community), storage };
}

bool is_real_folder(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto metadata = fs.link_status(path);
    return metadata && metadata->type == platform::EntryType::Directory;
}

Error own_link_refusal(const std::filesystem::path& path, std::string_view what)
{
    return Error { ErrorKind::Refused, ELOOP,
        path.string() + " must be a " + std::string(what) + " of Skyloft Manager's own, but it is a link, which is never followed" };
}

bool is_own_link_refusal(const Error& error)
{
    return error.kind == ErrorKind::Refused && error.code == ELOOP;
}

namespace {

// Refuses whatever other than a real folder is at the path; none when it is one.
std::optional<Error> refusal_of_own_folder(const std::filesystem::path& path, const platform::Metadata& metadata)
{
    if (metadata.type == platform::EntryType::Directory)
        return std::nullopt;
    if (metadata.type == platform::EntryType::Link)
        return own_link_refusal(path, "folder");
    return Error { ErrorKind::Refused, ENOTDIR, path.string() + " must be a folder of Skyloft Manager's own, but it is not a folder" };
}

}  // namespace

Result<std::filesystem::path> own_folder(const std::filesystem::path& path, platform::FileSystem& fs)
{
    // Checked before the creation, which would take a link to a folder for the folder, and
    // after it, in case a link took the folder's place meanwhile.
    if (auto before = fs.link_status(path)) {
        if (auto refusal = refusal_of_own_folder(path, *before))
            return std::unexpected(std::move(*refusal));
    }
    TRY(fs.create_folders(path));
    auto after = TRY(fs.link_status(path));
    if (auto refusal = refusal_of_own_folder(path, after))
        return std::unexpected(std::move(*refusal));
    return path;
}

Result<void> check_own_folder(const std::filesystem::path& path, platform::FileSystem& fs)
{
    auto metadata = fs.link_status(path);
    if (!metadata) {
        if (metadata.error().code == ENOENT)
            return {};
        return std::unexpected(metadata.error());
    }
    if (auto refusal = refusal_of_own_folder(path, *metadata))
        return std::unexpected(std::move(*refusal));
    return {};
}

Result<std::filesystem::path> work_subfolder(const std::filesystem::path& work, std::string_view name, platform::FileSystem& fs)
{
    return own_folder(work / name, fs);
}

Result<void> remove_in_work_folder(const std::filesystem::path& work, std::string_view sub, const std::string& name,
    platform::FileSystem& fs)
{
    const std::filesystem::path plain = without_trailing_separator(work);
    const std::filesystem::path base = plain.has_parent_path() ? plain.parent_path() : std::filesystem::path(".");
    TRY(fs.remove_below(base, plain.filename() / sub, name));
    return {};
}

Result<std::filesystem::path> work_folder(const std::filesystem::path& dir, platform::FileSystem& fs)
{
    std::filesystem::path current = dir / WORK_FOLDER_NAME;
    std::filesystem::path old = dir / OLD_WORK_FOLDER_NAME;
    if (!entry_exists(current, fs) && is_real_folder(old, fs)) {
        if (!fs.move(old, current))
            return old;
    }
    return own_folder(current, fs);
}

Result<std::filesystem::path> community_work_folder(const Folders& folders, platform::FileSystem& fs)
{
    std::filesystem::path community = without_trailing_separator(folders.community);
    std::filesystem::path parent = community.parent_path();
    if (!parent.empty() && parent != community && community.has_filename()) {
        auto work = work_folder(parent, fs);
        // A link in the work folder's place is not a folder that cannot be made: it may well
        // lead to the records, and a fresh folder elsewhere would hide them.
        if (work || is_own_link_refusal(work.error()))
            return work;
    }
    return work_folder(community, fs);
}

Result<std::optional<std::filesystem::path>> library_work_folder(const Folders& folders, platform::FileSystem& fs)
{
    if (!folders.library)
        return std::optional<std::filesystem::path> {};
    auto work = TRY(work_folder(*folders.library, fs));
    return std::optional<std::filesystem::path> { work };
}

Result<std::filesystem::path> disabled_folder(const Folders& folders, platform::FileSystem& fs)
{
    auto work = TRY(community_work_folder(folders, fs));
    return work_subfolder(work, DISABLED_FOLDER_NAME, fs);
}

std::optional<std::string> find_entry_name(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs)
{
    FolderNames names;
    if (auto listed = fs.list_folder(folder)) {
        for (const std::string& entry : *listed)
            names.add(entry);
    }
    if (const std::string* meant = names.find(name))
        return *meant;
    return std::nullopt;
}

namespace {

std::string ambiguous_name_text(std::string_view name, const std::vector<std::string>& spellings)
{
    std::string list;
    for (const std::string& spelling : spellings)
        list += std::string(list.empty() ? "" : ", ") + layout::quoted(spelling);
    return layout::quoted(name) + " matches several folders that differ only in case (" + list + "); name the one you mean exactly.";
}

std::vector<std::filesystem::path> addon_places(const Folders& folders, platform::FileSystem& fs)
{
    std::vector<std::filesystem::path> places { folders.community };
    if (auto disabled = disabled_folder(folders, fs))
        places.push_back(*disabled);
    if (folders.library)
        places.push_back(*folders.library);
    return places;
}

// How the names of the places' entries are taken: as the disk spells them (to build paths), or
// as the scan lists them and the records hold them (U+FFFD for what is not valid UTF-8).
enum class Spelling { OnDisk, AsListed };

// Every place an add-on can live: the entries of C, W/disabled and S, then the records' links.
FolderNames names_in_places(const std::vector<std::filesystem::path>& places, const Registry& registry, Spelling spelling,
    platform::FileSystem& fs)
{
    FolderNames names;
    for (const auto& place : places) {
        auto listed = fs.list_folder(place);
        if (!listed)
            continue;
        for (const std::string& entry : *listed)
            names.add(spelling == Spelling::AsListed ? text::decode_utf8_lossy(entry) : entry);
    }
    for (const auto& [name, target] : registry.links)
        names.add(name);
    return names;
}

}  // namespace

FolderNames addon_folder_names(const Folders& folders, const Registry& registry, platform::FileSystem& fs)
{
    return names_in_places(addon_places(folders, fs), registry, Spelling::AsListed, fs);
}

Result<std::string> addon_name_on_disk(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    const std::vector<std::filesystem::path> places = addon_places(folders, fs);
    if (name.empty())
        return std::string(name);
    // The exact name is the folder the caller named, wherever it is; asking for it is cheaper
    // than listing every place.
    for (const auto& place : places) {
        if (fs.link_status(place / std::string(name)))
            return std::string(name);
    }
    // A switched-off external add-on lives on only in the records' links, and is one of the
    // places too.
    const FolderNames names = names_in_places(places, load_registry(folders, fs), Spelling::OnDisk, fs);
    if (const std::string* meant = names.find(name))
        return *meant;
    std::vector<std::string> spellings = names.spellings(name);
    if (spellings.empty())
        return std::string(name);
    return std::unexpected(Error::invalid(ambiguous_name_text(name, spellings)));
}

Result<std::string> addon_name_as_listed(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    auto spelling = addon_name_on_disk(folders, name, fs);
    if (!spelling || *spelling != name)
        return spelling;
    const std::vector<std::filesystem::path> places = addon_places(folders, fs);
    if (name.empty() || std::ranges::any_of(places, [&](const auto& place) { return fs.link_status(place / std::string(name)).has_value(); }))
        return spelling;
    // The same raw name may lie in several places (a storage add-on and its link); several raw
    // names that read alike cannot be told apart by any name the user can give.
    std::vector<std::string> raw;
    for (const auto& place : places) {
        for (std::string& candidate : entries_named_lossily(place, name, fs)) {
            if (std::ranges::find(raw, candidate) == raw.end())
                raw.push_back(std::move(candidate));
        }
    }
    if (raw.size() > 1)
        return std::unexpected(Error::invalid(layout::quoted(name) + " matches several folders whose names cannot be shown exactly; rename them so that they can be told apart."));
    if (raw.size() == 1)
        return std::move(raw.front());
    return spelling;
}

std::optional<std::filesystem::path> addon_dir(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    auto spelling = addon_name_on_disk(folders, name, fs);
    if (!spelling)
        return std::nullopt;
    if (auto entry = entry_in(folders.community, *spelling, fs); entry && is_directory(*entry, fs))
        return entry;
    if (auto disabled = disabled_folder(folders, fs)) {
        if (auto entry = entry_in(*disabled, *spelling, fs); entry && is_directory(*entry, fs))
            return entry;
    }
    if (folders.library) {
        if (auto entry = entry_in(*folders.library, *spelling, fs); entry && is_directory(*entry, fs))
            return entry;
    }
    return std::nullopt;
}

namespace {

bool spelled_links_to_library(const Folders& folders, std::string_view spelling, platform::FileSystem& fs)
{
    auto link = entry_in(folders.community, spelling, fs);
    if (!link || !fs.read_link(*link) || !folders.library)
        return false;
    auto stored = entry_in(*folders.library, spelling, fs);
    if (!stored)
        return false;
    auto link_final = fs.final_path(*link);
    auto stored_final = fs.final_path(*stored);
    return link_final && stored_final && *link_final == *stored_final;
}

// The Community entry of an external link, spelled as on disk.
std::optional<std::filesystem::path> external_link(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    auto spelling = addon_name_on_disk(folders, name, fs);
    if (!spelling)
        return std::nullopt;
    auto link = entry_in(folders.community, *spelling, fs);
    if (!link || !fs.read_link(*link) || spelled_links_to_library(folders, *spelling, fs))
        return std::nullopt;
    return link;
}

}  // namespace

bool links_to_library(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    auto spelling = addon_name_on_disk(folders, name, fs);
    return spelling && spelled_links_to_library(folders, *spelling, fs);
}

bool is_external_link(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    return external_link(folders, name, fs).has_value();
}

std::optional<std::filesystem::path> external_link_target(const Folders& folders, std::string_view name, platform::FileSystem& fs)
{
    auto link = external_link(folders, name, fs);
    if (!link)
        return std::nullopt;
    auto final = fs.final_path(*link);
    if (!final || !is_directory(*final, fs))
        return std::nullopt;
    // realpath gives the plain form already; there is no verbatim prefix to drop here.
    return *final;
}

bool valid_folder_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t i = 0; i < name.size();) {
        char32_t code_point = 0;
        std::size_t length = 1;
        if (!text::decode_utf8_at(name, i, &code_point, &length)) {
            ++i;
            continue;
        }
        i += length;
        if (code_point <= 0x1F || (code_point >= 0x7F && code_point <= 0x9F))
            return false;
        if (code_point < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(code_point)) != std::string_view::npos)
            return false;
    }
    return true;
}

Result<platform::EntryType> entry_type(const std::filesystem::path& path, const platform::FolderEntry& entry,
    platform::FileSystem& fs)
{
    if (entry.type)
        return *entry.type;
    auto metadata = TRY(fs.link_status(path));
    return metadata.type;
}

Result<std::uint64_t> tree_size(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    auto entries = TRY(fs.list_folder_entries(folder));
    std::uint64_t total = 0;
    for (const platform::FolderEntry& entry : entries) {
        std::filesystem::path path = folder / entry.name;
        auto type = TRY(entry_type(path, entry, fs));
        if (type == platform::EntryType::Directory) {
            auto below = tree_size(path, fs);
            if (!below)
                return below;
            total += *below;
            continue;
        }
        auto metadata = TRY(fs.link_status(path));
        total += metadata.size;
    }
    return total;
}

}  // namespace skyloft::layout
