#!/usr/bin/env python3
"""Two add-ons whose folders differ only in case stay two in the real window (see harness.py):
`alpha` ("Lower Twin") and `ALPHA` ("Upper Twin") lie in the fake simulator's Community folder and
its switched-off folder. Profiles saved with one twin on are active at once, activating one
switches exactly its twin on and the other off on the disk, and Statistics counts one twin for
each profile. The Profiles view is saved as build/artifacts/twins-profiles.png.

Arguments: the program, the stand-in site program, the built front end's folder, the folder
of the screenshots. Run inside a virtual display and a private D-Bus session with a keyring."""

import os
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY, Catalogue  # noqa: E402

harness.take_program_arguments()

SIGN_IN = "Sign in with Skyloft"
NORM = "const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();"
LOWER = ("alpha", "Lower Twin")
UPPER = ("ALPHA", "Upper Twin")
# The rows of the Statistics card "What each profile loads": [name, count].
PROFILE_LOADS = NORM + """
const card = [...document.querySelectorAll('.stat-card')]
  .find((c) => norm(c.querySelector('h2')?.textContent) === 'What each profile loads');
return card ? [...card.querySelectorAll('.stat-row')].map((r) =>
  [norm(r.querySelector('.stat-row-name').textContent), norm(r.querySelector('.stat-row-count').textContent)]) : null;
"""


class ProfilesWithTwins(harness.ProgramWindow, unittest.TestCase):
    """One start, signed in through the browser; the steps in order."""

    failed = False
    settings = {"preferences": {"background": False}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The twins join the disk before the sign-in reads the folders: alpha on, ALPHA off.
        harness.write_package(os.path.join(cls.home.community, LOWER[0]), LOWER[1], "1.0.0", "me", "SCENERY")
        harness.write_package(os.path.join(cls.disabled(), UPPER[0]), UPPER[1], "1.0.0", "me", "SCENERY")
        # Everything that is on before the twins are switched: the catalogue's and one twin.
        cls.on_count = len([a for a in cls.catalogue.installed() if Catalogue.enabled(a)]) \
            + len(cls.catalogue.folders) + 1

    def setUp(self):
        if self._testMethodName != "test_1_sign_in" and type(self).failed:
            self.fail("an earlier step failed, so this one cannot be taken")

    # -- the disk ------------------------------------------------------------------------------

    @classmethod
    def disabled(cls):
        return os.path.join(os.path.dirname(cls.home.community), ".skyl-manager", "disabled")

    def where(self, folder):
        """'on' or 'off' by the folder of exactly that name in the Community or switched-off folder."""
        places = [state for state, place in (("on", self.home.community), ("off", self.disabled()))
                  if folder in os.listdir(place)]
        return places[0] if len(places) == 1 else places

    def wait_on_disk(self, lower, upper):
        self.window.wait_until(lambda: (self.where(LOWER[0]), self.where(UPPER[0])) == (lower, upper),
                               f"alpha {lower} and ALPHA {upper} on the disk")

    # -- the window ----------------------------------------------------------------------------

    def switch_of(self, twin):
        return self.window.run("return arguments[0].querySelector('[role=switch]');", self.window.row(twin[1]))

    def wait_switches(self, lower, upper):
        checked = {"on": "true", "off": "false"}

        self.window.open_view("Unrecognized")

        def shown():
            return [self.window.run("return arguments[0].getAttribute('aria-checked');", self.switch_of(t))
                    for t in (LOWER, UPPER)] == [checked[lower], checked[upper]]
        self.window.wait_until(shown, f"the switches to show alpha {lower} and ALPHA {upper}")

    def profile_text(self, name):
        return self.window.run(NORM + "return norm(arguments[0].innerText);", self.window.row(name))

    def wait_profile_text(self, name, holds, lacks):
        self.window.open_view("Profiles")
        self.window.wait_until(lambda: holds in self.profile_text(name) and lacks not in self.profile_text(name),
                               f"the profile {name!r} to say {holds!r} without {lacks!r}")

    def save_profile(self, name):
        """Saves what is on now as a profile of that name; its stored list of folders."""
        self.window.open_view("Profiles")
        self.window.wait_for_text(f"Save the {self.on_count} add-ons that are on right now as a new profile")
        field = self.window.run("return document.querySelector('#profile-new-name');")
        self.window.driver.call("POST", self.window.path(f"/element/{field[harness.ELEMENT]}/value"), {"text": name})
        self.window.click_text("Save profile")
        sim = self.catalogue.data["simulator"]["id"]

        def stored():
            profiles = ((self.home.settings() or {}).get("profiles") or {}).get(sim) or []
            return next((p["enabled"] for p in profiles if p["name"] == name), None)
        return self.window.wait_until(stored, f"the profile {name!r} to be stored")

    def activate(self, name):
        self.window.open_view("Profiles")
        self.window.click(self.window.find("Activate", "button", scope=self.window.row(name)))

    # -- the steps -----------------------------------------------------------------------------

    def test_1_sign_in(self):
        self.window.click_text(SIGN_IN)
        self.window.wait_until(lambda: self.window.run(SIDEBAR_ENTRY, "Updates"), "the signed-in layout")
        self.window.open_view("Unrecognized")
        for twin in (LOWER, UPPER):
            self.window.wait_until(lambda: self.window.run(harness.ROW_WITH_TEXT, twin[1], ".row"),
                                   f"the row of {twin[1]}", deadline=harness.POLL_DEADLINE)
        self.wait_switches("on", "off")

    def test_2_a_profile_saved_with_alpha_on_is_active(self):
        enabled = self.save_profile("Lower only")
        self.assertIn("alpha", enabled)
        self.assertNotIn("ALPHA", enabled)
        self.assertEqual(len(enabled), self.on_count)
        self.wait_profile_text("Lower only", f"{self.on_count} add-ons on", "Switches")
        self.assertIn("Active", self.profile_text("Lower only"))

    def test_3_a_profile_saved_with_ALPHA_on_is_active(self):
        self.window.open_view("Unrecognized")
        self.window.click(self.switch_of(UPPER))
        self.wait_on_disk("on", "on")
        self.window.click(self.switch_of(LOWER))
        self.wait_on_disk("off", "on")
        self.wait_switches("off", "on")
        self.wait_profile_text("Lower only", "Switches 1 on, 1 off", "Active")
        enabled = self.save_profile("Upper only")
        self.assertIn("ALPHA", enabled)
        self.assertNotIn("alpha", enabled)
        self.wait_profile_text("Upper only", f"{self.on_count} add-ons on", "Switches")

    def test_4_activating_switches_exactly_its_twin(self):
        cases = [("Lower only", "Upper only", ("on", "off")), ("Upper only", "Lower only", ("off", "on"))]
        for name, other, (lower, upper) in cases:
            with self.subTest(name):
                self.activate(name)
                self.wait_on_disk(lower, upper)
                self.wait_switches(lower, upper)
                self.wait_profile_text(name, "Active", "Switches")
                self.wait_profile_text(other, "Switches 1 on, 1 off", "Active")
        self.window.open_view("Profiles")
        self.window.screenshot("twins-profiles")

    def test_5_statistics_counts_one_twin_for_each_profile(self):
        self.window.open_view("Statistics")
        loads = self.window.wait_until(lambda: self.window.run(PROFILE_LOADS), "the profiles' loads")
        count = f"{self.on_count} add-ons"
        self.assertEqual(loads, [["Lower only", count], ["Upper only", count]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
