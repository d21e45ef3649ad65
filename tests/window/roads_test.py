#!/usr/bin/env python3
"""The roads a user walks with add-ons, in the real window against the stand-in site's catalogue
(see harness.py), each checked on the screen and on the disk: install from the Library (a ZIP, a
7z and a RAR archive) and a purchase from the Store, update an outdated add-on, switch one off and on again, move the add-ons to
the storage folder and back, and uninstall one.

The user chose the storage folder earlier (it is in the stored settings); picking it in the
system's folder dialog is the desktop's own step.

Arguments: the program, the stand-in site program, the built front end's folder, the folder
of the screenshots. Run inside a virtual display and a private D-Bus session with a keyring."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY, Catalogue  # noqa: E402

harness.take_program_arguments()

SIGN_IN = "Sign in with Skyloft"


def manifest_version(folder):
    """The version a package folder's manifest.json gives, or None without a readable one."""
    try:
        with open(os.path.join(folder, "manifest.json")) as f:
            return json.load(f).get("package_version")
    except (OSError, ValueError):
        return None


class AddonRoads(harness.ProgramWindow, unittest.TestCase):
    """One start of the program, signed in through the browser, the steps in order."""

    failed = False

    @classmethod
    def setUpClass(cls):
        cls.storage = tempfile.mkdtemp(prefix="skyloft-storage-")
        sim = Catalogue().data["simulator"]["id"]
        cls.settings = {"preferences": {"background": False}, "libraryPaths": {sim: cls.storage}}
        try:
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.storage, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.storage, ignore_errors=True)

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier step failed")

    # -- the disk ------------------------------------------------------------------------------

    @property
    def community(self):
        return self.home.community

    @property
    def disabled(self):
        return os.path.join(os.path.dirname(self.community), ".skyl-manager", "disabled")

    def record_of(self, addon):
        """The install record of a site add-on, or None."""
        for entry in self.home.install_records()["entries"]:
            if entry["file_id"] == addon["file_id"]:
                return entry
        return None

    def placed(self, addon):
        """The add-on's folder where the simulator loads it (through a link when it lies in the
        storage folder), or None when the Community folder has no entry of that name."""
        path = os.path.join(self.community, addon["folder"])
        return path if os.path.lexists(path) else None

    def wait_installed(self, addon, version):
        def done():
            path = self.placed(addon)
            record = self.record_of(addon)
            return (path is not None and manifest_version(path) == version and record is not None
                    and record["version"] == version and addon["folder"] in record["folders"])
        self.window.wait_until(done, f"{addon['title']} {version} on disk and in the install records")

    # -- the window ----------------------------------------------------------------------------

    def switch_of(self, addon):
        row = self.window.row(addon["title"])
        return self.window.run("return arguments[0].querySelector('[role=switch]');", row)

    def switch_checked(self, addon):
        return self.window.run("return arguments[0].getAttribute('aria-checked');", self.switch_of(addon))

    # -- the roads -----------------------------------------------------------------------------

    def test_1_sign_in(self):
        self.window.click_text(SIGN_IN)
        self.window.wait_until(lambda: (self.window.run(SIDEBAR_ENTRY, "Updates") or [None, None])[1]
                               == str(len(self.catalogue.outdated())), "the signed-in lists")

    def test_2_install_from_the_library(self):
        # One add-on of each archive kind the site serves.
        wanted = {}
        for addon in self.catalogue.not_installed():
            kind = Catalogue.archive_format(addon)
            if kind not in wanted and addon.get("size_bytes", 0) < 100 * 1024 * 1024:
                wanted[kind] = addon
        self.assertEqual(sorted(wanted), ["7z", "rar", "zip"])
        for kind, addon in sorted(wanted.items()):
            with self.subTest(archive=kind):
                self.window.open_view("Library")
                self.window.press_and_confirm(addon["title"], "Install")
                self.wait_installed(addon, addon["latest_version"])
                # The window shows it among the add-ons that are up to date.
                self.window.open_view("Up to date")
                self.window.row(addon["title"])
        type(self).installed = list(wanted.values())
        self.window.screenshot("road-installed")

    def test_3_install_a_purchase_from_the_store(self):
        purchase = self.catalogue.purchases()[0]
        self.window.open_view("Store")
        self.window.press_and_confirm(purchase["name"], "Install")
        folder = os.path.join(self.community, purchase["folder"])
        self.window.wait_until(lambda: manifest_version(folder) == purchase["version"],
                               f"{purchase['name']} {purchase['version']} in the Community folder")
        # The Store no longer offers it.
        self.window.wait_until(lambda: not self.window.run(harness.ROW_HAS_BUTTON, purchase["name"], "Install"),
                               "the Install button to go")

    def test_4_update(self):
        addon = self.catalogue.outdated()[0]
        before = self.placed(addon)
        self.assertEqual(manifest_version(before), addon["installed"])
        self.window.open_view("Updates")
        self.window.press_and_confirm(addon["title"], "Update")
        self.wait_installed(addon, addon["latest_version"])
        self.window.wait_until(lambda: (self.window.run(SIDEBAR_ENTRY, "Updates") or [None, None])[1]
                               in (None, "", str(len(self.catalogue.outdated()) - 1)), "the Updates count to drop")
        self.window.open_view("Up to date")
        self.window.row(addon["title"])

    def test_5_switch_off_and_on(self):
        addon = next(a for a in self.catalogue.current() if Catalogue.enabled(a))
        self.window.open_view("Up to date")
        self.assertEqual(self.switch_checked(addon), "true")
        self.window.click(self.switch_of(addon))
        # Switched off: the simulator no longer finds it, and its files wait in the disabled folder.
        self.window.wait_until(lambda: self.placed(addon) is None, f"{addon['title']} to leave the Community folder")
        self.assertEqual(manifest_version(os.path.join(self.disabled, addon["folder"])), addon["installed"])
        self.window.wait_until(lambda: self.switch_checked(addon) == "false", "the switch to show off")
        self.window.click(self.switch_of(addon))
        self.window.wait_until(lambda: self.placed(addon) is not None, f"{addon['title']} back in the Community folder")
        self.assertFalse(os.path.lexists(os.path.join(self.disabled, addon["folder"])))
        self.assertEqual(manifest_version(self.placed(addon)), addon["installed"])
        self.window.wait_until(lambda: self.switch_checked(addon) == "true", "the switch to show on")

    def moved_out(self, name):
        link = os.path.join(self.community, name)
        return os.path.islink(link) and os.path.samefile(link, os.path.join(self.storage, name))

    def test_6_move_to_storage_and_back(self):
        # The site add-ons the simulator loads: those installed since the storage folder was
        # chosen lie there already, the others are still real folders in the Community folder.
        names = [a["folder"] for a in self.catalogue.addons if self.placed(a)]
        self.assertTrue(any(not os.path.islink(os.path.join(self.community, n)) for n in names))
        self.assertGreater(len(names), 2)
        self.window.open_view("Settings")
        self.window.click_text("Move them here")
        self.window.wait_until(lambda: all(self.moved_out(n) for n in names), "the add-ons to be in the storage folder")
        for name in names:
            self.assertIsNotNone(manifest_version(os.path.join(self.storage, name)), name)
        self.window.screenshot("road-moved")
        self.window.click_text("Move back to Community folder")
        self.window.wait_until(lambda: all(os.path.isdir(os.path.join(self.community, n))
                                           and not os.path.islink(os.path.join(self.community, n)) for n in names),
                               "the add-ons to be back in the Community folder")
        for name in names:
            self.assertFalse(os.path.lexists(os.path.join(self.storage, name)), name)
            self.assertIsNotNone(manifest_version(os.path.join(self.community, name)), name)

    def test_7_uninstall(self):
        addon = type(self).installed[0]
        self.window.open_view("Up to date")
        row = self.window.row(addon["title"])
        self.window.click(self.window.run("return arguments[0].querySelector('.row-menu-button');", row))
        self.window.click_text("Uninstall", "[role=menuitem], button, li")
        self.assertIn(addon["title"], self.window.wait_for_dialog("uninstall"))
        self.window.click(self.window.run(
            "return document.querySelector('[role=dialog] .btn-danger, [role=dialog] .btn-primary');"))
        self.window.wait_until(lambda: self.placed(addon) is None and self.record_of(addon) is None,
                               f"{addon['title']} to be gone from the disk and the install records")
        self.window.wait_until(lambda: self.window.run(harness.ROW_WITH_TEXT, addon["title"], ".row") is None,
                               f"the row of {addon['title']} to go")


if __name__ == "__main__":
    unittest.main(verbosity=2)
