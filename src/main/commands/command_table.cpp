/*
 * Builds the dispatcher's table from the local commands, followed by the site and install
 * commands. Each entry's first step reads its arguments with READ_ARG in the order written, so the
 * first bad argument is the one reported. Where folders are involved, it then runs
 * check_folder_arguments. Main entries answer from that step. Task entries return a Job that
 * captures copies of the values read, because the Args is a temporary of the first step and holds
 * its JSON object by reference.
 */
#include "main/commands/command_table.h"

#include "main/commands/args.h"
#include "main/commands/bodies.h"
#include "main/commands/folder_guard.h"
#include "main/commands/install_command.h"
#include "main/commands/site_commands.h"

namespace skyloft::commands {

namespace {

// A body's Error becomes a plain-text rejection holding only its text; a success value is moved
// into the answer.
Answer answer(TextResult result)
{
    if (!result)
        return reject_text(std::move(result.error().text));
    return std::move(*result);
}

Answer null_answer()
{
    return json::Value(nullptr);
}

// Main commands answer at once; task commands hand their body to the blocking pool.
CommandSpec main_command(std::string_view name, std::function<Start(const Args&)> start)
{
    // A fresh Args is built for each call with the command's name, so every argument error names
    // the command it came from.
    return { name, Runs::Main, ErrorForm::Text, [name, start](const json::Value& args) { return start(Args(name, args)); } };
}

CommandSpec task_command(std::string_view name, ErrorForm errors, std::function<Start(const Args&)> start)
{
    return { name, Runs::Task, errors, [name, start](const json::Value& args) { return start(Args(name, args)); } };
}

CommandSpec move_command(std::string_view name, MoveDirection direction, CommandContext& c)
{
    // c is captured by reference in both the step and the job; the command context outlives the
    // dispatcher, and the move body needs its app and clock.
    return task_command(name, ErrorForm::Text, [&c, direction](const Args& a) -> Start {
        READ_ARG(community, a.text("community"));
        READ_ARG(library, a.text("library"));
        READ_ARG(folders, a.text_list("folders"));
        // The guard runs only after every argument is read, so a missing argument is reported
        // before a folder that fails the guard.
        READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
        // The job owns copies, so nothing in it points into the arguments after this step returns.
        return Job([&c, direction, community = *community, library = *library, folders = *folders] {
            return answer(move_task(c, direction, community, library, folders));
        });
    });
}

std::vector<CommandSpec> local_commands(CommandContext& c)
{
    return {
        main_command("check_library", [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.text("library"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            return answer(check_library(*community, *library));
        }),
        main_command("folders_stamp", [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            return answer(folders_stamp(*community, *library));
        }),
        main_command("choose_file", [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(folder, a.text("folder"));
            READ_ARG(file_id, a.u64("fileId"));
            READ_ARG(item_id, a.u64("itemId"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            return answer(choose_file(*community, *library, *folder, *file_id, *item_id));
        }),
        main_command("detect_sims", [&c](const Args&) -> Start { return Answer(detect_sims(c)); }),
        main_command("log_message", [](const Args& a) -> Start {
            READ_ARG(level, a.text("level"));
            READ_ARG(message, a.text("message"));
            log_message(*level, *message);
            return null_answer();
        }),
        main_command("open_folder", [&c](const Args& a) -> Start {
            READ_ARG(path, a.text("path"));
            return answer(open_folder(c, *path));
        }),
        main_command("load_state", [&c](const Args&) -> Start { return Answer(load_state(c)); }),
        main_command("save_state", [&c](const Args& a) -> Start {
            READ_ARG(json, a.text("json"));
            return answer(save_state(c, *json));
        }),
        main_command("open_log", [&c](const Args&) -> Start { return answer(open_log(c)); }),
        main_command("quit_app", [&c](const Args&) -> Start {
            quit_app(c);
            return null_answer();
        }),
        main_command("cancel_install", [&c](const Args& a) -> Start {
            READ_ARG(id, a.text("id"));
            cancel_install(c, *id);
            return null_answer();
        }),
        task_command("scan_community", ErrorForm::Text, [&c](const Args& a) -> Start {
            // This command takes the community folder under the key "path", and the guard checks
            // it as the community.
            READ_ARG(path, a.text("path"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *path, *library));
            return Job([path = *path, library = *library] { return answer(scan_community_task(path, library)); });
        }),
        task_command("verify_addons", ErrorForm::Text, [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            // The job keeps c by reference to reach c.app for progress events.
            return Job([&c, community = *community, library = *library] {
                return answer(verify_addons_task(c.app, community, library));
            });
        }),
        task_command("apply_states", ErrorForm::Text, [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(changes, a.changes("changes"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            return Job([community = *community, library = *library, changes = *changes] {
                return answer(apply_states_task(community, library, changes));
            });
        }),
        task_command("uninstall_addons", ErrorForm::Text, [&c](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            READ_ARG(folders, a.text_list("folders"));
            READ_ARG(guarded, check_folder_arguments(c.approved, *community, *library));
            return Job([community = *community, library = *library, folders = *folders] {
                return answer(uninstall_addons_task(community, library, folders));
            });
        }),
        move_command("move_to_library", MoveDirection::ToLibrary, c),
        move_command("move_to_community", MoveDirection::ToCommunity, c),
        task_command("running_sims", ErrorForm::Text, [](const Args&) -> Start {
            // No arguments are read; any that are passed are ignored.
            return Job([] { return Answer(running_sims_task()); });
        }),
        task_command("pick_folder", ErrorForm::Text, [&c](const Args& a) -> Start {
            READ_ARG(title, a.text("title"));
            // Though listed as a task, this step returns an Answer rather than a Job, so the
            // picker runs on the runtime worker and nothing goes to the blocking pool.
            return answer(pick_folder(c, *title));
        }),
    };
}

}  // namespace

std::vector<CommandSpec> build_command_table(CommandContext& context)
{
    // The dispatcher's map keeps the first spec of a name, so a site or install command named like
    // a local one would never be reached.
    auto commands = local_commands(context);
    for (auto& command : site_commands(context))
        commands.push_back(std::move(command));
    for (auto& command : install_commands(context))
        commands.push_back(std::move(command));
    return commands;
}

}  // namespace skyloft::commands
