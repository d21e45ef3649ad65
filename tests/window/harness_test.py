#!/usr/bin/env python3
"""The window harness's own test, on a small fixture page in place of the front end: the fake
simulator is detected and its add-ons sync against the stand-in's catalogue, the browser step of
the sign-in goes through the desktop's https handler and comes back as a second start of the
program, and a folder added on disk changes the folders stamp. When this passes, a failure of
the front end's window tests is the front end's.

Arguments: the program, the stand-in site program, the fixture page's folder, the folder of the
screenshots. Run inside a virtual display and a private D-Bus session with a keyring."""

import os
import ssl
import sys
import unittest
import urllib.request

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

_, _, PAGE, _ = harness.take_program_arguments()


class Harness(harness.ProgramWindow, unittest.TestCase):
    """One start of the program on the fixture page, in order."""

    ui_dir = PAGE

    def test_1_the_fake_simulator_is_detected(self):
        answer = self.window.invoke("detect_sims")
        self.assertEqual(answer, {"ok": [{
            "sim": "msfs2024", "store": "Steam", "communityPath": self.home.community,
            "configPath": self.home.user_cfg, "exists": True}]})

    def test_2_sign_in_through_the_browser(self):
        self.window.click_text("Sign in with Skyloft")
        self.window.wait_until(lambda: self.window.run("return document.getElementById('status').textContent;")
                               == "signed in as ann", "the page to be signed in")
        visits = self.home.browser_visits()
        self.assertEqual(len(visits), 1, visits)
        visit = visits[0]
        self.assertRegex(visit["url"], r"^https://skyloft\.example/auth/HarnessKey[0-9a-zA-Z]+\?ref=[0-9a-f-]{36}$")
        ref = visit["url"].split("?ref=")[1]
        self.assertEqual((visit["status"], visit["location"], visit["exit"]),
                         (302, f"skyloft-manager://login?token=harness-token-1&ref={ref}", 0))
        targets = [(r["target"], r["authorization"]) for r in self.site.requests()]
        self.assertIn((visit["url"][len("https://skyloft.example"):], ""), targets)
        self.assertIn(("/api/v1/user/me", "Bearer harness-token-1"), targets)
        self.window.screenshot("harness-signed-in")

    def test_3_the_add_ons_sync_with_the_catalogue(self):
        answer = self.window.invoke("sync_addons", {"community": self.home.community, "library": None})
        self.assertIn("ok", answer, answer)
        self.assertIsNone(answer["ok"]["libraryProblem"])
        self.assertEqual(sorted(e["fileId"] for e in answer["ok"]["library"]),
                         sorted(a["file_id"] for a in self.catalogue.addons))
        installed = {r["folder"]: (r["fileId"], r["siteVersion"]) for r in answer["ok"]["installed"]}
        # Every installed add-on, the switched-off ones too, and the folders the site does not know.
        expected = {a["folder"]: (a["file_id"], a["installed"]) for a in self.catalogue.installed()}
        expected.update({f["folder"]: (None, None) for f in self.catalogue.folders})
        self.assertIn(("mia-alpine-field", (101, "1.0")), expected.items())
        self.assertEqual(installed, expected)

    def test_3a_donation_links_are_pages_of_the_site(self):
        # A click on a creator's donation link opens it in the browser: it must not be a real
        # payment site, but a page the stand-in answers.
        answer = self.window.invoke("sync_addons", {"community": self.home.community, "library": None})
        self.assertIn("ok", answer, answer)
        links = sorted({d["url"] for e in answer["ok"]["library"] for d in e["author"]["donation"]})
        self.assertEqual(links, [f"{self.site.origin}/donate/{name}" for name in ("ainovirta", "lenaholm", "miaberg")])
        context = ssl.create_default_context(cafile=self.site.ca_file)
        for link in links:
            with self.subTest(link=link), urllib.request.urlopen(link, context=context, timeout=60) as page:
                self.assertEqual((page.status, page.headers.get_content_type()), (200, "text/html"))

    def test_4_a_folder_added_on_disk_changes_the_stamp(self):
        def stamp():
            answer = self.window.invoke("folders_stamp", {"community": self.home.community, "library": None})
            self.assertIn("ok", answer, answer)
            return answer["ok"]
        before = stamp()
        self.assertEqual(stamp(), before)
        self.home.add_folder({"folder": "late-hangar", "title": "Late Hangar", "version": "1.0.0",
                              "creator": "me", "content_type": "SCENERY"})
        self.assertNotEqual(stamp(), before)

    def test_5_an_expired_token_is_refused(self):
        self.site.set_routes(self.catalogue.expired_routes())
        answer = self.window.invoke("current_user")
        self.assertEqual(answer.get("error", {}).get("kind"), "unauthorized", answer)


if __name__ == "__main__":
    unittest.main(verbosity=2)
