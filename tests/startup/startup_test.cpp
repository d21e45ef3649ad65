/*
 * Tests the start-up sequence through recording fakes. RecordingSteps implements SetupSteps and
 * logs each call as a short text, RecordingTarget stands in for the window a second start reaches,
 * and FakeProgram drives run_entry through its stages. setup_app must call the steps in a fixed
 * order, stop at a fatal step and show the window unless the exact --minimized flag is present.
 * on_second_instance and second_start_line decide when arguments form a deep link and how the log
 * names it. run_entry maps the way each stage ends to an Ending, an exit code and a detail text.
 */
#include "main/startup/startup.h"

#include "main/config/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skyloft::startup {
namespace {

using Calls = std::vector<std::string>;

// Names the one step a RecordingSteps makes fail; Nothing lets every step succeed.
enum class Fails { Nothing, DeepLinks, LogFolder, DataFolder, Tray };

// Records every step in order; one chosen step fails.
class RecordingSteps final : public SetupSteps {
public:
    explicit RecordingSteps(Fails fails = Fails::Nothing)
        : m_fails(fails)
    {
    }

    // Each override records its text before returning, so a step that fails still appears in
    // calls.
    Result<> register_deep_link_scheme() override
    {
        calls.push_back("deep links");
        return fail_if(Fails::DeepLinks, "no entry");
    }
    // A failed log-folder lookup returns no value rather than an error; the tests expect set-up to
    // skip set_log_folder and carry on.
    std::optional<std::filesystem::path> resolve_log_folder() override
    {
        calls.push_back("log folder?");
        if (m_fails == Fails::LogFolder)
            return std::nullopt;
        return "/logs";
    }
    void set_log_folder(const std::filesystem::path& folder) override { calls.push_back("log folder " + folder.string()); }
    void log_info(const std::string& line) override { calls.push_back("log " + line); }
    void install_panic_hook() override { calls.push_back("panic hook"); }
    Result<std::filesystem::path> resolve_data_folder() override
    {
        calls.push_back("data folder?");
        if (m_fails == Fails::DataFolder)
            return std::unexpected(Error::system(0, "no home"));
        return "/data";
    }
    // Always hands back the same settings text, which register_approved_folders is then expected
    // to receive.
    std::optional<std::string> read_state_file(const std::filesystem::path& data_folder) override
    {
        calls.push_back("read state " + data_folder.string());
        return std::string(R"({"libraryPaths":{}})");
    }
    void register_approved_folders(const std::filesystem::path& data_folder, std::optional<std::string> settings) override
    {
        // value_or("none") makes a missing settings text visible in the record.
        calls.push_back("approved " + data_folder.string() + " " + settings.value_or("none"));
    }
    void register_paths(const std::filesystem::path& data_folder) override { calls.push_back("paths " + data_folder.string()); }
    Result<> build_tray() override
    {
        calls.push_back("tray");
        return fail_if(Fails::Tray, "no menu");
    }
    void show_main_window() override { calls.push_back("show"); }

    // Public so a test can compare the whole sequence with one EXPECT_EQ.
    Calls calls;

private:
    // Returns an error only when step is the one chosen to fail; setup_app prefixes its text, e.g.
    // "no menu" becomes "the tray icon could not be built: no menu".
    Result<> fail_if(Fails step, const char* text) const
    {
        if (m_fails == step)
            return std::unexpected(Error::system(0, text));
        return {};
    }
    Fails m_fails;
};

// The site line of the log quotes this site_origin.
const Build BUILD { .version = "0.1.7", .site_origin = "https://hangar-nine.test" };
// Calls made before the start line: deep-link registration, the log-folder lookup, and setting the
// folder it found.
const Calls BEFORE_START_LINE { "deep links", "log folder?", "log folder /logs" };
// Calls from the site line, logged right after the start line, up to the tray; "show" is left out
// because only some cases expect it.
const Calls AFTER_START_LINE { "log built for the site https://hangar-nine.test", "panic hook", "data folder?", "read state /data", R"(approved /data {"libraryPaths":{}})", "paths /data", "tray" };

// Returns first, then line, then rest, as one list; first is taken by value so the caller's list
// is unchanged. E.g. joined({"a"}, "b", {"c"}) gives {"a", "b", "c"}, and an empty rest just
// appends line.
Calls joined(Calls first, const std::string& line, const Calls& rest)
{
    first.push_back(line);
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

TEST(SetupApp, RunsItsStepsInOrderAndShowsTheWindowUnlessMinimized)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Calls expected;
    };
    // shown adds "show" after the tray; hidden ends at the tray, and its start line says "in the
    // background".
    const Calls shown = joined(joined(BEFORE_START_LINE, "log started 0.1.7", AFTER_START_LINE), "show", {});
    const Calls hidden = joined(BEFORE_START_LINE, "log started 0.1.7 in the background", AFTER_START_LINE);
    // Only an argument exactly equal to "--minimized" hides the window, at any position, the first
    // included; another letter case, a suffix or a trailing blank do not, and neither does a deep
    // link alone.
    const Case cases[] = {
        { "no arguments", { "/bin/skyloft-manager" }, shown },
        { "minimized", { "/bin/skyloft-manager", "--minimized" }, hidden },
        { "minimized after a link", { "/bin/skyloft-manager", "skyloft-manager://login?x=1", "--minimized" }, hidden },
        { "the program path itself", { "--minimized" }, hidden },
        { "another letter case", { "/bin/skyloft-manager", "--Minimized" }, shown },
        { "something added", { "/bin/skyloft-manager", "--minimized=yes" }, shown },
        { "a blank added", { "/bin/skyloft-manager", "--minimized " }, shown },
        { "a deep link", { "/bin/skyloft-manager", "skyloft-manager://install?addon=1" }, shown },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSteps steps;
        EXPECT_TRUE(setup_app(steps, c.args, BUILD));
        EXPECT_EQ(steps.calls, c.expected);
    }
}

TEST(SetupApp, AFatalStepStopsSetUpAndLaterStepsDoNotRun)
{
    struct Case {
        const char* name;
        Fails fails;
        std::optional<std::string> error;
        Calls expected;
    };
    // The data-folder case stops right after asking for the folder, so no state is read and no
    // tray is built.
    const Calls started = joined(BEFORE_START_LINE, "log started 0.1.7", { "log built for the site https://hangar-nine.test", "panic hook", "data folder?" });
    // Each fatal error gets a step-specific prefix; when the tray fails, every earlier call has
    // run but "show" has not.
    const Case cases[] = {
        // Before the log and the panic hook exist: nothing is logged.
        { "deep-link registration", Fails::DeepLinks, "the deep-link scheme could not be registered: no entry", { "deep links" } },
        { "data folder", Fails::DataFolder, "the data folder is not known: no home", started },
        { "tray", Fails::Tray, "the tray icon could not be built: no menu", joined(BEFORE_START_LINE, "log started 0.1.7", AFTER_START_LINE) },
        // Not fatal: the program runs without a log.
        { "log folder", Fails::LogFolder, std::nullopt,
            joined(joined({ "deep links", "log folder?" }, "log started 0.1.7", AFTER_START_LINE), "show", {}) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSteps steps(c.fails);
        auto result = setup_app(steps, { "/bin/skyloft-manager" }, BUILD);
        // Cases without an error still check that set-up succeeds.
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, *c.error);
        } else {
            EXPECT_TRUE(result);
        }
        EXPECT_EQ(steps.calls, c.expected);
    }
}

TEST(SetupApp, TheSiteLineNamesTheBuiltInAddressAndWhetherItIsThePlaceholder)
{
    struct Case {
        const char* name;
        std::string_view site_origin;
        std::string expected;
    };
    // Only the placeholder address gets the warning naming the build variable; an address sharing
    // only part of its host gets the plain line.
    const std::string placeholder(config::SITE_PLACEHOLDER);
    const Case cases[] = {
        { "the real site", "https://hangar-nine.test", "log built for the site https://hangar-nine.test" },
        { "the placeholder", config::SITE_PLACEHOLDER,
            "log built for the site " + placeholder
                + ", a placeholder that reaches no real site; build with SKYLOFT_SITE_ADDRESS=https://HOST for the real one" },
        { "a site under the placeholder's host", "https://images.skyloft.example", "log built for the site https://images.skyloft.example" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSteps steps;
        ASSERT_TRUE(setup_app(steps, { "/bin/skyloft-manager" }, { .version = "0.1.7", .site_origin = c.site_origin }));
        // Right after the start line.
        ASSERT_GE(steps.calls.size(), 5u);
        // Index 3 is the start line because BEFORE_START_LINE holds three calls ahead of it; index
        // 4 is the site line.
        EXPECT_EQ(steps.calls[3], "log started 0.1.7");
        EXPECT_EQ(steps.calls[4], c.expected);
    }
}

// Records what a second start asks of the window: the current deep link (the first link, plus "
// and more" if several), each event with its payload, and showing.
class RecordingTarget final : public SecondStartTarget {
public:
    void set_current_deep_link(std::vector<std::string> links) override
    {
        calls.push_back("current " + links.at(0) + (links.size() == 1 ? "" : " and more"));
    }
    void emit_event(std::string_view event, const std::string& payload) override { calls.push_back(std::string(event) + " " + payload); }
    void show_main_window() override { calls.push_back("show"); }
    Calls calls;
};

TEST(SecondStart, OnlyTheProgramPathAndOneLinkOfTheSchemeMakeADeepLink)
{
    const std::string link = "skyloft-manager://install?addon=1&item=2";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Calls expected;
    };
    // A link counts only when the arguments are the program path and exactly one more argument
    // carrying the scheme, in any letter case, followed by "//" and no blank or line break. It
    // reaches the page as a JSON array with quotes and backslashes escaped. Every case ends with
    // "show", so --minimized never hides the window on a second start.
    const Case cases[] = {
        { "one link", { "/bin/skyloft-manager", link },
            { "current " + link, R"(deep-link://new-url ["skyloft-manager://install?addon=1&item=2"])", "show" } },
        { "the scheme in capitals", { "/bin/skyloft-manager", "SKYLOFT-MANAGER://login?token=t" },
            { "current SKYLOFT-MANAGER://login?token=t", R"(deep-link://new-url ["SKYLOFT-MANAGER://login?token=t"])", "show" } },
        { "quotes in the link reach the page as JSON text", { "/bin/skyloft-manager", R"(skyloft-manager://x?q="a"\)" },
            { R"(current skyloft-manager://x?q="a"\)", R"(deep-link://new-url ["skyloft-manager://x?q=\"a\"\\"])", "show" } },
        { "no argument", { "/bin/skyloft-manager" }, { "show" } },
        { "nothing at all", {}, { "show" } },
        { "two links", { "/bin/skyloft-manager", link, link }, { "show" } },
        { "minimized before the link", { "/bin/skyloft-manager", "--minimized", link }, { "show" } },
        { "minimized alone still shows", { "/bin/skyloft-manager", "--minimized" }, { "show" } },
        { "another scheme", { "/bin/skyloft-manager", "https://skyloft.example/install?addon=1" }, { "show" } },
        { "a longer scheme", { "/bin/skyloft-manager", "skyloft-manager2://install" }, { "show" } },
        { "the scheme alone", { "/bin/skyloft-manager", "skyloft-manager:" }, { "show" } },
        { "a line break inside", { "/bin/skyloft-manager", "skyloft-manager://install\n--x" }, { "show" } },
        { "a blank inside", { "/bin/skyloft-manager", "skyloft-manager://install ?a" }, { "show" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        on_second_instance(target, c.args);
        EXPECT_EQ(target.calls, c.expected);
    }
}

TEST(SecondStart, TheLogLineNamesWhereTheLinkLeadsButNotItsQuery)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    // The log keeps the link only up to its query or fragment, so tokens after '?' or '#' never
    // reach it; without a valid link the line says the window was brought forward.
    const Case cases[] = {
        { "a sign-in link keeps its token out", { "/bin/skyloft-manager", "skyloft-manager://login?token=secret&ref=r" },
            "a second start handed over a link to skyloft-manager://login" },
        { "an install link", { "/bin/skyloft-manager", "skyloft-manager://install?addon=1&item=2" },
            "a second start handed over a link to skyloft-manager://install" },
        { "a fragment is left out too", { "/bin/skyloft-manager", "skyloft-manager://open#secret" },
            "a second start handed over a link to skyloft-manager://open" },
        { "no link", { "/bin/skyloft-manager" }, "a second start brought the window forward" },
        { "not a link of the scheme", { "/bin/skyloft-manager", "https://skyloft.example/?token=t" },
            "a second start brought the window forward" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(second_start_line(c.args), c.expected);
    }
}

// A program whose every stage can be made to fail; it records the stages that ran.
class FakeProgram final : public Program {
public:
    // Each stage returns the field a case sets, so one field picks where the entry stops; instance
    // starts as First and the others as success.
    Result<Instance> instance = Instance::First;
    Result<> configuration;
    Result<> shell;
    Fails setup_fails = Fails::Nothing;
    int loop_code = 0;
    Calls stages;

    Result<Instance> claim_instance() override
    {
        stages.push_back("instance");
        return instance;
    }
    Result<> build_configuration() override
    {
        stages.push_back("configuration");
        return configuration;
    }
    // m_steps is created here with the chosen failing step, so setup_steps relies on start_shell
    // having run first.
    Result<> start_shell() override
    {
        stages.push_back("shell");
        m_steps.emplace(setup_fails);
        return shell;
    }
    SetupSteps& setup_steps() override
    {
        stages.push_back("set-up");
        return *m_steps;
    }
    // loop_code becomes the exit code of a normal ending.
    int run() override
    {
        stages.push_back("run");
        return loop_code;
    }

private:
    std::optional<RecordingSteps> m_steps;
};

TEST(Entry, EveryWayTheProcessEndsHasItsExitCode)
{
    struct Case {
        const char* name;
        std::function<void(FakeProgram&)> arrange;
        Ending ending;
        int code;
        std::string detail;
        Calls stages;
    };
    // A full run reaches every stage once, in this order.
    const Calls all { "instance", "configuration", "shell", "set-up", "run" };
    // Both hand-over outcomes end normally with code 0 after the instance stage alone; each
    // failure ends with code 101 and its error text as detail, and no later stage runs. A set-up
    // failure's detail carries the prefixed text from setup_app.
    const Case cases[] = {
        { "the loop ends normally (tray Quit, quit_app, the window closed)", [](FakeProgram&) {}, Ending::Normal, 0, "", all },
        { "the loop ends with a requested code", [](FakeProgram& p) { p.loop_code = 3; }, Ending::Normal, 3, "", all },
        { "a second start after handing over", [](FakeProgram& p) { p.instance = Program::Instance::HandedOver; }, Ending::Normal, 0, "",
            { "instance" } },
        { "a second start whose hand-over failed", [](FakeProgram& p) { p.instance = Program::Instance::HandOverFailed; }, Ending::Normal, 0,
            "", { "instance" } },
        { "the instance folder cannot be used", [](FakeProgram& p) { p.instance = std::unexpected(Error::system(0, "not ours")); },
            Ending::RunFailed, 101, "not ours", { "instance" } },
        { "the configuration thread cannot be started or fails",
            [](FakeProgram& p) { p.configuration = std::unexpected(Error::system(0, "no thread")); }, Ending::ConfigurationFailed, 101, "no thread",
            { "instance", "configuration" } },
        { "running the application fails", [](FakeProgram& p) { p.shell = std::unexpected(Error::system(0, "no display")); }, Ending::RunFailed,
            101, "no display", { "instance", "configuration", "shell" } },
        { "set-up fails", [](FakeProgram& p) { p.setup_fails = Fails::Tray; }, Ending::SetupFailed, 101,
            "the tray icon could not be built: no menu", { "instance", "configuration", "shell", "set-up" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProgram program;
        c.arrange(program);
        // Only the program path is passed, so no deep link is involved and set-up shows the
        // window.
        const EntryOutcome outcome = run_entry(program, { "/bin/skyloft-manager" }, BUILD);
        EXPECT_EQ(outcome.ending, c.ending);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.detail, c.detail);
        EXPECT_EQ(program.stages, c.stages);
    }
}

}  // namespace
}  // namespace skyloft::startup
