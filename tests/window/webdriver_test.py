#!/usr/bin/env python3
"""Drives the real program through WebKitWebDriver (plain W3C WebDriver over HTTP): reads an
element of the fixture page, clicks a button and reads the page's answer to the click, then
ends the session, which closes the program. Run inside a virtual display."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

APP, FIXTURE = sys.argv[1], sys.argv[2]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")

    def wait_until_ready(self):
        # A readiness check of a process we started, bounded in count.
        for _ in range(300):
            try:
                if self.call("GET", "/status").get("ready"):
                    return
            except (OSError, AssertionError):
                pass
            time.sleep(0.1)
        raise AssertionError("WebKitWebDriver did not become ready")


def main():
    port = free_port()
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run", SKYLOFT_UI_DIR=FIXTURE)
    os.mkdir(f"{home}/run", 0o700)  # the instance socket lives here, away from any real window
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env)
    passed, failed = 0, 0
    try:
        driver = Driver(port)
        driver.wait_until_ready()
        session = driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation"]}}}})["sessionId"]
        s = f"/session/{session}"

        def find(css):
            return driver.call("POST", f"{s}/element", {"using": "css selector", "value": css})[ELEMENT]

        def text_of(css):
            return driver.call("GET", f"{s}/element/{find(css)}/text")

        def wait_for_text(css, expected):
            # The page answers through the back end; wait for its own signal, bounded in count.
            for _ in range(600):
                if text_of(css) == expected:
                    return True
                time.sleep(0.05)
            return False

        checks = []
        checks.append(("the title element reads", text_of("#title") == "Skyloft Manager fixture"))
        checks.append(("the page reached the back end", wait_for_text("#status", "ready")))
        driver.call("POST", f"{s}/element/{find('#press')}/click", {})
        checks.append(("the click went through the bridge", wait_for_text("#status", "logged")))
        driver.call("DELETE", s)
        for name, ok in checks:
            print(("ok     " if ok else "FAILED ") + name)
            passed, failed = passed + ok, failed + (not ok)
        log = open(f"{home}/state/skyloft.manager/logs/manager.log").read()
        ok = "ui: fixture pressed" in log
        print(("ok     " if ok else "FAILED ") + "the click's command was logged")
        passed, failed = passed + ok, failed + (not ok)
    finally:
        driver_process.terminate()
        driver_process.wait()
        shutil.rmtree(home, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
