/*
 * Builds the install command. It parses the site job, runs the folder guard, registers a cancel
 * flag under the job's install id and returns a Job that runs the install and sends each progress
 * record through emit_install_progress. The Registration object is shared with the job lambda, so
 * the flag's registration lasts as long as the install body runs.
 */
#include "main/commands/install_command.h"

#include "install/install_task.h"
#include "install/site_job.h"
#include "main/commands/args.h"
#include "main/commands/folder_guard.h"
#include "site/answers.h"

namespace skyloft::commands {

namespace {

// Removes the job's registration when the body ends, also when it ends by an exception (which
// the dispatcher answers).
class Registration {
public:
    Registration(Cancels& cancels, std::string id, CancelFlag flag)
        : m_cancels(cancels)
        , m_id(std::move(id))
        , m_flag(std::move(flag))
    {
    }
    // The flag is passed along with the id, so removal can tell this registration from a later one
    // under the same id.
    ~Registration() { m_cancels.remove(m_id, m_flag); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    [[nodiscard]] const std::atomic<bool>& flag() const { return *m_flag; }

private:
    Cancels& m_cancels;
    std::string m_id;
    CancelFlag m_flag;
};

Start install_from_site(CommandContext& c, const json::Value& arguments)
{
    auto job = install::parse_site_job(arguments);
    if (!job)
        return reject_text(std::move(job.error().text));
    if (auto guarded = check_folder_arguments(c.approved, job->community_path, job->library_path); !guarded)
        return reject_other(std::move(guarded.error().text));
    std::string id = install::install_id(*job);
    // The object is held by shared_ptr so the lambda can capture it by value while Registration
    // itself stays non-copyable.
    auto registration = std::make_shared<Registration>(c.cancels, id, c.cancels.register_install(id));
    // The context is captured by reference, so it must outlive the job.
    return Job([&c, job = std::move(*job), registration]() mutable -> Answer {
        install::ProgressFn progress = [&c](const install::InstallProgress& record) { emit_install_progress(c.app, record); };
        auto result = install::install_from_site_task(c.site, job, registration->flag(), progress, c.clock);
        // Releasing the lambda's hold before the answer is built unregisters the cancel flag as
        // soon as the install returns, not when the job is destroyed.
        registration.reset();
        if (!result)
            return std::unexpected(result.error().to_json());
        return site::install_result_json(*result);
    });
}

}  // namespace

std::vector<CommandSpec> install_commands(CommandContext& c)
{
    return {
        { "install_from_site", Runs::Task, ErrorForm::CommandError,
            [&c](const json::Value& arguments) { return install_from_site(c, arguments); } },
    };
}

void emit_install_progress(AppHandle& app, const install::InstallProgress& record)
{
    app.emit("install-progress", json::to_compact(install::to_value(record)));
}

}  // namespace skyloft::commands
