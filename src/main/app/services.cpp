/*
 * Fits the window's service interfaces onto the platform and update modules: start-at-login,
 * self-update, the front end's file source and the desktop entry that names the running program.
 * Which desktop entry and deep-link handler are used depends on whether update::user_places()
 * resolves. The autostart object resolves the program anew on every call. The updater builds its
 * update::SelfUpdater once, under a mutex, at its first use, and every later call reuses it.
 */
#include "main/app/services.h"

#include <cstdlib>
#include <mutex>

#include "common/dev_overrides.h"
#include "log/log.h"
#include "main/config/config.h"
#include "main/embedded/serve.h"
#include "main/update/self_updater.h"
#include "main/update/user_install.h"
#include "platform/desktop_entries.h"
#include "platform/known_folders.h"

namespace skyloft::app {
namespace {

// Each autostart call goes through this, so a failure to find the running executable comes back as
// that call's error.
Result<platform::DesktopProgram> this_program() { return desktop_entry_program(); }


class DesktopAutostart final : public window::Autostart {
public:
    Result<bool> is_enabled() override
    {
        auto program = TRY(this_program());
        return platform::is_start_at_login_enabled(program);
    }
    Result<> enable() override
    {
        auto program = TRY(this_program());
        return platform::enable_start_at_login(program, config::START_AT_LOGIN_ARGUMENTS);
    }
    Result<> disable() override
    {
        auto program = TRY(this_program());
        return platform::disable_start_at_login(program);
    }
};

// The updater is made at its first use: by then the log is open, so the development
// overrides it reads are logged.
class DesktopUpdater final : public window::Updater {
public:
    explicit DesktopUpdater(std::function<void()> release_instance)
        : m_release_instance(std::move(release_instance))
    {
    }

    // Only the version and the notes cross to the window; no offer from the updater gives none.
    Result<std::optional<window::UpdateOffer>> check() override
    {
        auto updater = TRY(get());
        auto offer = TRY(updater->check());
        if (!offer)
            return std::nullopt;
        return window::UpdateOffer { offer->version, offer->notes };
    }
    Result<> download(const std::function<void(const window::UpdateProgress&)>& progress) override
    {
        auto updater = TRY(get());
        auto done = updater->download([&progress](const update::DownloadEvent& event) {
            using Kind = update::DownloadEvent::Kind;
            // Started and Progress map to the same kinds; every other download kind is reported as
            // Finished.
            const auto kind = event.kind == Kind::Started ? window::UpdateProgress::Kind::Started
                : event.kind == Kind::Progress            ? window::UpdateProgress::Kind::Progress
                                                          : window::UpdateProgress::Kind::Finished;
            progress({ kind, event.content_length, event.chunk_length });
        });
        return done;
    }
    Result<> install() override
    {
        auto updater = TRY(get());
        auto done = updater->install();
        if (done)
            write_log(LogLevel::Info, "update installed");
        return done;
    }
    Result<> relaunch() override
    {
        // get() runs before the instance is released, so when the updater cannot be built, this
        // program stays the single instance and keeps its arguments.
        auto updater = TRY(get());
        if (m_release_instance)
            m_release_instance();
        return updater->relaunch();
    }

private:
    // Builds the updater at most once. A failed build caches nothing, so the next call tries
    // again. The mutex makes concurrent first calls share one updater.
    Result<update::SelfUpdater*> get()
    {
        std::lock_guard lock(m_mutex);
        if (m_updater)
            return m_updater.get();
        auto executable = TRY(platform::running_executable());
        auto cache = TRY(platform::local_app_data_folder());
        update::UpdaterSettings settings;
        settings.source = update::resolve_update_source();
        settings.current_version = std::string(config::VERSION);
        settings.platform_key = update::current_platform_key();
        // The installed folder is the executable's own folder, and downloads go to <local app
        // data>/<APP_IDENTIFIER>/update.
        settings.installed_folder = executable.parent_path();
        settings.running_executable = executable;
        settings.program_file = executable.filename().string();
        settings.download_folder = cache / platform::APP_IDENTIFIER / "update";
        // The development override SKYLOFT_CA_FILE adds one more certificate file for the update
        // requests.
        if (auto ca = development_override("SKYLOFT_CA_FILE"))
            settings.extra_ca_file = std::filesystem::path(*ca);
        m_updater = std::make_unique<update::SelfUpdater>(std::move(settings));
        return m_updater.get();
    }

    std::function<void()> m_release_instance;
    std::mutex m_mutex;
    std::unique_ptr<update::SelfUpdater> m_updater;
};

}  // namespace

Result<platform::DesktopProgram> desktop_entry_program()
{
    auto executable = TRY(platform::running_executable());
    auto places = update::user_places();
    // Without user places the error is dropped, and the program is named by its bare executable:
    // no arguments, hidden from the menu.
    if (!places)
        return platform::DesktopProgram { std::string(config::PRODUCT_NAME), std::string(config::DESKTOP_FILE_NAME), executable, {},
            platform::MenuListing::Hidden };
    return update::desktop_program_for(executable, *places);
}

Result<std::optional<platform::DesktopProgram>> deep_link_handler()
{
    auto executable = TRY(platform::running_executable());
    auto places = update::user_places();
    if (!places)
        return desktop_entry_program();
    return update::deep_link_handler_for(executable, *places);
}

std::filesystem::path program_icon_folder()
{
    auto executable = platform::running_executable();
    // An unknown executable path gives an empty folder instead of an error.
    if (!executable)
        return {};
    return executable->parent_path() / "icons";
}

std::unique_ptr<window::Autostart> desktop_autostart() { return std::make_unique<DesktopAutostart>(); }

std::unique_ptr<window::Updater> self_updater(std::function<void()> release_instance)
{
    return std::make_unique<DesktopUpdater>(std::move(release_instance));
}

window::FileSource front_end_source(const startup::AppContext& context)
{
    if (auto folder = development_override("SKYLOFT_UI_DIR")) {
        // Logged at the first request: the log is open by then, not yet while the window is made.
        return [source = window::folder_source(*folder, context.policy), folder = *folder, logged = false](std::string_view path) mutable {
            if (!logged) {
                logged = true;
                write_log(LogLevel::Warn, "development override: serving the front end from " + folder + " (SKYLOFT_UI_DIR)");
            }
            return source(path);
        };
    }
    return [files = context.files, origin = context.origin](std::string_view path) {
        // Every request goes through embedded::serve with the context's files and origin; the
        // response's fields are moved into the window's ServedFile.
        embedded::Response response = embedded::serve(files, path, origin);
        return window::ServedFile { response.status, std::move(response.content_type), std::move(response.headers), std::move(response.body) };
    };
}

}  // namespace skyloft::app
