#!/usr/bin/env python3
"""A screenshot of every view and dialog of the real window, in one start of the program against
the stand-in site's catalogue (see harness.py): the sign-in screen, Home, the three lists,
Library, Store, Profiles, Statistics, Premium, FAQ, Settings, and the licences, uninstall,
install confirmation, which-file and quit dialogs. Each is saved as build/artifacts/view-<name>.png for a
person to look at; the test checks that each view or dialog shows what names it.

Arguments: the program, the stand-in site program, the built front end's folder, the folder
of the screenshots. Run inside a virtual display and a private D-Bus session with a keyring."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY  # noqa: E402

harness.take_program_arguments()

SIGN_IN = "Sign in with Skyloft"
# The addresses of the shown pictures that have loaded.
LOADED_IMAGES = """
return [...document.images].filter((i) => i.getClientRects().length > 0 && i.complete && i.naturalWidth > 0)
  .map((i) => i.src);
"""


class EveryView(harness.ProgramWindow, unittest.TestCase):
    """One start of the program, in order: signed out, then signed in through the browser."""

    failed = False
    # No tray here and no background: closing while an install runs asks first.
    settings = {"preferences": {"background": False}}

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier step failed")

    # -- helpers -------------------------------------------------------------------------------

    def shot(self, name):
        # Pictures load lazily: give the shown ones the time to arrive, then check none broke.
        self.window.wait_until(lambda: self.window.run(
            "return [...document.images].every((i) => i.getClientRects().length === 0 || i.complete);"),
            "the shown pictures to load")
        self.window.screenshot(f"view-{name}")

    # -- the views -----------------------------------------------------------------------------

    def test_01_sign_in(self):
        self.window.wait_for_text(SIGN_IN, "button")
        self.shot("signin")

    def test_02_home_after_the_sign_in(self):
        self.window.click_text(SIGN_IN)
        self.window.wait_until(lambda: self.window.run(SIDEBAR_ENTRY, "Updates") and not self.window.has_text(SIGN_IN),
                               "the signed-in layout")
        self.window.wait_until(lambda: (self.window.run(SIDEBAR_ENTRY, "Updates") or [None, None])[1]
                               == str(len(self.catalogue.outdated())), "the lists to be read")
        # The creators' pictures come from the site's image origin (the stand-in) over HTTPS.
        self.window.wait_until(lambda: any("/images/avatars/" in src for src in self.window.run(LOADED_IMAGES)),
                               "a creator's picture to load")
        self.shot("home")

    def test_03_lists_and_views(self):
        views = [("Updates", "updates"), ("Up to date", "current"), ("Unrecognized", "unrecognized"),
                 ("Library", "library"), ("Store", "store"), ("Profiles", "profiles"), ("Statistics", "statistics"),
                 ("FAQ", "faq"), ("Settings", "settings")]
        for label, name in views:
            with self.subTest(view=label):
                entry = self.window.wait_until(lambda: self.window.run(SIDEBAR_ENTRY, label), f"the entry {label!r}")
                self.window.click(entry[0])
                self.window.wait_until(lambda: self.window.run(
                    "return document.querySelector('[aria-current=page]')?.innerText || '';").startswith(label),
                    f"{label} to be the current view")
                self.shot(name)
        self.window.click_text("Upgrade to Premium")
        self.window.wait_until(lambda: self.window.run(
            "return !!document.querySelector('.nav-premium.is-active');"), "the Premium view")
        self.shot("premium")

    # -- the dialogs ---------------------------------------------------------------------------

    def test_04_licences(self):
        self.open_settings()
        self.window.click_text("Show licenses")
        self.window.wait_for_dialog("licences")
        self.shot("dialog-licenses")
        self.window.close_dialog("Close")

    def open_settings(self):
        entry = self.window.run(SIDEBAR_ENTRY, "Settings")
        self.window.click(entry[0])
        self.window.wait_for_text("Show licenses", "button")

    def test_05_uninstall(self):
        addon = self.catalogue.current()[0]
        entry = self.window.run(SIDEBAR_ENTRY, "Up to date")
        self.window.click(entry[0])
        row = self.window.row(addon["title"])
        self.window.click(self.window.run("return arguments[0].querySelector('.row-menu-button');", row))
        self.window.click_text("Uninstall", "[role=menuitem], button, li")
        heading = self.window.wait_for_dialog("uninstall")
        self.assertIn(addon["title"], heading)
        self.shot("dialog-uninstall")
        self.window.close_dialog("Cancel")

    def test_06_install_confirmation(self):
        addon = self.catalogue.outdated()[0]
        entry = self.window.run(SIDEBAR_ENTRY, "Updates")
        self.window.click(entry[0])
        row = self.window.row(addon["title"])
        self.window.click(self.window.find("Update", "button", scope=row))
        self.window.wait_for_dialog("install confirmation")
        # Its changelog comes from the site.
        change = addon["changelog"][0]["content"].splitlines()[0]
        self.window.wait_until(lambda: change in self.window.run(
            "return [...document.querySelectorAll('[role=dialog]')].map((d) => d.innerText).join(' ');"),
            "the changelog in the confirmation")
        self.shot("dialog-confirm")
        self.window.close_dialog("Cancel")

    def test_065_which_file(self):
        folder = next(f for f in self.catalogue.folders if f.get("claimed_by"))
        entry = self.window.run(SIDEBAR_ENTRY, "Unrecognized")
        self.window.click(entry[0])
        row = self.window.row(folder["title"])
        self.window.click(self.window.find("Which file?", "button", scope=row))
        heading = self.window.wait_for_dialog("which file")
        self.assertIn(folder["title"], heading)
        self.shot("dialog-which-file")
        self.window.close_dialog("Cancel")

    def test_07_quit_while_installing(self):
        # An install whose download does not answer for a long while keeps the Manager busy.
        addon = self.catalogue.not_installed()[0]
        routes = self.catalogue.download_routes(self.site.origin, addon, os.path.join(
            self.site_folder, f"{addon['folder']}.{self.catalogue.archive_format(addon)}"))
        for route in routes:
            if route["target"] != "/api/v1/user/downloads":
                route["stall_before_head_ms"] = 600000
        self.site.set_routes(routes)
        self.window.open_view("Library")
        self.window.press_and_confirm(addon["title"], "Install")
        # The install shows among the updates as a new add-on, queued or downloading.
        entry = self.window.run(SIDEBAR_ENTRY, "Updates")
        self.window.click(entry[0])
        self.window.wait_until(lambda: self.window.run(
            "const [t] = arguments; const r = [...document.querySelectorAll('.row')].find((e) => e.innerText.includes(t));"
            "return !!r && (!!r.querySelector('.state-busy, .progress-fill') || r.innerText.includes('Queued'));",
            addon["title"]), "the install to start")
        self.window.click_soon(self.window.find("Close", ".titlebar button, header button"))
        heading = self.window.wait_for_dialog("quit")
        self.assertEqual(heading, "Quit while the Manager is still working?")
        self.shot("dialog-quit")
        self.window.close_dialog("Keep running")
        self.assertTrue(self.window.program_running())
        # The stalled download is cancelled, so the program ends promptly with the session.
        self.window.run("const [t] = arguments; const r = [...document.querySelectorAll('.row')]"
                        ".find((e) => e.innerText.includes(t)); const b = r && [...r.querySelectorAll('button')]"
                        ".find((x) => x.innerText.trim() === 'Cancel' && !x.disabled); if (b) b.click(); return !!b;",
                        addon["title"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
