#!/usr/bin/env python3
"""A site that keeps the user waiting, on a desktop without a notification area, in the real window
(see harness.py): Cancel ends an update while the site holds the download ticket, while the file
server keeps a retry waiting and while it holds the file's body, each as cancelled (the row is
offered again, not failed); a retry is shown at once; without a notification area the background
switch is off and says why, and closing the window ends the program (through the quit dialog while
an update runs).

The stand-in stalls for ten minutes; the program's own limits would end those waits after half a
minute or more. The waits for a cancel to show are bounded well below that, so a cancel that waits
for the server fails the test, while the bound stays generous against a loaded machine.

Arguments: the program, the stand-in site program, the built front end's folder, the folder
of the screenshots. Run inside a virtual display and a private D-Bus session with a keyring
(and, on purpose, without a tray host)."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY  # noqa: E402

harness.take_program_arguments()

SIGN_IN = "Sign in with Skyloft"
NO_TRAY = "This desktop has no notification area to keep the app's icon in, so closing the window quits the app."
# Far longer than any wait of the test: the server simply never answers while it runs.
STALL_MS = 600_000
# Far shorter than the program's own limits (30 s and more), far longer than a cancel needs.
CANCEL_DEADLINE = 20


class StalledSite(harness.ProgramWindow, unittest.TestCase):
    """One start of the program with the default settings (keep running in the background on),
    signed in through the browser, the steps in order."""

    failed = False
    signed_in = False
    tray = False  # no tray host: the private session bus has no notification area

    def setUp(self):
        # Each step after the sign-in stands on its own: one that fails does not hide the others.
        if self._testMethodName != "test_1_sign_in" and not type(self).signed_in:
            self.skipTest("the sign-in failed")

    # -- helpers -------------------------------------------------------------------------------

    @property
    def addon(self):
        return self.catalogue.outdated()[0]

    def ticket_target(self):
        return f"/api/v1/addon/{self.addon['file_id']}/download"

    def archive_target(self):
        return self.catalogue.archive_target(self.addon)

    def serve(self, ticket=None, archive=None):
        """The add-on's ticket and archive routes as the catalogue has them, with changes."""
        routes = self.catalogue.ticket_routes(self.site.origin, self.addon, self.archive_file())
        routes[0].update(ticket or {})
        routes[1].update(archive or {})
        self.site.set_routes(routes)

    def archive_file(self):
        path = os.path.join(self.site_folder, f"{self.addon['folder']}.{harness.Catalogue.archive_format(self.addon)}")
        self.assertTrue(os.path.exists(path), path)
        return path

    def requests_of(self, target):
        return [r for r in self.site.requests() if r["target"] == target]

    def row_text(self):
        return self.window.run("return arguments[0].innerText.replace(/\\s+/g, ' ');", self.window.row(self.addon["title"]))

    def start_update(self):
        self.window.open_view("Updates")
        self.window.press_and_confirm(self.addon["title"], "Update")

    def cancel_and_see_it_offered_again(self):
        self.window.click(self.window.find("Cancel", "button", scope=self.window.row(self.addon["title"])))
        # Cancelled: the row offers the update again, with no failure; a job that waited for
        # the server would still run (or fail) when this bound ends.
        self.window.wait_until(lambda: self.window.run(harness.ROW_HAS_BUTTON, self.addon["title"], "Update"),
                               "the update to be offered again", deadline=CANCEL_DEADLINE)
        text = self.row_text()
        self.assertNotIn("failed", text.lower())
        self.assertNotIn("could not", text)

    # -- the steps -----------------------------------------------------------------------------

    def test_1_sign_in(self):
        self.window.click_text(SIGN_IN)
        self.window.wait_until(lambda: (self.window.run(SIDEBAR_ENTRY, "Updates") or [None, None])[1]
                               == str(len(self.catalogue.outdated())), "the signed-in lists")
        type(self).signed_in = True

    def test_2_the_background_switch_is_off_and_says_why(self):
        self.window.open_view("Settings")
        self.window.wait_for_text(NO_TRAY)
        switch = self.window.run("return document.querySelector('[role=switch][aria-label=\"Keep running in the background\"]');")
        self.assertIsNotNone(switch)
        self.assertEqual(self.window.run("return arguments[0].getAttribute('aria-checked');", switch), "false")
        self.assertTrue(self.window.run("return arguments[0].disabled;", switch))
        self.window.screenshot("stalls-settings-no-tray")

    def test_3_cancel_while_the_site_holds_the_ticket(self):
        self.serve(ticket={"stall_before_head_ms": STALL_MS})
        self.start_update()
        self.window.wait_until(lambda: self.requests_of(self.ticket_target()), "the ticket to be asked for")
        self.cancel_and_see_it_offered_again()
        self.assertEqual(self.requests_of(self.archive_target()), [])

    def test_4_a_retry_shows_at_once_and_cancel_ends_its_wait(self):
        # The first request of the file fails; the second is held.
        self.serve(archive={"fail_first": {"count": 1, "status": 503}, "stall_before_head_ms": STALL_MS})
        self.start_update()
        self.window.wait_until(lambda: "Connection lost. Try 2 of 4" in self.row_text(), "the retry to be shown")
        self.window.screenshot("stalls-retry")
        self.window.wait_until(lambda: len(self.requests_of(self.archive_target())) == 2, "the second attempt to be sent")
        self.cancel_and_see_it_offered_again()

    def test_5_cancel_while_the_file_server_holds_the_body(self):
        # The head and a first part of the file arrive, then nothing.
        self.serve(archive={"stall_at": 4096, "stall_after_ms": STALL_MS})
        self.start_update()
        self.window.wait_until(lambda: self.requests_of(self.archive_target()), "the file to be asked for")
        self.cancel_and_see_it_offered_again()

    def test_6_close_asks_while_an_update_runs_and_then_ends_the_program(self):
        self.serve(ticket={"stall_before_head_ms": STALL_MS})
        self.start_update()
        self.window.wait_until(lambda: self.window.run(harness.ROW_HAS_BUTTON, self.addon["title"], "Cancel"),
                               "the update to run")
        close = self.window.find("Close", ".titlebar button, header button")
        self.window.click_soon(close)
        self.assertEqual(self.window.wait_for_dialog("quit"), "Quit while the Manager is still working?")
        self.window.screenshot("stalls-quit-dialog")
        self.window.click_soon(self.window.find("Quit anyway", "button"), ends_program=True)
        harness.wait_until(lambda: not self.window.program_running(), "the program to end")
        self.assertNotIn("crash:", self.home.log_text())


class IdleCloseWithoutTray(harness.ProgramWindow, unittest.TestCase):
    """A start without a session, the background preference on (the default) and no
    notification area: the close button ends the program at once."""

    def test_close_ends_the_program(self):
        self.window.wait_for_text(SIGN_IN, "button")
        self.window.click_soon(self.window.find("Close", ".titlebar button, header button"), ends_program=True)
        harness.wait_until(lambda: not self.window.program_running(), "the program to end")
        self.assertNotIn("crash:", self.home.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
