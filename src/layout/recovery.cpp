#include "layout/recovery.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "common/text.h"
#include "layout/journal.h"
#include "layout/package.h"
#include "layout/registry.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace skyloft::layout {

namespace {

constexpr std::string_view MOVED_PREFIX = "moved-";
constexpr std::string_view REMOVED_PREFIX = "removed-";
constexpr std::string_view MARKER_PREFIX = "on-moved-";
constexpr std::string_view KEPT_INFIX = ".kept-";
constexpr const char* JOB_SUBFOLDERS[] = { "active", "parked", "library", "external" };

bool names_any(const Journal& journal, const std::set<std::string>& keys)
{
    return std::ranges::any_of(journal.names, [&](const std::string& name) { return keys.contains(addon_lock_key(name)); });
}

std::set<std::string> keys_of(const std::vector<std::string>& names)
{
    std::set<std::string> keys;
    for (const auto& name : names)
        keys.insert(addon_lock_key(name));
    return keys;
}

std::string list_text(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& name : names) {
        if (!out.empty())
            out += ", ";
        out += layout::quoted(name);
    }
    return out;
}

void log_settled(const Journal& journal, const Result<Settled>& settled)
{
    if (!settled) {
        write_log(LogLevel::Warn, "an interrupted " + journal.operation + " of " + list_text(journal.names)
                + " could not be settled: " + settled.error().text);
        return;
    }
    if (*settled == Settled::SetAside)
        return;  // logged when it was set aside
    write_log(LogLevel::Info, "an interrupted " + journal.operation + " of " + list_text(journal.names)
            + (*settled == Settled::Finished ? " was finished" : " was rolled back"));
}

std::vector<std::filesystem::path> work_folders(const Folders& folders, platform::FileSystem& fs)
{
    std::vector<std::filesystem::path> works;
    if (auto community = community_work_folder(folders, fs))
        works.push_back(*community);
    if (folders.library) {
        std::filesystem::path storage = *folders.library / WORK_FOLDER_NAME;
        if (is_real_folder(storage, fs))
            works.push_back(storage);
    }
    return works;
}

std::string plain(const std::filesystem::path& path)
{
    return without_trailing_separator(path.lexically_normal()).string();
}

// Every path a journal names: what it is about is its own business, not a leftover.
std::set<std::string> journal_paths(const std::vector<std::pair<std::filesystem::path, Journal>>& journals)
{
    std::set<std::string> paths;
    for (const auto& [file, journal] : journals) {
        for (const PlanStep& step : journal.steps) {
            paths.insert(plain(step.from));
            paths.insert(plain(step.to));
        }
        for (const auto& path : journal.finished_leftovers)
            paths.insert(plain(path));
        for (const auto& path : journal.undone_leftovers)
            paths.insert(plain(path));
    }
    return paths;
}

bool inside_any(const std::filesystem::path& path, const std::set<std::string>& paths)
{
    std::string text = plain(path);
    for (const auto& known : paths) {
        if (known == text || known.starts_with(text + "/") || text.starts_with(known + "/"))
            return true;
    }
    return false;
}

enum class CopyKind { Incoming, Removed, Other };

struct Leftover {
    std::string name;  // the add-on it is a copy of
    std::filesystem::path path;
    CopyKind kind = CopyKind::Other;
};

// The add-on name of a work entry: "<name>" or, when an undeletable leftover took that path,
// "<name>.<n>" (free_path).
std::string owner_name(const Folders& folders, const std::string& raw, platform::FileSystem& fs)
{
    auto dot = raw.rfind('.');
    if (dot == std::string::npos || dot + 1 == raw.size() || addon_dir(folders, raw, fs))
        return raw;
    if (!std::all_of(raw.begin() + static_cast<long>(dot) + 1, raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return raw;
    return raw.substr(0, dot);
}

// Whether this process sees `what` about `path` for the first time: what the clean-up finds in
// the way at every scan is logged once per process, not at every scan.
bool first_time(std::string_view what, const std::filesystem::path& path)
{
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard guard(mutex);
    return seen.insert(std::string(what) + '\n' + plain(path)).second;
}

// The names in a work folder, or none when it is missing, cannot be listed, or is anything but a
// real folder: a link in its place leads to what is not ours, and what is there then is not
// cleaned up; that is logged, once per process and folder, since no operation may ever fail on
// it to tell the user.
std::vector<std::string> own_folder_names(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    auto own = check_own_folder(folder, fs);
    if (!own && own.error().kind == ErrorKind::Refused && first_time("not cleaned", folder))
        write_log(LogLevel::Warn, own.error().text + "; the clean-up leaves it alone");
    if (!own)
        return {};
    return fs.list_folder(folder).value_or(std::vector<std::string> {});
}

struct Found {
    std::vector<Leftover> copies;
    std::vector<std::filesystem::path> job_folders;  // emptied folders to remove afterwards
};

void find_in_job(const std::filesystem::path& job, Found& found, platform::FileSystem& fs)
{
    if (!is_real_folder(job, fs))
        return;
    for (const char* sub : JOB_SUBFOLDERS) {
        for (const auto& name : own_folder_names(job / sub, fs))
            found.copies.push_back(Leftover { name, job / sub / name, CopyKind::Other });
    }
    found.job_folders.push_back(job);
}

Found find_leftovers(const Folders& folders, const std::filesystem::path& community_work, const std::vector<std::filesystem::path>& works,
    const std::set<std::string>& in_journals, platform::FileSystem& fs)
{
    Found found;
    for (const auto& work : works) {
        for (const auto& name : own_folder_names(work / INCOMING_FOLDER_NAME, fs)) {
            std::filesystem::path path = work / INCOMING_FOLDER_NAME / name;
            if (!inside_any(path, in_journals))
                found.copies.push_back(Leftover { owner_name(folders, name, fs), path, CopyKind::Incoming });
        }
        for (const auto& name : own_folder_names(work / BACKUP_FOLDER_NAME, fs)) {
            std::filesystem::path path = work / BACKUP_FOLDER_NAME / name;
            if (inside_any(path, in_journals))
                continue;
            if (name.starts_with(MARKER_PREFIX)) {
                // The switched-on marker of older versions; the journal says it now.
                (void)fs.remove_tree(path);
            } else if (name.starts_with(MOVED_PREFIX)) {
                found.copies.push_back(Leftover { owner_name(folders, name.substr(MOVED_PREFIX.size()), fs), path, CopyKind::Other });
            } else if (name.starts_with(REMOVED_PREFIX)) {
                found.copies.push_back(Leftover { owner_name(folders, name.substr(REMOVED_PREFIX.size()), fs), path, CopyKind::Removed });
            } else if (name.find(KEPT_INFIX) != std::string::npos) {
                find_in_job(path, found, fs);
            } else {
                // The backup folder of an install job: its own while the job runs.
                auto idle = lock_work(community_work, "job-" + name, platform::LockWait::DontWait, fs);
                if (idle)
                    find_in_job(path, found, fs);
            }
        }
    }
    return found;
}

bool same_layout(const std::filesystem::path& copy, const std::filesystem::path& installed, platform::FileSystem& fs)
{
    auto copy_hash = layout_hash(copy, fs);
    return copy_hash && copy_hash == layout_hash(installed, fs);
}

// Whether the copy is no longer needed. The caller holds the lock of its add-on.
bool disposable(const Folders& folders, const Leftover& copy, platform::FileSystem& fs)
{
    if (copy.kind == CopyKind::Removed)
        return true;
    auto installed = addon_dir(folders, copy.name, fs);
    if (!installed)
        return false;
    return copy.kind == CopyKind::Incoming || same_layout(copy.path, *installed, fs);
}

void remove_emptied(const std::vector<std::filesystem::path>& jobs, platform::FileSystem& fs)
{
    auto remove_if_empty = [&](const std::filesystem::path& folder) {
        auto entries = fs.list_folder_entries(folder);
        if (entries && entries->empty())
            (void)fs.remove_tree(folder);
    };
    for (const auto& job : jobs) {
        for (const char* sub : JOB_SUBFOLDERS)
            remove_if_empty(job / sub);
        remove_if_empty(job);
    }
}

// "<id>.json.<pid>-<n>.tmp": a journal being written by the process <pid>, left for good when
// that process died between writing and renaming it. The writer holds a lock on the file until
// it has renamed it, so a free lock tells a dead writer from a live one even when another
// process has its id now; only where the file system takes no locks does the id decide.
void remove_dead_journal_temporaries(const std::filesystem::path& community_work, platform::FileSystem& fs)
{
    const std::filesystem::path folder = community_work / JOURNAL_FOLDER_NAME;
    for (const auto& name : own_folder_names(folder, fs)) {
        const auto json = name.find(".json.");
        if (json == std::string::npos || !name.ends_with(".tmp"))
            continue;
        const std::string writer = name.substr(json + 6, name.size() - json - 6 - 4);
        const auto dash = writer.find('-');
        const std::string pid = writer.substr(0, dash);
        if (dash == std::string::npos || pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (platform::remove_if_writer_gone(folder / name) == platform::WriterCheck::CannotTell && !platform::process_exists(std::stol(pid)))
            (void)remove_in_work_folder(community_work, JOURNAL_FOLDER_NAME, name, fs);
    }
}

// The unpacked copies of installs that were cut short: W/staging/<job> and V/staging/<job>,
// whose job lock is free. The downloads stay, so that the next install of the add-on resumes.
void remove_idle_staging(const std::filesystem::path& community_work, const std::vector<std::filesystem::path>& works,
    platform::FileSystem& fs)
{
    for (const auto& work : works) {
        for (const auto& name : own_folder_names(work / STAGING_FOLDER_NAME, fs)) {
            auto idle = lock_work(community_work, "job-" + name, platform::LockWait::DontWait, fs);
            if (idle)
                (void)remove_in_work_folder(work, STAGING_FOLDER_NAME, name, fs);
        }
    }
}

void empty_trash(const std::vector<std::filesystem::path>& works, platform::FileSystem& fs)
{
    for (const auto& work : works) {
        for (const auto& name : own_folder_names(work / TRASH_FOLDER_NAME, fs))
            (void)remove_in_work_folder(work, TRASH_FOLDER_NAME, name, fs);
    }
}

void report_kept(const std::filesystem::path& community_work, const std::vector<std::filesystem::path>& kept, platform::FileSystem& fs)
{
    if (!first_time("kept copies", community_work) || kept.empty())
        return;
    std::string line = "kept copies of add-ons, which may be the only ones (delete them by hand when they are not needed):";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        auto size = tree_size(kept[i], fs);
        line += (i == 0 ? " " : ", ") + kept[i].string() + " (" + (size ? std::to_string(*size) : std::string("?")) + " bytes)";
    }
    write_log(LogLevel::Warn, line);
}

// Cleans the leftovers of the given add-on keys (all when `only` is empty). `held` tells that
// the caller holds the locks of those keys; otherwise each is tried without waiting.
std::vector<std::filesystem::path> clean_leftovers(const Folders& folders, const std::set<std::string>& only, bool held,
    platform::FileSystem& fs)
{
    auto works = work_folders(folders, fs);
    if (works.empty())
        return {};
    empty_trash(works, fs);
    Found found = find_leftovers(folders, works.front(), works, journal_paths(list_journals(folders, fs)), fs);
    std::vector<std::filesystem::path> kept;
    for (const Leftover& copy : found.copies) {
        if (!only.empty() && !only.contains(addon_lock_key(copy.name)))
            continue;
        std::optional<HeldLocks> lock;
        if (!held) {
            auto taken = lock_addons(folders, { copy.name }, platform::LockWait::DontWait, fs);
            if (!taken)
                continue;  // a running operation's own copy
            lock = std::move(*taken);
        }
        if (disposable(folders, copy, fs) && dispose(copy.path, fs))
            continue;
        kept.push_back(copy.path);
    }
    remove_emptied(found.job_folders, fs);
    return kept;
}

// A switch of an external add-on cut short between its two steps (the record of its target
// written, the link not yet removed; or the link made again, the record not yet dropped)
// leaves both: the add-on is switched on, and the record goes.
void drop_records_of_present_links(const Folders& folders, const std::set<std::string>& only, bool held, platform::FileSystem& fs)
{
    Registry registry = load_registry(folders, fs);
    for (const auto& [name, target] : registry.links) {
        if (!only.empty() && !only.contains(addon_lock_key(name)))
            continue;
        auto entry = find_entry_name(folders.community, name, fs);
        if (!entry)
            continue;
        auto stored = fs.read_link(folders.community / *entry);
        if (!stored || plain(*stored) != plain(target))
            continue;
        std::optional<HeldLocks> lock;
        if (!held) {
            auto taken = lock_addons(folders, { name }, platform::LockWait::DontWait, fs);
            if (!taken)
                continue;
            lock = std::move(*taken);
        }
        (void)update_registry(folders, [&](Registry& current) {
            auto recorded = find_link(current, name);
            if (!recorded || plain(*recorded) != plain(target))
                return false;
            remove_links(current, name);
            return true;
        }, fs);
    }
}

}  // namespace

Result<HeldLocks> begin_change(const Folders& folders, const std::vector<std::string>& names, platform::FileSystem& fs)
{
    const std::set<std::string> keys = keys_of(names);
    std::vector<std::string> lock_names = names;
    for (const auto& [file, journal] : list_journals(folders, fs)) {
        if (names_any(journal, keys))
            lock_names.insert(lock_names.end(), journal.names.begin(), journal.names.end());
    }
    auto held = TRY(lock_addons(folders, lock_names, platform::LockWait::Wait, fs));
    const std::set<std::string> locked = keys_of(lock_names);
    // Listed again: the operation we may have waited for has removed its own journal since.
    for (const auto& [file, journal] : list_journals(folders, fs)) {
        if (!names_any(journal, keys))
            continue;
        std::vector<std::string> more;
        for (const auto& name : journal.names) {
            if (!locked.contains(addon_lock_key(name)))
                more.push_back(name);
        }
        if (!more.empty()) {
            // Waiting here, holding other locks, could wait in a circle.
            auto extra = TRY(lock_addons(folders, more, platform::LockWait::DontWait, fs));
            held.add(std::move(extra));
        }
        auto settled = settle_journal(folders, file, journal, fs);
        log_settled(journal, settled);
        TRY(std::move(settled));
    }
    (void)clean_leftovers(folders, keys, true, fs);
    drop_records_of_present_links(folders, keys, true, fs);
    return held;
}

void recover_folder_set(const Folders& folders, platform::FileSystem& fs)
{
    for (const auto& [file, seen] : list_journals(folders, fs)) {
        auto held = lock_addons(folders, seen.names, platform::LockWait::DontWait, fs);
        if (!held)
            continue;  // its operation is still running
        // Read again under the locks: its operation may have ended between the listing and now.
        for (const auto& [again, journal] : list_journals(folders, fs)) {
            if (again == file && journal == seen)
                log_settled(journal, settle_journal(folders, file, journal, fs));
        }
    }
    auto kept = clean_leftovers(folders, {}, false, fs);
    drop_records_of_present_links(folders, {}, false, fs);
    // Not per add-on: which add-ons a temporary journal or a staging copy belongs to is not known.
    auto works = work_folders(folders, fs);
    if (!works.empty()) {
        remove_dead_journal_temporaries(works.front(), fs);
        remove_idle_staging(works.front(), works, fs);
    }
    if (auto work = community_work_folder(folders, fs))
        report_kept(*work, kept, fs);
}

}  // namespace skyloft::layout
