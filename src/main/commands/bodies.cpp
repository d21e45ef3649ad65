/*
 * Carries out the local commands once their arguments are read and guarded. Most bodies first turn
 * the community and optional library paths into folders with layout::resolve_folders and return
 * that failure as it is. They then run one operation and give its result as a JSON value. The
 * per-folder tasks (switching, uninstalling, moving) do not stop at a failed folder: each folder's
 * outcome goes to the log through log_outcome and stays in the returned array.
 */
#include "main/commands/bodies.h"

#include "common/text.h"
#include "guard/approved_folders.h"
#include "layout/folders.h"
#include "layout/registry.h"
#include "layout/scan.h"
#include "main/commands/outcome.h"
#include "main/commands/progress.h"
#include "log/log.h"
#include "main/settings/settings_store.h"
#include "manage/move.h"
#include "manage/sims.h"
#include "manage/switch.h"
#include "manage/uninstall.h"
#include "manage/stamp.h"
#include "manage/verify.h"
#include "platform/files.h"

namespace skyloft::commands {

namespace {

// The view borrows the caller's string, so it must not outlive it; here each one goes straight
// into resolve_folders.
std::optional<std::string_view> view(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The log's outcome of one folder's operation, from its failure text.
Outcome outcome_of(const std::optional<std::string>& failure)
{
    // A folder's failure carries only text, so it is logged as a system error with code 0; no
    // failure gives a success outcome.
    if (failure)
        return std::unexpected(Error::system(0, *failure));
    return {};
}

}  // namespace

TextResult check_library(const std::string& community, const std::string& library)
{
    TRY(layout::resolve_folders(community, library));
    return json::Value(nullptr);
}

TextResult folders_stamp(const std::string& community, const std::optional<std::string>& library)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    return json::Value(manage::compute_folders_stamp(folders));
}

TextResult choose_file(const std::string& community, const std::optional<std::string>& library,
    const std::string& folder, std::uint64_t file_id, std::uint64_t item_id)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    // A name such as "../x" would otherwise be stored in the records and later be used as a
    // path by the operations that read them.
    if (!layout::valid_folder_name(folder))
        return std::unexpected(Error::invalid("invalid folder name \"" + folder + "\""));
    TRY(layout::register_chosen_file(folders, folder, file_id, item_id));
    return json::Value(nullptr);
}

json::Value detect_sims(CommandContext& context)
{
    auto installs = manage::detect_sim_installs();
    // Each detected install's community path goes to the approved-folder registry that
    // check_folder_arguments later consults.
    for (const auto& install : installs)
        guard::approve_detected(context.approved, install.community_path);
    return json::array_of(installs);
}

void log_message(const std::string& level, const std::string& message)
{
    // Only the exact lowercase words "warn" and "error" pick their levels; anything else, such as
    // "WARN" or "debug", logs at Info.
    LogLevel log_level = level == "warn" ? LogLevel::Warn : level == "error" ? LogLevel::Error : LogLevel::Info;
    write_log(log_level, "ui: " + message);
}

TextResult open_folder(CommandContext& context, const std::string& path)
{
    std::error_code ec;
    // This overload does not throw: a missing path, a plain file or an unreadable path all give
    // false and the same missing error.
    if (!std::filesystem::is_directory(path, ec))
        return std::unexpected(Error::missing(path + " does not exist."));
    TRY(context.app.shell().open_folder(path));
    return json::Value(nullptr);
}

json::Value load_state(const CommandContext& context)
{
    auto text = read_state_file(context.paths.data_dir);
    return text ? json::Value(std::move(*text)) : json::Value(nullptr);
}

TextResult save_state(const CommandContext& context, const std::string& json)
{
    auto saved = write_state_file(context.paths.data_dir, json);
    if (!saved) {
        // The failure is logged as well as returned, so the log keeps it even though the front end
        // shows only the text.
        write_log(LogLevel::Error, saved.error().text);
        return std::unexpected(std::move(saved.error()));
    }
    return json::Value(nullptr);
}

TextResult open_log(CommandContext& context)
{
    auto folder = log_folder();
    if (!folder)
        return std::unexpected(Error::missing("The log is not available."));
    std::error_code ec;
    // Creating the folder first means the shell is only asked to open a folder that exists; a
    // folder that already exists leaves ec clear.
    std::filesystem::create_directories(*folder, ec);
    if (ec)
        return std::unexpected(Error::system(ec.value(), platform::os_error_text(ec.value())));
    TRY(context.app.shell().open_folder(*folder));
    return json::Value(nullptr);
}

void quit_app(CommandContext& context)
{
    context.app.shell().request_exit(0);
}

void cancel_install(CommandContext& context, const std::string& id)
{
    context.cancels.cancel(id);
}

TextResult scan_community_task(const std::string& community, const std::optional<std::string>& library)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    return json::array_of(TRY(layout::scan_folders(folders)));
}

TextResult verify_addons_task(AppHandle& app, const std::string& community, const std::optional<std::string>& library)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    // The callback holds app by reference and is only used during verify_layouts, which passes
    // each done and total count to emit_verify_progress.
    auto rows = manage::verify_layouts(folders, [&app](std::uint64_t done, std::uint64_t total) {
        emit_verify_progress(app, done, total);
    });
    if (!rows) {
        write_log(LogLevel::Error, "check: " + rows.error().text);
        return std::unexpected(std::move(rows.error()));
    }
    std::vector<std::string> incomplete;
    for (const auto& row : *rows) {
        // A row is incomplete when its layout is not "ok" or any file is missing or of the wrong
        // size; 40 rows with one missing file log 40 with that folder named.
        if (row.layout != "ok" || row.missing != 0 || row.wrong_size != 0)
            incomplete.push_back(row.folder);
    }
    write_log(LogLevel::Info, verify_summary_line(rows->size(), incomplete));
    return json::array_of(*rows);
}

json::Value running_sims_task()
{
    json::Value list = json::Value::array();
    for (auto& sim : manage::find_running_sims())
        list.push_back(std::move(sim));
    return list;
}

TextResult apply_states_task(const std::string& community, const std::optional<std::string>& library,
    const std::vector<Change>& changes)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    auto results = manage::apply_each(folders, changes);
    // The loop reads changes[i] for each result, so it relies on apply_each giving one result per
    // change, in order; a line reads like "switch on X".
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::string description = std::string("switch ") + (changes[i].enabled ? "on " : "off ") + changes[i].folder;
        log_outcome(description, outcome_of(results[i].error));
    }
    return manage::to_json(results);
}

TextResult uninstall_addons_task(const std::string& community, const std::optional<std::string>& library,
    const std::vector<std::string>& names)
{
    auto folders = TRY(layout::resolve_folders(community, view(library)));
    auto results = manage::uninstall_each(folders, names);
    for (const auto& result : results) {
        std::string description = "uninstall " + result.folder + (result.files_kept ? " (link only, files kept)" : "");
        log_outcome(description, outcome_of(result.error));
    }
    return manage::to_json(results);
}

TextResult move_task(CommandContext& context, MoveDirection direction, const std::string& community,
    const std::string& library, const std::vector<std::string>& names)
{
    auto folders = TRY(layout::resolve_folders(community, library));
    std::vector<manage::FolderResult> results;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Each folder gets its own emitter numbered from one: the second of three names reports 2
        // of 3. The callback holds the emitter by reference, which lasts through this iteration's
        // move.
        MoveProgressEmitter emit(context.app, context.clock, name, i + 1, names.size());
        manage::ProgressFn progress = [&emit](std::uint64_t done, std::uint64_t total) { emit(done, total); };
        auto moved = direction == MoveDirection::ToLibrary ? manage::move_folder_to_library(folders, name, progress)
                                                           : manage::move_folder_to_community(folders, name, progress);
        // A failed move keeps only its text, which serves both the log line and the folder's
        // result; the loop goes on with the next name.
        std::optional<std::string> failure = moved ? std::nullopt : std::optional<std::string>(std::move(moved.error().text));
        std::string description = direction == MoveDirection::ToLibrary ? "move " + name + " to the storage folder"
                                                                        : "move " + name + " back from the storage folder";
        log_outcome(description, outcome_of(failure));
        results.push_back({ name, std::move(failure) });
    }
    return manage::to_json(results);
}

TextResult pick_folder(CommandContext& context, const std::string& title)
{
    auto picked = TRY(context.app.shell().pick_folder(title));
    // An empty pick answers null and approves nothing.
    if (!picked)
        return json::Value(nullptr);
    // The picked path is decoded without failing on bad bytes; approval must succeed before the
    // path is logged and returned, otherwise its failure is the answer.
    std::string path = text::decode_utf8_lossy(*picked);
    TRY(guard::approve_chosen(context.approved, path));
    write_log(LogLevel::Info, "folder chosen: " + path);
    return json::Value(path);
}

}  // namespace skyloft::commands
