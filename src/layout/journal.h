#pragma once

// Journals of the plans that change add-on folders, so that an operation cut short (the process
// killed, the machine off) is settled the next time anything touches the add-on.
//
// Before its plan runs, an operation writes a journal W/journal/<id>.json in the Community-side
// work folder: the add-ons it changes, its steps, the copies to delete once it is settled either
// way, and the record changes it makes when it is finished. It removes the journal once it has
// settled the plan itself. A journal found later belongs to an operation that was cut short,
// whose locks (locks.h) are free. Settling it follows one rule:
// - every step took effect: the operation is finished (its record changes made, the copies it
//   no longer needs deleted);
// - otherwise: the steps that took effect are undone, last first, and the copies it made are
//   deleted, so the add-ons are back in their places and states from before it.
// Copies that cannot be deleted are moved into the work folder's "trash" folder, emptied at every
// recovery, so that they never block a later operation.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/folders.h"
#include "layout/plan.h"

namespace skyloft::layout {

inline constexpr std::string_view JOURNAL_FOLDER_NAME = "journal";
// The most of one journal that is read; a journal names the folders of one operation.
inline constexpr std::uint64_t JOURNAL_MAX_BYTES = 64 * 1024 * 1024;
inline constexpr std::string_view TRASH_FOLDER_NAME = "trash";

struct Journal {
    std::string operation;           // "move", "uninstall" or "install", for the log
    std::vector<std::string> names;  // the add-ons it changes (whose locks it holds)
    std::vector<PlanStep> steps;
    std::vector<std::filesystem::path> finished_leftovers;  // deleted once every step took effect
    std::vector<std::filesystem::path> undone_leftovers;    // deleted once every step was undone
    std::vector<std::string> forget;                        // names dropped from the records when finished
    std::vector<std::string> forget_links;                  // `links` records removed when finished
    std::vector<std::pair<std::string, std::filesystem::path>> new_links;  // `links` records set when finished

    bool operator==(const Journal&) const = default;
};

// SetAside: the journal named a path outside the folders it may act on (below).
enum class Settled { Finished, RolledBack, SetAside };

// W/journal/<id>.json (the folder is made when missing).
[[nodiscard]] Result<std::filesystem::path> journal_path(const Folders& folders, std::string_view id,
    platform::FileSystem& fs = platform::local_file_system());

// Writes the journal whole (a temporary file renamed into place).
[[nodiscard]] Result<void> write_journal(const std::filesystem::path& file, const Journal& journal,
    platform::FileSystem& fs = platform::local_file_system());

// journal_path and write_journal in one: what an operation calls before its plan runs.
[[nodiscard]] Result<std::filesystem::path> start_journal(const Folders& folders, std::string_view id,
    const Journal& journal, platform::FileSystem& fs = platform::local_file_system());

// The journals of the folder set, each with its file, in file-name order. A file that cannot be
// read as a journal is left out (and left alone).
[[nodiscard]] std::vector<std::pair<std::filesystem::path, Journal>> list_journals(const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system());

// Makes the record changes of a finished journal, deletes its finished_leftovers and removes the
// journal. Fails only with the records' save error (the journal then stays, to be finished again).
[[nodiscard]] Result<void> finish_journal(const Folders& folders, const std::filesystem::path& file,
    const Journal& journal, platform::FileSystem& fs = platform::local_file_system());

// Deletes the undone_leftovers of a journal whose steps have all been undone, and the journal.
void close_undone_journal(const std::filesystem::path& file, const Journal& journal,
    platform::FileSystem& fs = platform::local_file_system());

// Settles a journal found on disk by the rule above. The caller holds the locks of its names.
// A journal acts only inside its folder set: on add-ons directly in the Community or storage
// folder, on anything below their work folders, and on the folder an external add-on's link or
// `links` record names (with the work folder beside it); leftovers it deletes must lie in a
// work folder; no path may pass through a link below those folders. (So the journal of an
// install that placed a new package beside an external copy is set aside, not settled.) Every path is rebuilt from its folder and the names
// below it. A journal naming anything else is not acted on at all: it is renamed to
// "<id>.json.set-aside" (kept for the user), logged at WARN, and SetAside is returned.
// Fails when an undo or the records' save fails: the journal then stays, to be tried again at
// the next access, and the error names where the add-on was left.
[[nodiscard]] Result<Settled> settle_journal(const Folders& folders, const std::filesystem::path& file,
    const Journal& journal, platform::FileSystem& fs = platform::local_file_system());

// Deletes a copy we own; when that fails, moves it into the trash folder of the work folder
// that holds it (nothing is kept at its path). False when it is still at its path.
bool dispose(const std::filesystem::path& path, platform::FileSystem& fs = platform::local_file_system());

// `base`, or `base` with ".1", ".2", ... appended: the first that does not exist. Work paths of
// an operation never fall on a leftover that could not be deleted.
[[nodiscard]] std::filesystem::path free_path(const std::filesystem::path& base, platform::FileSystem& fs = platform::local_file_system());

}  // namespace skyloft::layout
