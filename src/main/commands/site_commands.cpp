/*
 * Builds the table of site commands. Each task entry reads its arguments through Args and returns
 * either a rejection or a Job that runs a site task, and site_answer turns that task's result into
 * JSON or a CommandError object. sign_out is the only entry that runs on the main thread, and it
 * answers its errors as text. site_config_from_environment starts from the default SiteConfig and
 * replaces a field for each development override that is set, logging each one.
 */
#include "main/commands/site_commands.h"

#include <cstdlib>

#include "common/dev_overrides.h"
#include "adopt/sync_task.h"
#include "main/commands/args.h"
#include "main/commands/folder_guard.h"
#include "log/log.h"
#include "platform/memory.h"
#include "site/account_tasks.h"
#include "site/answers.h"
#include "site/command_error.h"
#include "site/records.h"
#include "site/store.h"

namespace skyloft::commands {

namespace {

// A site body's outcome as the command's answer: the result written by its writer, or the
// CommandError object.
template<typename T, typename Write>
Answer site_answer(std::expected<T, site::CommandError> result, Write write)
{
    // The error becomes its JSON object on the unexpected side of the Answer; a success goes
    // through the given writer.
    if (!result)
        return std::unexpected(result.error().to_json());
    return write(*result);
}

template<typename T, typename Write>
json::Value json_list(const std::vector<T>& items, Write write)
{
    // Starting from an empty array means an empty vector answers [] rather than null.
    json::Value list = json::Value::array();
    for (const auto& item : items)
        list.push_back(write(item));
    return list;
}

CommandSpec site_task(std::string_view name, std::function<Start(const Args&)> start)
{
    // Wraps the raw arguments in Args with the command name. name is a string_view, so its text
    // must outlive the table, which is why every caller passes a string literal.
    return { name, Runs::Task, ErrorForm::CommandError, [name, start](const json::Value& args) { return start(Args(name, args)); } };
}

}  // namespace

std::vector<CommandSpec> site_commands(CommandContext& c)
{
    // The lambdas capture c and s by reference, so the context must outlive every Job they return.
    const site::SiteContext& s = c.site;
    return {
        site_task("sign_in", [&s](const Args& a) -> Start {
            READ_ARG(token, a.text("token"));
            return Job([&s, token = std::move(*token)]() mutable {
                auto user = site::sign_in_task(s, token);
                // The token is wiped from the job's own copy once sign-in has used it, whatever
                // the outcome.
                platform::wipe_secret(token);
                return site_answer(std::move(user), site::user_json);
            });
        }),
        site_task("sync_addons", [&c, &s](const Args& a) -> Start {
            READ_ARG(community, a.text("community"));
            READ_ARG(library, a.optional_text("library"));
            // The guard runs before the Job is made, so a refused folder starts no work.
            if (auto guarded = check_folder_arguments(c.approved, *community, *library); !guarded)
                return reject_other(std::move(guarded.error().text));
            return Job([&s, community = *community, library = *library] {
                // Turns the captured optional string into an optional view of it; the view stays
                // valid because the string lives in the lambda.
                std::optional<std::string_view> storage = library ? std::optional<std::string_view>(*library) : std::nullopt;
                auto synced = adopt::sync_addons_task(s, community, storage);
                // The pages and the folders' reading leave tens of megabytes freed here and
                // there; they go back before the answer's text is written.
                platform::return_free_memory();
                return site_answer(std::move(synced), [](adopt::SyncResult& result) {
                    // The writer takes a non-const SyncResult so take_json_text can be called on
                    // it, and the answer is that text passed through written_answer rather than a
                    // built json::Value.
                    return written_answer(result.take_json_text());
                });
            });
        }),
        site_task("current_user", [&s](const Args&) -> Start {
            return Job([&s] { return site_answer(site::current_user_task(s), site::user_json); });
        }),
        site_task("fetch_addon", [&s](const Args& a) -> Start {
            READ_ARG(id, a.u64("id"));
            return Job([&s, id = *id] { return site_answer(site::fetch_addon_task(s, id), site::addon_details_json); });
        }),
        site_task("fetch_install_info", [&s](const Args& a) -> Start {
            READ_ARG(id, a.u64("id"));
            return Job([&s, id = *id] { return site_answer(site::fetch_install_info_task(s, id), site::library_item_json); });
        }),
        site_task("fetch_follows", [&s](const Args&) -> Start {
            return Job([&s] { return site_answer(site::fetch_follows_task(s), site::follows_json); });
        }),
        site_task("fetch_feed", [&s](const Args&) -> Start {
            return Job([&s] {
                return site_answer(site::fetch_feed_task(s), [](const auto& items) { return json_list(items, site::feed_item_json); });
            });
        }),
        site_task("fetch_store", [&s](const Args& a) -> Start {
            READ_ARG(list, a.text("list"));
            return Job([&s, list = *list] {
                return site_answer(site::fetch_store_task(s, list), [](const auto& items) { return json_list(items, site::store_item_json); });
            });
        }),
        site_task("fetch_purchases", [&s](const Args&) -> Start {
            return Job([&s] {
                return site_answer(site::fetch_purchases_task(s), [](const auto& items) { return json_list(items, site::purchase_item_json); });
            });
        }),
        site_task("skip_update", [&s](const Args& a) -> Start {
            READ_ARG(file_id, a.u64("fileId"));
            return Job([&s, file_id = *file_id] {
                return site_answer(site::skip_update_task(s, file_id), [](const std::optional<std::string>& version) {
                    return json::or_null(version);
                });
            });
        }),
        site_task("remove_download", [&s](const Args& a) -> Start {
            READ_ARG(file_id, a.u64("fileId"));
            return Job([&s, file_id = *file_id]() -> Answer {
                auto removed = site::remove_download_task(s, file_id);
                if (!removed)
                    return std::unexpected(removed.error().to_json());
                // A success carries no data, so the answer is JSON null.
                return json::Value(nullptr);
            });
        }),
        { "sign_out", Runs::Main, ErrorForm::Text, [&s](const json::Value&) -> Start {
             // This body runs synchronously on the main thread: it returns the Answer directly
             // instead of a Job, and a failure is answered as plain text.
             write_log(LogLevel::Info, "sign out");
             auto deleted = site::delete_token(*s.credentials);
             if (!deleted)
                 return reject_text(deleted.error().text);
             return Answer(json::Value(nullptr));
         } },
    };
}

site::SiteConfig site_config_from_environment()
{
    site::SiteConfig config;
    // An unset variable leaves the config's default in place; a set one is logged at WARN with its
    // value and then applied.
    auto override_with = [](const char* variable, auto apply) {
        auto value = development_override(variable);
        if (!value)
            return;
        write_log(LogLevel::Warn, std::string("development override: ") + variable + " is " + *value);
        apply(std::move(*value));
    };
    override_with("SKYLOFT_SITE_ORIGIN", [&](std::string v) { config.site_origin = std::move(v); });
    override_with("SKYLOFT_IMAGE_ORIGIN", [&](std::string v) { config.image_origin = std::move(v); });
    override_with("SKYLOFT_STORE_HOST", [&](std::string v) { config.paid_download_host = std::move(v); });
    // This value is converted to a filesystem path, while the other three stay strings.
    override_with("SKYLOFT_CA_FILE", [&](std::string v) { config.extra_ca_file = std::filesystem::path(std::move(v)); });
    return config;
}

}  // namespace skyloft::commands
