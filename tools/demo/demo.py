#!/usr/bin/env python3
"""The demonstration behind scripts/demo: the program against the stand-in site, on a fake
simulator, in a private home. scripts/demo builds what is needed and runs this inside a private
D-Bus session, with TMPDIR pointing into its temporary folder, which it removes afterwards.

    demo.py PROGRAM STANDIN [--check] [--small]

It starts, and stops again when the program ends or on Ctrl+C:
- the stand-in site serving the catalogue of tests/fixtures/window-catalogue/catalogue.json
  (the same catalogue the window tests use), its archives made now as ZIP, 7z and RAR at the
  catalogue's sizes, the largest in the background once the window is up (--small leaves it
  out), with creators' avatars and pictures on the stand-in as the image origin;
- a keyring (gnome-keyring) on the private session bus, where the sign-in token is kept;
- the fake simulator: a Steam edition whose UserCfg.opt names a Community folder holding an
  outdated add-on, a current one, a switched-off one and a folder the site does not know;
- the fake browser: the https handler of the private home, which follows the site's sign-in
  redirect back into the program, so "Sign in with Skyloft" signs in;
- the program, pointed at the stand-in by its development overrides.
--check starts everything, waits until the program has started, then stops it all and
reports: the quick test that the demonstration works (run by ctest)."""

import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "window"))
import harness  # noqa: E402

STOP_DEADLINE = 20  # seconds a stopped process is given before it is killed


def say(text):
    print(f"demo: {text}", flush=True)


class Stopped(Exception):
    pass


stopping = False


def on_signal(number, frame):
    # Once: a second signal (Ctrl+C reaches scripts/demo too, which passes it on) must not
    # interrupt the clean-up the first one started.
    global stopping
    if not stopping:
        stopping = True
        raise Stopped()


def stop_process(process):
    """Ends a process started here: a polite request, then, after a while, the end."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=STOP_DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_keyring():
    """gnome-keyring's Secret Service on the private session bus, unlocked, in the foreground
    (so that it is a child of this script and ends with it)."""
    keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keyring.stdin.write(b"demo")
    keyring.stdin.close()

    def has_owner():
        if keyring.poll() is not None:
            raise AssertionError("the keyring did not start")
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                                capture_output=True, text=True)
        return "boolean true" in answer.stdout
    harness.wait_until(has_owner, "the keyring to take its name on the session bus")
    return keyring


def display_environment(env):
    """The private runtime folder hides the desktop's Wayland socket: name it by its full path."""
    wayland = os.environ.get("WAYLAND_DISPLAY")
    runtime = os.environ.get("SKYLOFT_DEMO_DESKTOP_RUNTIME")
    if wayland and not os.path.isabs(wayland) and runtime:
        env["WAYLAND_DISPLAY"] = os.path.join(runtime, wayland)


def make_large_archives(catalogue, site, folder, lock):
    """The large add-ons' archives, made after the window is up, each served once made."""
    for addon in catalogue.addons:
        if not addon.get("large"):
            continue
        path = harness.make_archive_of(catalogue, addon, folder, full_size=True)
        with lock:
            site.set_routes(catalogue.download_routes(site.origin, addon, path))
        say(f"{addon['title']} ({harness.size_text(addon['size_bytes'])}) can now be installed")


def introduce(home, catalogue, small):
    outdated = ", ".join(a["title"] for a in catalogue.outdated())
    served = [a for a in catalogue.addons if not (small and a.get("large"))]
    left_out = " (--small leaves out the largest)" if small else ""
    off = ", ".join(a["title"] for a in catalogue.installed() if not catalogue.enabled(a))
    print(f"""
The demonstration runs in {os.environ.get("SKYLOFT_DEMO_ROOT", home.root)} (removed when it ends).
  Site:       the stand-in at {home.env['SKYLOFT_SITE_ORIGIN']}, {len(served)} add-ons in ZIP, 7z and RAR{left_out}
  Simulator:  {home.community}
  Storage:    {home.storage} (choose it to move add-ons out of the Community folder)
  Log:        {home.log_file}
Try: "Sign in with Skyloft" (the demo's browser answers for the site); update {outdated} under
Updates; switch {off} on again under Up to date; install from Library, and your purchases from
Store; move add-ons to the storage folder and back; uninstall from a row's menu. Close the
window or press Ctrl+C to end.
""", flush=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    flags = {a for a in sys.argv[1:] if a.startswith("--")}
    if len(args) != 2 or flags - {"--check", "--small"}:
        print(__doc__, file=sys.stderr)
        return 2
    program, standin = (os.path.abspath(a) for a in args)
    check = "--check" in flags
    small = "--small" in flags or check

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)

    # scripts/demo passes its own interruptions on to this process.
    if os.environ.get("SKYLOFT_DEMO_ROOT"):
        with open(os.path.join(os.environ["SKYLOFT_DEMO_ROOT"], "demo.pid"), "w") as f:
            f.write(f"{os.getpid()}\n")

    catalogue = harness.Catalogue()
    site = keyring = app = home = None
    site_folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), "site")
    os.makedirs(site_folder, exist_ok=True)
    lock = threading.Lock()
    try:
        say("making the sample site's archives and images")
        site = harness.make_site(standin, catalogue, site_folder, full_size=True)
        keyring = start_keyring()
        home = harness.PrivateHome(catalogue, program, site, full_size=True)
        home.storage = os.path.join(home.home, "Add-on storage")
        os.makedirs(home.storage)
        display_environment(home.env)
        app = subprocess.Popen([program], env=home.env)
        if not check:
            introduce(home, catalogue, small)
        if not small:
            threading.Thread(target=make_large_archives, args=(catalogue, site, site_folder, lock), daemon=True).start()
        if check:
            # A test may wait for more of the start than the first log line (SKYLOFT_DEMO_CHECK_UNTIL:
            # texts the log must hold, separated by "|").
            wanted = ["INFO  started "] + [t for t in os.environ.get("SKYLOFT_DEMO_CHECK_UNTIL", "").split("|") if t]
            harness.wait_until(lambda: all(t in home.log_text() for t in wanted) or app.poll() is not None,
                               "the program to start", deadline=120)
            if app.poll() is not None:
                say(f"the program ended early with {app.returncode}")
                print(home.log_text(), file=sys.stderr)
                return 1
            stop_process(app)
            say("the program started against the sample site and stopped again")
            return 0
        code = app.wait()
        say(f"the program ended ({code}); stopping the site")
        return 0
    except Stopped:
        say("stopping")
        return 130
    finally:
        # Ignore further interruptions while cleaning up: nothing may be left running.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        stop_process(app)
        if site is not None:
            with lock:
                site.stop()
        stop_process(keyring)
        if home is not None:
            home.remove()


if __name__ == "__main__":
    sys.exit(main())
