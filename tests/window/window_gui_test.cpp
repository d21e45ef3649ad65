// The real window on a virtual display: a page served from the application's scheme calls
// commands and shell operations through the bridge and receives an event.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "main/commands/dispatcher.h"
#include "main/window/desktop_shell.h"
#include "support/temp_dir.h"

namespace skyloft::window {
namespace {

using namespace commands;

// Ends a hung run (the page never reported) with code 3 instead of blocking the suite.
class Watchdog {
public:
    // The thread waits up to 120 seconds for the destructor's signal. On a timeout it posts
    // request_exit(3) to the main queue, so the exit runs on the thread that owns the window.
    // queue and shell are held by reference and must outlive the watchdog.
    Watchdog(MainQueue& queue, DesktopShell& shell)
        : m_thread([this, &queue, &shell] {
            std::unique_lock lock(m_mutex);
            // The predicate covers a flag set before the wait began and also spurious wakeups.
            if (!m_done.wait_for(lock, std::chrono::seconds(120), [this] { return m_finished; }))
                queue.post([&shell] { shell.request_exit(3); });
        })
    {
    }
    // The flag is set under the lock and only then notified, so the thread cannot miss it; join
    // keeps the thread from outliving the references it holds.
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last, so the mutex, condition variable and flag are constructed before the thread
    // starts using them.
    std::thread m_thread;
};

// Width and height from a PNG file's header.
std::pair<int, int> png_size(const std::filesystem::path& png)
{
    // A PNG stores width and height big-endian at bytes 16 and 20 of its header chunk; a file
    // shorter than 24 bytes leaves zeros, giving {0, 0}.
    std::ifstream in(png, std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto be32 = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
    return { be32(16), be32(20) };
}

// Every test starts the toolkit on the display first; each gets its own storage folder.
class WindowGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolkit needs a display; without one every test here fails at once with this hint.
        ASSERT_TRUE(init_toolkit(m_argc, m_argv)) << "no display: run through tests/window/run_in_display.sh";
    }

    testing::TempDir m_storage;

private:
    // A writable, null-terminated argv with just a program name, because init_toolkit takes char**
    // and may edit it.
    int m_argc = 1;
    char m_name[16] = "window_gui_test";
    char* m_args[2] = { m_name, nullptr };
    char** m_argv = m_args;
};

// The main window's options as the program sets them, the pages served from `files`.
ShellOptions window_options(const std::filesystem::path& storage, FileSource files)
{
    ShellOptions options;
    options.title = "Skyloft Manager";
    options.width = 1180;
    options.height = 760;
    options.storage_folder = storage;
    options.files = std::move(files);
    return options;
}

TEST_F(WindowGui, PageTalksToTheBackEndThroughTheBridge)
{
    MainQueue queue;
    Cancels cancels;
    auto runtime = std::make_unique<WorkerPool>(2);
    auto blocking = std::make_unique<WorkerPool>(4);
    ShellOptions options = window_options(m_storage.path(),
        folder_source(FIXTURE_DIR, "default-src 'self'; script-src 'self'; frame-src 'none'; object-src 'none'"));
    options.min_width = 960;
    options.min_height = 620;
    options.version = "0.1.7";
    options.icon_folder = ICON_FOLDER;  // the program's icons as the build lays them out
    auto made = DesktopShell::create(std::move(options), queue, *blocking, cancels, nullptr, nullptr);
    ASSERT_TRUE(made) << made.error().text;
    DesktopShell& shell = **made;
    AppHandle app(shell, queue);
    // The page is expected to read this back as results["deepLink"].
    shell.set_current_deep_link(std::vector<std::string> { "skyloft-manager://install?addon=1&item=2" });

    const std::filesystem::path screenshot = std::filesystem::path(ARTIFACT_DIR) / "window-fixture.png";
    std::filesystem::create_directories(screenshot.parent_path());
    std::filesystem::remove(screenshot);
    json::Value results;
    WindowState state;
    // Both start as errors, so if the callback or the command never runs, the assertions fail with
    // these texts.
    Result<> snapshot = std::unexpected(Error::system(0, "not taken"));
    Result<std::optional<std::string>> picked_on_worker = std::unexpected(Error::system(0, "not asked"));

    std::vector<CommandSpec> table {
        { "ping", Runs::Task, ErrorForm::Text,
            [&app](const json::Value& args) -> Start {
                // A missing "word" becomes null; it is captured by value because the job runs
                // later on a worker.
                json::Value word = args.value("word", json::Value(nullptr));
                return Job([&app, word]() -> Answer {
                    app.emit("pong", json::to_compact(json::Value { { "echo", word }, { "text", "\"</script>\u2028'" } }));
                    return json::Value { { "word", word } };
                });
            } },
        { "pick_on_main", Runs::Main, ErrorForm::Text,
            [&shell](const json::Value&) -> Start {
                // Asked on the main thread, the picker must refuse, and that refusal reaches the
                // page as the command's error text.
                auto picked = shell.pick_folder("Choose a folder");
                return picked ? Answer(json::Value(nullptr)) : reject_text(picked.error().text);
            } },
        { "pick_on_worker", Runs::Task, ErrorForm::Text,
            [&shell, &picked_on_worker](const json::Value&) -> Start {
                // Runs on a worker and stays open until the pool is reset, after which it is
                // expected to report "none", not an error.
                picked_on_worker = shell.pick_folder("Choose a folder");
                return Answer(json::Value(nullptr));
            } },
        { "request_close", Runs::Main, ErrorForm::Text,
            [&shell](const json::Value&) -> Start {
                shell.request_close();
                return Answer(json::Value(nullptr));
            } },
        { "fail_structured", Runs::Main, ErrorForm::CommandError, [](const json::Value&) -> Start { return reject_other("Refused."); } },
        { "report", Runs::Main, ErrorForm::Text,
            [&](const json::Value& args) -> Start {
                // The state is read before the snapshot, and exit is requested only from the
                // snapshot callback, so run() returns after the screenshot is written.
                results = args.value("results", json::Value(nullptr));
                state = shell.window_state();
                shell.snapshot(screenshot, [&](Result<> taken) {
                    snapshot = std::move(taken);
                    shell.request_exit(0);
                });
                return Answer(json::Value(nullptr));
            } },
    };
    Dispatcher dispatcher(std::move(table), queue, *runtime, *blocking);
    shell.set_dispatcher(dispatcher);
    // A display without a tray host is no failure.
    ASSERT_TRUE(shell.build_tray());
    shell.show_main_window();

    int code = 0;
    {
        Watchdog watchdog(queue, shell);
        code = shell.run();
        // The picker left open at the end answers "none", so the worker can finish.
        runtime.reset();
    }
    // Code 3 means the watchdog fired because the page never invoked "report".
    ASSERT_EQ(code, 0) << "the page did not report";

    // Prints everything the page reported when any check below fails.
    SCOPED_TRACE(json::to_pretty(results));
    EXPECT_FALSE(results.contains("failure"));
    EXPECT_EQ(results["origin"], "skyloft://localhost");
    EXPECT_EQ(results["inlineRan"], false);  // the policy header is enforced
    EXPECT_EQ(results["apiFrozen"], true);
    EXPECT_EQ(results["handlerHidden"], true);  // only the isolated relay reaches the handler
    EXPECT_EQ(results["deliverHidden"], true);
    EXPECT_EQ(results["version"], "0.1.7");
    EXPECT_EQ(json::to_compact(results["deepLink"]), R"(["skyloft-manager://install?addon=1&item=2"])");
    EXPECT_EQ(results["visible"], true);
    EXPECT_EQ(json::to_compact(results["ping"]), R"({"word":"hi"})");
    EXPECT_EQ(results["pong"]["echo"], "hi");
    EXPECT_EQ(results["pong"]["text"], "\"</script>\u2028'");
    EXPECT_EQ(json::to_compact(results["structured"]), R"({"kind":"other","message":"Refused.","resetAt":null,"retryAfter":null})");
    EXPECT_EQ(results["unknown"], "Command no_such_command not found");
    EXPECT_NE(results["openPath"].dump().find("not allowed"), std::string::npos);
    EXPECT_NE(results["openUrl"].dump().find("is not allowed"), std::string::npos);
    EXPECT_EQ(results["autostart"], "This is not available yet.");
    EXPECT_EQ(results["updater"], "This is not available yet.");
    EXPECT_EQ(results["permission"], "granted");
    const std::string notify = results["notify"].is_string() ? results["notify"].get<std::string>() : "";
    // Depends on whether the display has a notification service; either outcome passes.
    EXPECT_TRUE(notify == "resolved" || notify.starts_with("The notification could not be shown: ")) << notify;
    EXPECT_EQ(results["drag"], "There is no mouse press to drag the window from.");
    EXPECT_EQ(results["visibleAfterHide"], true);  // minimized, not hidden
    EXPECT_EQ(results["pickOnMain"], "The folder picker cannot wait on the main thread.");
    EXPECT_EQ(results["closeIntercepted"], true);
    ASSERT_TRUE(picked_on_worker) << picked_on_worker.error().text;
    EXPECT_FALSE(*picked_on_worker);

    EXPECT_EQ(state.width, 1180);
    EXPECT_EQ(state.height, 760);
    EXPECT_FALSE(state.decorated);
    // Integer division: the window must sit centred on its monitor, rounded down.
    EXPECT_EQ(state.x, (state.monitor_width - 1180) / 2);  // centred
    EXPECT_EQ(state.y, (state.monitor_height - 760) / 2);
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.icon_name, "skyloft-manager");
    ASSERT_TRUE(snapshot) << snapshot.error().text;
    // The screenshot must match the window's size exactly, so it captures the whole page.
    EXPECT_EQ(png_size(screenshot), std::make_pair(1180, 760));
}

// Runs one page until it invokes "report"; the reported value, or null when the run failed.
json::Value report_of(const std::filesystem::path& page, const std::filesystem::path& storage)
{
    // One worker per pool is enough for a page that only reports; each call builds a shell with
    // its own queue.
    MainQueue queue;
    Cancels cancels;
    auto runtime = std::make_unique<WorkerPool>(1);
    auto blocking = std::make_unique<WorkerPool>(1);
    auto made = DesktopShell::create(window_options(storage, folder_source(page, "default-src 'self'")), queue, *blocking, cancels,
        nullptr, nullptr);
    // The caller gets null, and its comparison fails rather than crashing on a missing shell.
    EXPECT_TRUE(made);
    if (!made)
        return nullptr;
    DesktopShell& shell = **made;
    json::Value results;
    std::vector<CommandSpec> table {
        { "report", Runs::Main, ErrorForm::Text,
            [&](const json::Value& args) -> Start {
                results = args.value("results", json::Value(nullptr));
                shell.request_exit(0);
                return Answer(json::Value(nullptr));
            } },
    };
    Dispatcher dispatcher(std::move(table), queue, *runtime, *blocking);
    shell.set_dispatcher(dispatcher);
    // Declared after the dispatcher, so it is destroyed, and its thread joined, before the
    // dispatcher and shell go away.
    Watchdog watchdog(queue, shell);
    EXPECT_EQ(shell.run(), 0);
    return results;
}

TEST_F(WindowGui, LocalStorageOutlivesTheWindow)
{
    // These pages live in a folder next to the main fixture.
    const std::filesystem::path page = std::filesystem::path(FIXTURE_DIR).parent_path() / "window-storage";
    // The count rises across two separate windows on the same storage folder, while a fresh folder
    // starts again at 1.
    EXPECT_EQ(json::to_compact(report_of(page, m_storage.path())), R"({"runs":1})");
    EXPECT_EQ(json::to_compact(report_of(page, m_storage.path())), R"({"runs":2})");
    testing::TempDir other;
    EXPECT_EQ(json::to_compact(report_of(page, other.path())), R"({"runs":1})");
}

TEST_F(WindowGui, OnlyTheTopFrameGetsTheShell)
{
    const std::filesystem::path page = std::filesystem::path(FIXTURE_DIR).parent_path() / "window-frames";
    // The subframe loads but must not see the API that the top frame has.
    EXPECT_EQ(json::to_compact(report_of(page, m_storage.path())), R"({"topHasApi":true,"frameLoaded":"frame","frameHasApi":false})");
}

}  // namespace
}  // namespace skyloft::window
