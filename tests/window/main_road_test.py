#!/usr/bin/env python3
"""The main road in the real window: sign in through the browser, see the add-ons of the fake
simulator in the three lists, follow a change on disk without a click, lose an expired
sign-in, close the window (hidden or quit, as the preference says), and meet an install link
from the website before signing in. See harness.py.

Arguments: the program, the stand-in site program, the built front end's folder, the folder
of the screenshots. Run inside a virtual display and a private D-Bus session with a keyring
(the sign-in token is kept in the Secret Service)."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY  # noqa: E402

harness.take_program_arguments()

SIGN_IN = "Sign in with Skyloft"
# The folder poll reads every 10 s and acts once a changed reading stayed the same for one more
# round: a change is on screen by the third round at the latest.
FOLDER_CHANGE_SEEN = 30
EXPIRED = "Your sign-in is no longer valid. Sign in again."

# The shown add-on rows: their class, their text (white space normalised) and their buttons.
ROWS = """
const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
return [...document.querySelectorAll('.row')].filter((r) => r.getClientRects().length > 0)
  .map((r) => ({ className: String(r.className), text: norm(r.innerText),
                 buttons: [...r.querySelectorAll('button')].map((b) => norm(b.innerText)).filter((t) => t) }));
"""


class WindowTestCase(harness.ProgramWindow, unittest.TestCase):
    tray = True  # a desktop with a notification area, where the window may hide

    # -- helpers over the window -------------------------------------------------------------

    def sidebar(self, label):
        entry = self.window.run(SIDEBAR_ENTRY, label)
        return entry

    def sidebar_count(self, label):
        entry = self.sidebar(label)
        return None if entry is None else entry[1]

    def wait_for_counts(self, expected, deadline=harness.DEADLINE):
        self.window.wait_until(lambda: all(self.sidebar_count(k) == v for k, v in expected.items()),
                               f"the sidebar counts {expected}", deadline)

    def open_view(self, label):
        entry = self.window.wait_until(lambda: self.sidebar(label), f"the sidebar entry {label!r}")
        self.window.click(entry[0])

    def expected_counts(self):
        """The sidebar's counts for the catalogue as it is on disk at the start."""
        return {"Updates": str(len(self.catalogue.outdated())), "Up to date": str(len(self.catalogue.current())),
                "Unrecognized": str(len(self.catalogue.folders)), "Library": str(len(self.catalogue.not_installed()))}

    def rows(self):
        return self.window.run(ROWS)

    def row(self, title):
        return next((r for r in self.rows() if title in r["text"]), None)

    def wait_for_row(self, title, deadline=harness.DEADLINE):
        return self.window.wait_until(lambda: self.row(title), f"the row {title!r}", deadline)


class SignedInRoad(WindowTestCase):
    """One start of the program for the road of a signed-in user, in order: sign-in, the
    lists, a folder change, closing to the background, and last the expired sign-in."""

    signed_in = False

    def require_sign_in(self):
        if not type(self).signed_in:
            self.fail("the browser sign-in did not succeed, so this step cannot be taken")

    def test_01_sign_in_screen(self):
        self.window.wait_for_text(SIGN_IN, "button")
        self.window.screenshot("signin")

    def test_02_sign_in_through_the_browser(self):
        self.window.click_text(SIGN_IN)
        # The desktop's https handler (the harness browser) got the sign-in address, loaded it
        # from the site and started the program again with the link the site sent back.
        visit = self.window.wait_until(lambda: self.home.browser_visits(), "the browser to be opened")[0]
        self.assertEqual(visit.get("error"), None, visit)
        self.assertRegex(visit["url"], r"^https://[^/]+/auth/[A-Za-z0-9]{32}\?ref=[0-9a-f-]{36}$")
        ref = visit["url"].split("?ref=")[1]
        self.assertEqual(visit["status"], 302)
        self.assertEqual(visit["location"], f"skyloft-manager://login?token={self.catalogue.token}&ref={ref}")
        self.assertEqual(visit["exit"], 0, "the second start hands the link over and ends with 0")
        # The window took the link: it signed in with the token and shows the signed-in layout.
        self.window.wait_until(lambda: self.sidebar("Updates") and not self.window.has_text(SIGN_IN),
                               "the signed-in layout")
        self.assertIn(f"Bearer {self.catalogue.token}",
                      [r["authorization"] for r in self.site.requests() if r["target"] == "/api/v1/user/me"])
        self.assertTrue(self.window.find_all(self.catalogue.user["username"]), "the account block shows the user")
        # The session is kept for the next start: the user in the settings, the token in the keyring.
        self.window.wait_until(lambda: (self.home.settings() or {}).get("user", {}).get("username")
                               == self.catalogue.user["username"], "the signed-in user to be stored")
        type(self).signed_in = True
        self.window.screenshot("home")

    def test_03_the_three_lists(self):
        self.require_sign_in()
        self.wait_for_counts(self.expected_counts())

        self.open_view("Updates")
        outdated = self.wait_for_row("Alpine Field")
        self.assertIn("row-outdated", outdated["className"])
        for text in ("v1.0", "v1.2", "Update available"):
            self.assertIn(text, outdated["text"])
        self.assertIn("Update", outdated["buttons"])
        outdated_count = len(self.catalogue.outdated())
        self.window.wait_for_text(f"{outdated_count} add-on has a new version" if outdated_count == 1
                                  else f"{outdated_count} add-ons have a new version")
        self.assertEqual(len(self.rows()), len(self.catalogue.outdated()), "only the outdated add-ons")
        self.window.screenshot("updates")

        self.open_view("Up to date")
        current = self.wait_for_row("Coastal Skimmer")
        self.assertIn("row-current", current["className"])
        for text in ("v2.0", "Latest version", "Current"):
            self.assertIn(text, current["text"])
        self.assertIsNone(self.row("Alpine Field"))
        self.window.screenshot("current")

        self.open_view("Unrecognized")
        unknown = self.wait_for_row("Own Livery Pack")
        self.assertIn("row-unmanaged", unknown["className"])
        for text in ("v0.3.0", "own-livery-pack", "Not managed"):
            self.assertIn(text, unknown["text"])
        self.assertEqual(len(self.rows()), len(self.catalogue.folders))
        self.window.screenshot("unrecognized")
        # The site download that is not installed is in none of the three lists.
        self.assertFalse(self.window.find_all("Harbor Lights"))

    def test_04_a_folder_added_right_after_the_lists_appear_shows_without_a_click(self):
        self.require_sign_in()
        # A fresh read of the folders, and the folder added the moment its lists are shown:
        # before any poll of the folders since (a poll that takes its first reading only after
        # the read would see the new folder as the way things were, and never show it).
        self.open_view("Updates")
        reads = self.home.log_text().count(" INFO  sync: ")
        self.window.click_text("Check again")
        self.window.wait_until(lambda: self.home.log_text().count(" INFO  sync: ") > reads
                               and self.window.find_all("Check again", "button"), "the folders to be read again")
        self.home.add_folder({"folder": "late-hangar", "title": "Late Hangar", "version": "1.0.0",
                              "creator": "me", "content_type": "SCENERY"})
        self.open_view("Unrecognized")
        row = self.wait_for_row("Late Hangar", deadline=FOLDER_CHANGE_SEEN)
        self.assertIn("row-unmanaged", row["className"])
        counts = self.expected_counts()
        del counts["Library"]
        counts["Unrecognized"] = str(len(self.catalogue.folders) + 1)
        self.wait_for_counts(counts)

    def test_05_close_hides_the_window_while_the_background_preference_is_on(self):
        self.require_sign_in()
        self.window.wait_until(lambda: self.tray.registered_items(), "the tray icon to be shown")
        self.assertIs(self.window.visible(), True)
        self.window.click_soon(self.window.find("Close", ".titlebar button, header button"))
        self.window.wait_until(lambda: self.window.visible() is False, "the window to be hidden")
        self.assertTrue(self.window.program_running(), "hiding keeps the program running")
        self.window.wait_until(lambda: self.window.run("return document.visibilityState;") == "hidden",
                               "the page to know it is hidden")
        # A second start shows the running window again.
        self.assertEqual(self.window.start_again(), 0)
        self.window.wait_until(lambda: self.window.visible() is True, "the window to be shown again")
        self.assertTrue(self.sidebar("Updates"), "still signed in")

    def test_06_an_expired_token_ends_the_session(self):
        self.require_sign_in()
        self.site.set_routes(self.catalogue.expired_routes())
        self.open_view("Up to date")
        self.window.click_text("Check again")
        self.window.wait_for_text(EXPIRED)
        self.window.wait_for_text(SIGN_IN, "button")
        self.assertIsNone(self.sidebar("Updates"), "the signed-in layout is gone")
        self.window.wait_until(lambda: "user" not in (self.home.settings() or {}), "the stored user to be removed")
        self.window.screenshot("signin-expired")


INSTALL_SIGN_IN = "Sign in to install the add-on you chose on Skyloft."


class SignedOutWindow(WindowTestCase):
    """One start without a session, the background preference off: an install link from the
    website asks for the sign-in, and the close button ends the program."""

    settings = {"preferences": {"background": False, "autoInstall": False}}

    def test_1_an_install_link_before_the_sign_in_asks_for_it(self):
        self.window.wait_for_text(SIGN_IN, "button")
        self.assertFalse(self.window.has_text(INSTALL_SIGN_IN))
        # The website's install button: the desktop starts the program again with the link.
        self.assertEqual(self.window.start_again("skyloft-manager://install?addon=103&item=0&user=7"), 0)
        self.window.wait_for_text(INSTALL_SIGN_IN)
        self.window.screenshot("signin-install-link")

    def test_2_close_quits_the_program(self):
        self.window.wait_for_text(SIGN_IN, "button")
        self.assertTrue(self.window.program_running())
        self.window.click_soon(self.window.find("Close", ".titlebar button, header button"), ends_program=True)
        harness.wait_until(lambda: not self.window.program_running(), "the program to end")
        self.assertNotIn("crash:", self.home.log_text())


if __name__ == "__main__":
    unittest.main(verbosity=2)
