#!/usr/bin/env python3
"""What the window says is true, in the real window against the stand-in site (see harness.py):
"Open folder" hands the desktop a folder that exists, a profile saved right after a switch holds
the switch, folders that cannot be read leave nothing offered for installing and no counts, and
"Check again" brings every view back once they can; a site that cannot be read leaves no add-on
called current or up to date, no count of the lists or of waiting updates or of add-ons checked
against it in Statistics, and once it answers again "Check again" takes back its banner. The changed views are
saved as build/artifacts/truth-<name>-<width>.png at 1280x800 and at the 960x700 minimum for a
person to look at.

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
SIZES = ((1280, 800), (960, 700))
NORM = "const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();"


class TruthWindow(harness.ProgramWindow):
    """Helpers over one start of the program, without the background."""

    settings = {"preferences": {"background": False}}

    def sign_in(self):
        self.window.click_text(SIGN_IN)
        self.window.wait_until(lambda: self.window.run(SIDEBAR_ENTRY, "Updates"), "the signed-in layout")

    def row_text(self, title):
        return self.window.run(NORM + "return norm(arguments[0].innerText);", self.window.row(title))

    def page_text(self):
        # All of the content's text, shown or not: a claim must not be there at all.
        return self.window.run(NORM + "return norm(document.querySelector('.content')?.textContent);")

    def tile(self, label):
        """[value, note] of the Statistics tile with that label; None while there is none."""
        return self.window.run(NORM + "const t = [...document.querySelectorAll('.stat-tile')]"
                               ".find((t) => norm(t.querySelector('.stat-label')?.textContent) === arguments[0]);"
                               "return t ? ['.stat-value', '.stat-note'].map((c) => norm(t.querySelector(c).textContent))"
                               " : null;", label)

    def count(self, label):
        """The text of the sidebar count of that entry; None without one."""
        return self.window.run(SIDEBAR_ENTRY, label)[1]

    def check_again(self):
        """Asks for a full read from the Updates view's "Check again" once it can be pressed."""
        self.window.open_view("Updates")
        button = self.window.wait_until(lambda: self.window.run(
            "return [...document.querySelectorAll('.hero-actions button')]"
            ".find((b) => b.innerText.trim() === 'Check again' && !b.disabled) || null;"), "Check again to be offered")
        self.window.click(button)

    def wait_for_words(self, words):
        """Waits until the page's text holds the words (anywhere, not as a whole element)."""
        self.window.wait_until(lambda: words in self.page_text(), f"the page to say {words!r}")

    def shots(self, name):
        """The window at each size, saved; the window is left at the first size."""
        for width, height in SIZES:
            self.window.driver.call("POST", self.window.path("/window/rect"), {"width": width, "height": height})
            self.window.wait_until(lambda: self.window.run("return window.innerWidth;") == width,
                                   f"the window to be {width} wide")
            self.window.screenshot(f"truth-{name}-{width}")
        width, height = SIZES[0]
        self.window.driver.call("POST", self.window.path("/window/rect"), {"width": width, "height": height})


class SignedIn(TruthWindow, unittest.TestCase):
    """One start, signed in through the browser; the steps in order."""

    failed = False
    signed_in = False

    def setUp(self):
        # The steps after the sign-in do not depend on each other, only on it.
        if self._testMethodName != "test_1_sign_in" and not type(self).signed_in:
            self.fail("the sign-in failed, so this step cannot be taken")

    def switch_state(self, title):
        return self.window.run("return arguments[0].querySelector('[role=switch]').getAttribute('aria-checked');",
                               self.window.row(title))

    def test_1_sign_in(self):
        self.sign_in()
        self.window.wait_until(lambda: (self.window.run(SIDEBAR_ENTRY, "Updates") or [None, None])[1]
                               == str(len(self.catalogue.outdated())), "the lists")
        type(self).signed_in = True

    def test_2_open_folder_hands_over_a_folder_that_exists(self):
        packages = os.path.dirname(self.home.community)
        cases = [
            ("Up to date", "Coastal Skimmer", os.path.join(self.home.community, "oskar-coastal-skimmer")),
            ("Up to date", "Northern Lights Sky",
             os.path.join(packages, ".skyl-manager", "disabled", "lena-northern-lights")),
        ]
        for view, title, folder in cases:
            with self.subTest(title):
                self.window.open_view(view)
                before = len(self.home.opened_folders())
                self.window.click(self.window.run("return arguments[0].querySelector('.row-menu-button');",
                                                  self.window.row(title)))
                if title == "Coastal Skimmer":
                    self.shots("row-menu")
                self.window.click_text("Open folder", "[role=menuitem]")
                opened = self.window.wait_until(lambda: self.home.opened_folders()[before:],
                                                f"the folder of {title} to be handed to the file manager")
                self.assertEqual(opened, [{"uri": opened[0]["uri"], "path": folder, "exists": True}])
                self.assertFalse(self.window.has_text("does not exist"), "no banner about a missing folder")

    def test_3_a_profile_saved_right_after_a_switch_holds_the_switch(self):
        title = "Coastal Skimmer"
        on_before = len([a for a in self.catalogue.installed() if harness.Catalogue.enabled(a)]) \
            + len(self.catalogue.folders)
        self.window.open_view("Up to date")
        self.assertEqual(self.switch_state(title), "true")
        self.window.click(self.window.run("return arguments[0].querySelector('[role=switch]');",
                                          self.window.row(title)))
        self.window.wait_until(lambda: self.switch_state(title) == "false", "the switch to show off")
        # At once, well before the next re-read of the folders.
        self.window.open_view("Profiles")
        self.window.wait_for_text(f"Save the {on_before - 1} add-ons that are on right now as a new profile")
        field = self.window.run("return document.querySelector('#profile-new-name');")
        self.window.driver.call("POST", self.window.path(f"/element/{field[harness.ELEMENT]}/value"),
                                {"text": "After the switch"})
        self.window.click_text("Save profile")
        sim = self.catalogue.data["simulator"]["id"]

        def saved():
            profiles = ((self.home.settings() or {}).get("profiles") or {}).get(sim) or []
            return next((p for p in profiles if p["name"] == "After the switch"), None)

        profile = self.window.wait_until(saved, "the profile to be stored")
        self.assertNotIn("oskar-coastal-skimmer", [f.lower() for f in profile["enabled"]])
        self.assertEqual(len(profile["enabled"]), on_before - 1)
        row = self.row_text("After the switch")
        self.assertIn("Active", row)
        self.assertNotIn("Switches", row, "the new profile is what is on now")
        self.shots("profiles")
        # The Statistics rows line up with the page, without a list's indent.
        self.window.open_view("Statistics")
        self.window.wait_until(lambda: self.window.run("return document.querySelector('.stat-rows');"), "the statistics")
        self.assertEqual(self.window.run(
            "return getComputedStyle(document.querySelector('.stat-rows')).paddingLeft;"), "0px")
        self.shots("statistics")

    def test_4_folders_that_cannot_be_read_claim_nothing_until_check_again_reads_them(self):
        # The program's own work folder replaced by a link, which the back end refuses to use.
        packages = os.path.dirname(self.home.community)
        work = os.path.join(packages, ".skyl-manager")
        kept = os.path.join(packages, "work-kept")
        os.rename(work, kept)
        try:
            os.symlink(kept, work)
            self.check_again()
            error = self.window.wait_until(lambda: self.window.run(
                NORM + "const h = document.querySelector('.hero h1');"
                "return h && norm(h.innerText) === 'The Community folder could not be read'"
                " ? norm(document.querySelector('.hero-text p').innerText) : null;"), "the read error in Updates")
            self.assertIn(work, error, "the error names the path")
            self.shots("updates-unread-folders")
            for view in ("Library", "Up to date"):
                with self.subTest(view):
                    self.window.open_view(view)
                    self.wait_for_words(f"The Community folder could not be read: {error}")
                    self.shots(f"{view.lower().replace(' ', '-')}-unread-folders")
                    text = self.page_text()
                    for claim in ("is on this PC.", "Newer on Skyloft", "Nothing here yet."):
                        self.assertNotIn(claim, text)
                    self.assertEqual(self.window.find_all("Install", "button"), [], "nothing offered for installing")
            for label in ("Updates", "Up to date", "Library"):
                self.assertIsNone(self.count(label), f"no count of {label}")
        finally:
            if os.path.islink(work):
                os.remove(work)
            os.rename(kept, work)

        self.check_again()
        outdated = str(len(self.catalogue.outdated()))
        self.window.wait_until(lambda: self.count("Updates") == outdated, "the Updates count once the folders are read")
        self.assertIsNotNone(self.count("Up to date"))
        self.window.open_view("Library")
        missing = self.catalogue.not_installed()[0]["title"]
        self.window.row(missing)
        self.assertIsNotNone(self.count("Library"))
        self.assertNotIn("could not be read", self.page_text())
        self.window.open_view("Up to date")
        self.window.row("Coastal Skimmer")


class SiteAnswers500(TruthWindow, unittest.TestCase):
    """One start with a site whose downloads list answers 500 from the start: nothing the window
    shows may call an add-on current or up to date, since no newer version could be looked up."""

    failed = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        routes = cls.catalogue.routes(cls.site.origin, {})
        for route in routes:
            if route["target"] == "/api/v1/user/downloads":
                route.update(status=500, body="Server Error")
        cls.site.set_routes(routes)

    signed_in = False

    def test_no_current_claim(self):
        self.sign_in()
        self.wait_for_words("updates cannot be checked right now")
        type(self).signed_in = True
        # Unread, the lists have no count: not a 0 that says nothing waits.
        for label in ("Updates", "Up to date"):
            self.assertIsNone(self.count(label), f"no count of {label}")
        claims = ("Everything is current", "are up to date", "match the latest versions", "Everything from your library",
                  "checked against Skyloft")

        self.window.open_view("Updates")
        self.window.wait_for_text("Updates cannot be checked right now", "h1")
        self.shots("updates-unread")
        for view in ("Up to date", "Library", "Home", "Statistics"):
            with self.subTest(view):
                self.window.open_view(view)
                if view == "Up to date":
                    row = self.row_text("Alpine Field")
                    self.assertIn("Latest version unknown", row)
                    self.assertNotIn("Current", row)
                    self.assertNotIn("Latest version v", row)
                    self.shots("current-unread")
                if view == "Library":
                    self.wait_for_words("Your Skyloft library could not be read")
                    self.shots("library-unread")
                    self.assertIsNone(self.window.run(SIDEBAR_ENTRY, "Library")[1], "no Library count of 0")
                if view == "Home":
                    self.wait_for_words("Updates cannot be checked right now.")
                    self.shots("home-unread")
                if view == "Statistics":
                    updates = self.window.wait_until(lambda: self.tile("Updates waiting"), "the statistics tiles")
                    self.assertEqual(updates, ["–", "Skyloft could not be read, so updates cannot be checked right now."],
                                     "no count of waiting updates, and why")
                    # What the disk alone tells stays: every installed add-on counted.
                    installed = len(self.catalogue.installed()) + len(self.catalogue.folders)
                    self.assertRegex(self.tile("Switched on")[0], rf"^\d+ of {installed}$")
                    self.shots("statistics-unread")
                text = self.page_text()
                for claim in claims:
                    self.assertNotIn(claim, text)

    def test_site_back_takes_back_its_banner(self):
        if not type(self).signed_in:
            self.fail("the sign-in failed, so this step cannot be taken")
        self.site.set_routes(self.catalogue.routes(self.site.origin, {}))
        self.check_again()
        outdated = str(len(self.catalogue.outdated()))
        self.window.wait_until(lambda: self.count("Updates") == outdated, "the Updates count once the site is read")
        self.window.wait_until(lambda: self.window.run("return document.querySelector('.notice-alert');") is None,
                               "the banner of the unread site to go")
        self.assertNotIn("updates cannot be checked right now", self.page_text())
        self.assertRegex(self.count("Up to date") or "", r"^\d+$")
        self.shots("updates-site-back")


if __name__ == "__main__":
    unittest.main(verbosity=2)
