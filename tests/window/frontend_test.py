#!/usr/bin/env python3
"""Drives the real program with the front end built into it (no development override) through
WebKitWebDriver: the page renders into #root at the window's size, a deliberate inline script is
refused and logged, no other refusal of the content security policy was logged before it (the
page's own loads included), and a screenshot of the window is saved. Run inside a virtual display.

Arguments: the program, the screenshot's path."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from webdriver_test import Driver, free_port  # noqa: E402

APP, SCREENSHOT = sys.argv[1], sys.argv[2]
REFUSAL = "page: the content security policy refused"


def wait_until(check, count=600):
    # Waits on the page's own state, bounded in count.
    for _ in range(count):
        if check():
            return True
        time.sleep(0.05)
    return False


def main():
    port = free_port()
    home = tempfile.mkdtemp()
    env = {k: v for k, v in os.environ.items() if k != "SKYLOFT_UI_DIR"}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run")
    log_path = f"{home}/state/skyloft.manager/logs/manager.log"
    os.mkdir(f"{home}/run", 0o700)  # the instance socket lives here, away from any real window
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env)
    checks = []
    try:
        driver = Driver(port)
        driver.wait_until_ready()
        session = driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": ["--automation"]}}}})["sessionId"]
        s = f"/session/{session}"

        def run(script):
            return driver.call("POST", f"{s}/execute/sync", {"script": script, "args": []})

        def log_text():
            return open(log_path).read() if os.path.exists(log_path) else ""

        rendered = wait_until(lambda: run(
            "const r = document.getElementById('root');"
            "return document.readyState === 'complete' && r !== null && r.children.length > 0;"))
        checks.append(("the front end rendered into #root", rendered))
        checks.append(("its stylesheet applies", wait_until(lambda: run(
            "return document.styleSheets.length > 0 && getComputedStyle(document.body).fontFamily.includes('Barlow');"))))
        run("return document.fonts.ready.then(() => true);")
        served = run("return location.origin;")
        checks.append((f"it is served from the program's origin ({served})", served == "skyloft://localhost"))
        size = run("return [window.innerWidth, window.innerHeight];")
        checks.append((f"the window has its size ({size})", size == [1180, 760]))
        checks.append(("its images have loaded or failed", wait_until(lambda: run(
            "return [...document.images].every((i) => i.complete);"))))

        # WebKitWebDriver's own screenshot does not answer for this window, so the display
        # itself is read where the window is.
        rect = driver.call("GET", f"{s}/window/rect")
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
        taken = subprocess.run([python, os.path.join(os.path.dirname(__file__), "screenshot.py"), SCREENSHOT,
                                str(rect["x"]), str(rect["y"]), str(rect["width"]), str(rect["height"])])
        checks.append((f"the screenshot of the window at {rect} was saved",
                       taken.returncode == 0 and os.path.getsize(SCREENSHOT) > 1000))

        # The page reports each refusal to the program in the order they happen, over one channel
        # that the program writes to the log in the order it reads: once the refusal of this
        # deliberate inline script is in the log, every refusal of the page before it is too.
        run("const s = document.createElement('script'); s.textContent = 'document.title = \"inline\"';"
            "document.body.append(s); return null;")
        checks.append(("an inline script is refused", run("return document.title;") != "inline"))
        def refusals():
            return [line for line in log_text().splitlines() if REFUSAL in line]

        checks.append(("and its refusal is logged",
                       wait_until(lambda: any("(script-src" in line for line in refusals()))))
        logged = refusals()
        checks.append((f"no other content security policy refusal was logged before it: {logged}",
                       len(logged) == 1))
        driver.call("DELETE", s)
    finally:
        driver_process.terminate()
        driver_process.wait()
        if any(not ok for _, ok in checks) and os.path.exists(log_path):
            print(open(log_path).read())
        shutil.rmtree(home, ignore_errors=True)
    passed = sum(1 for _, ok in checks if ok)
    for name, ok in checks:
        print(("ok     " if ok else "FAILED ") + name)
    print(f"{passed} passed, {len(checks) - passed} failed")
    return 0 if checks and passed == len(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
