#pragma once

// Where add-ons and the program's work folders lie, the folder-name rule, link tests and the
// storage-folder rule.
//
// Layout (C = Community folder, S = storage folder, W = work folder beside C, V = S/.skyl-manager):
//   C/<name>             an add-on: a plain folder, a link to S/<name> or a link elsewhere
//   W/installed.json     the install records
//   W/disabled/<name>    a switched-off ("parked") add-on
//   W/incoming, W/backup copies on their way in or out, kept until a plan has succeeded
//   S/<name>             a storage add-on (switched on when C/<name> links to it)
//   V/incoming, V/backup the same on the storage side
// W is (parent of C)/.skyl-manager, or C/.skyl-manager when C has no parent or that one cannot
// be made. An older ".skyl-installer" in the same parent is renamed on first use.
//
// Everything here is blocking, keeps no state and may run on any thread. Add-on names given by
// callers are looked up by the rule of folder_names.h: exactly, and ignoring ASCII case only
// where that finds one folder and no folder of exactly the name; looking a name up lists the
// folder (see find_entry_name).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "layout/folder_names.h"
#include "platform/file_system.h"

namespace skyloft::layout {

struct Registry;

inline constexpr std::string_view WORK_FOLDER_NAME = ".skyl-manager";
inline constexpr std::string_view OLD_WORK_FOLDER_NAME = ".skyl-installer";
inline constexpr std::string_view DISABLED_FOLDER_NAME = "disabled";
inline constexpr std::string_view BACKUP_FOLDER_NAME = "backup";
inline constexpr std::string_view INCOMING_FOLDER_NAME = "incoming";
inline constexpr std::string_view DOWNLOADS_FOLDER_NAME = "downloads";
inline constexpr std::string_view STAGING_FOLDER_NAME = "staging";

// The context of every library operation. Build it with resolve_folders.
struct Folders {
    // The Community folder exactly as the caller gave it.
    std::filesystem::path community;
    // The storage folder trimmed of white space; absent when none was given.
    std::optional<std::filesystem::path> library;
};

// The storage-folder rule. Fails (Missing) with "{community} does not exist" when the Community
// folder is not a directory (links followed). A storage folder absent or blank gives no storage
// folder and nothing else is checked. Otherwise both are resolved (the storage folder through
// its deepest existing ancestor) and refused (Refused) when the storage folder is the Community
// folder or inside it ("The storage folder must be outside the Community folder, otherwise the
// simulator loads every add-on in it.") or holds it ("The storage folder must not contain the
// Community folder."); a final-path error gives the system's error with its bare text. Then the
// storage folder is created with its parents ("{storage} cannot be used: {error}" on failure,
// with the system's code). Nothing else is written.
[[nodiscard]] Result<Folders> resolve_folders(std::string_view community, std::optional<std::string_view> library,
    platform::FileSystem& fs = platform::local_file_system());

// The program's own folders (the work folders and every folder directly below them) are used
// only as real folders: the entry at the name, links not followed, must be a directory. One that
// is missing is created; a link there fails with
// "{path} must be a folder of Skyloft Manager's own, but it is a link, which is never followed"
// (Refused, ELOOP), anything else with
// "{path} must be a folder of Skyloft Manager's own, but it is not a folder" (Refused, ENOTDIR),
// and nothing behind it is read, written or deleted. Each folder is checked again after it was
// created, so one that a link took the place of meanwhile is refused too.
[[nodiscard]] Result<std::filesystem::path> own_folder(const std::filesystem::path& path,
    platform::FileSystem& fs = platform::local_file_system());
// The refusal of a link where a file or folder of the program's own belongs (`what`: "file" or
// "folder"): "{path} must be a {what} of Skyloft Manager's own, but it is a link, which is never
// followed" (Refused, ELOOP).
[[nodiscard]] Error own_link_refusal(const std::filesystem::path& path, std::string_view what);
// Whether the error is that refusal, for a folder or a file: the cause is the link, never a
// program that has the add-on open.
[[nodiscard]] bool is_own_link_refusal(const Error& error);
// The refusal of own_folder for whatever other than a real folder is at the path, without
// creating anything: a missing folder passes, for the caller that writes below it to create.
[[nodiscard]] Result<void> check_own_folder(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());
// work/<name> through own_folder: the one way to the folders below a work folder (disabled,
// backup, incoming, downloads, staging, trash, locks, journal).
[[nodiscard]] Result<std::filesystem::path> work_subfolder(const std::filesystem::path& work, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());
// Whether the entry is a real folder (links not followed): what the readers and cleaners of the
// work folders check before they list one, so that they never look behind a link.
[[nodiscard]] bool is_real_folder(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());

// Deletes work/<sub>/<name> with everything in it, where neither the work folder nor its <sub>
// folder is followed through a link (FileSystem::remove_below): a link at either fails (ELOOP)
// and nothing is deleted. How the cleaners empty trash, staging and the other work folders.
[[nodiscard]] Result<void> remove_in_work_folder(const std::filesystem::path& work, std::string_view sub, const std::string& name,
    platform::FileSystem& fs = platform::local_file_system());

// dir/.skyl-manager through own_folder. An older dir/.skyl-installer that is a real folder is
// renamed to it first when dir/.skyl-manager does not exist (when that rename fails the old
// folder is returned as it is); a link of the older name is never taken over.
[[nodiscard]] Result<std::filesystem::path> work_folder(const std::filesystem::path& dir,
    platform::FileSystem& fs = platform::local_file_system());
// W (see above). Falls back to C/.skyl-manager when the parent's work folder cannot be made (a
// file in its place included), but not when a link is in its place: that refusal is the error,
// so the records are never looked for elsewhere.
[[nodiscard]] Result<std::filesystem::path> community_work_folder(const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system());
// V; absent when no storage folder is set.
[[nodiscard]] Result<std::optional<std::filesystem::path>> library_work_folder(const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system());
// W/disabled, created when missing (so reading operations create W as a side effect).
[[nodiscard]] Result<std::filesystem::path> disabled_folder(const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system());

// The folder's own entry for `name` by the rule of folder_names.h: the entry of exactly that
// name, else the one entry equal to it ignoring ASCII case; none when there is neither, or
// several such entries and none exact. Lists the folder, so it works on case-sensitive file
// systems.
[[nodiscard]] std::optional<std::string> find_entry_name(const std::filesystem::path& folder, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// The names of every place an add-on can live, as the scan lists them and the records hold them:
// the entries of C, W/disabled and S (what is not valid UTF-8 with U+FFFD) and the keys of the
// records' `links` (switched-off external add-ons). Whether a record's name of another spelling
// means a folder is decided against these (FolderNames::means).
[[nodiscard]] FolderNames addon_folder_names(const Folders& folders, const Registry& registry,
    platform::FileSystem& fs = platform::local_file_system());

// How the add-on `name` is spelled on disk, across its places C, W/disabled, S and the records'
// links of switched-off external add-ons, by the rule of folder_names.h: `name` itself when a
// place holds it, else the one spelling equal to it ignoring ASCII case that the places hold;
// `name` itself when no place holds it. Fails, with the sentence '"{name}" matches several
// folders that differ only in case ("{a}", "{b}"); name the one you mean exactly.' (Invalid),
// when the places hold several such spellings and none is exact. Every operation on one add-on
// (switching, moving, uninstalling, verifying, adopting) looks its name up through here.
[[nodiscard]] Result<std::string> addon_name_on_disk(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// addon_name_on_disk, and for a name holding U+FFFD that no place holds itself: the raw name of
// the one entry of C, W/disabled or S whose name is not valid UTF-8 and reads as `name` with its
// invalid bytes replaced (the scan lists such a folder under that text, which names no file).
// Fails, with '"{name}" matches several folders whose names cannot be shown exactly; rename them
// so that they can be told apart.', when several such entries read as `name`; `name` itself when
// none does. Operations that build the add-on's paths from its name (switching, moving,
// uninstalling) look it up through here, so that they act on the folder the user saw.
[[nodiscard]] Result<std::string> addon_name_as_listed(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// The first of C/<name>, W/disabled/<name>, S/<name> that is a directory (links followed),
// with the name spelled by addon_name_on_disk; none when that refuses the name. A name holding
// U+FFFD also finds the one entry whose name is not valid UTF-8 and reads as `name` with its
// invalid bytes replaced (the scan's name for it), so that a package the scan lists under such
// a name can be found again.
[[nodiscard]] std::optional<std::filesystem::path> addon_dir(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());
// C/<name> is a link whose final path equals that of S/<name>.
[[nodiscard]] bool links_to_library(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());
// C/<name> is a link and not one to S/<name> (broken links and, without storage folder, every link).
[[nodiscard]] bool is_external_link(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());
// The final path of an external link when it leads to a directory.
[[nodiscard]] std::optional<std::filesystem::path> external_link_target(const Folders& folders, std::string_view name,
    platform::FileSystem& fs = platform::local_file_system());

// The entry exists (links not followed: a broken link exists).
[[nodiscard]] bool entry_exists(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());
// The entry, links followed, is a directory.
[[nodiscard]] bool is_directory(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());

// False for "", ".", "..", and names holding a control character (U+0000-U+001F,
// U+007F-U+009F) or one of " * / : < > ? \ |.
[[nodiscard]] bool valid_folder_name(std::string_view name);

// What a listed entry is (links not followed): the listing's word for it, or link_status.
[[nodiscard]] Result<platform::EntryType> entry_type(const std::filesystem::path& path, const platform::FolderEntry& entry,
    platform::FileSystem& fs = platform::local_file_system());

// The total size of everything below `folder`: each file's size and each link's own size (its
// target's length; links are never followed); directories count 0 and are descended into only
// when they are real directories. Fails with the first listing or metadata error.
[[nodiscard]] Result<std::uint64_t> tree_size(const std::filesystem::path& folder,
    platform::FileSystem& fs = platform::local_file_system());

// The name between double quotes, as messages show it.
[[nodiscard]] inline std::string quoted(std::string_view name)
{
    std::string text(1, '"');
    text += name;
    text += '"';
    return text;
}

// The path without trailing separators ("/a/b/" -> "/a/b"; "/" stays).
[[nodiscard]] std::filesystem::path without_trailing_separator(const std::filesystem::path& path);

}  // namespace skyloft::layout
