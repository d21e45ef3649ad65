/*
 * Checks the tray menu's three entries and what each one does to a recording host, including how
 * quitting depends on whether an install is running. It also checks that hiding becomes minimizing
 * when no tray is shown.
 */
#include "main/window/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skyloft::window {
namespace {

// Records each host call as a short text in call order, so a case can compare the whole sequence;
// installs_running reports the field the case sets.
class RecordingHost final : public TrayHost {
public:
    bool running = false;
    std::vector<std::string> calls;

    void show_main_window() override { calls.push_back("show"); }
    void emit_event(std::string_view event) override { calls.push_back("emit " + std::string(event)); }
    bool installs_running() const override { return running; }
    void request_exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

TEST(TrayMenu, EntriesAreTheThreeInOrder)
{
    // ASSERT rather than EXPECT, so the indexing below never runs past a shorter menu.
    ASSERT_EQ(TRAY_MENU.size(), 3u);
    EXPECT_EQ(TRAY_MENU[0].id, "open");
    EXPECT_EQ(TRAY_MENU[0].text, "Open Skyloft Manager");
    EXPECT_EQ(TRAY_MENU[1].id, "check");
    EXPECT_EQ(TRAY_MENU[1].text, "Check for updates now");
    EXPECT_EQ(TRAY_MENU[2].id, "quit");
    EXPECT_EQ(TRAY_MENU[2].text, "Quit");
}

TEST(TrayMenu, EachEntryDoesItsOneThing)
{
    struct Case {
        std::string_view id;
        bool installs_running;
        std::vector<std::string> expected;
    };
    // Ids must match exactly: a different case, a trailing space or an empty id does nothing at
    // all.
    const std::vector<Case> cases = {
        { "open", false, { "show" } },
        { "open", true, { "show" } },
        { "check", false, { "emit check-updates" } },  // the window stays as it is
        { "check", true, { "emit check-updates" } },
        { "quit", false, { "exit 0" } },
        { "quit", true, { "show", "emit quit-requested" } },  // no exit while an install runs
        { "Quit", false, {} },
        { "quit ", false, {} },
        { "", true, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.installs_running ? " while installing" : ""));
        // A fresh host for each case, so calls from one case never leak into the next.
        RecordingHost host;
        host.running = c.installs_running;
        on_tray_menu(c.id, host);
        EXPECT_EQ(host.calls, c.expected);
    }
}

TEST(TrayMenu, HidingNeedsATrayToComeBackFrom)
{
    // Without a tray there is nothing to restore a hidden window from, so it is minimized instead.
    EXPECT_EQ(hide_action(TrayPresence::Shown), HideAction::Hide);
    EXPECT_EQ(hide_action(TrayPresence::Absent), HideAction::Minimize);
}

}  // namespace
}  // namespace skyloft::window
