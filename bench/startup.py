#!/usr/bin/env python3
"""Cold start to the first painted frame, and the memory (PSS) of all the program's processes.

Run by hand on a virtual display:
    tests/window/run_in_display.sh python3 bench/startup.py build/src/main/app/skyloft-manager [page-folder] [runs]
The page folder defaults to bench/startup-page (a bare page). Give ui/dist for the real front end:
it is copied to a temporary folder with one module added that reports the first frame painted
after the application has rendered into #root (nothing else changes). Prints the medians and
their ratio to the budget (500 ms, 300 MiB)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

APP = sys.argv[1]
PAGE = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "startup-page")
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5

# Reports once the application has put something into #root and two frames have passed.
FRONT_END_REPORTER = """const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {
  window.skyloft.invoke('log_message', { level: 'info', message: 'painted' });
}));
const root = document.getElementById('root');
if (root && root.children.length > 0) report();
else new MutationObserver((_, observer) => { observer.disconnect(); report(); }).observe(root, { childList: true });
"""


def instrumented(page):
    """A copy of a front end whose page reports its first painted frame."""
    if os.path.exists(os.path.join(page, "painted.js")):
        return page, None
    folder = tempfile.mkdtemp()
    copy = os.path.join(folder, "page")
    shutil.copytree(page, copy)
    with open(os.path.join(copy, "bench-painted.js"), "w") as out:
        out.write(FRONT_END_REPORTER)
    index = os.path.join(copy, "index.html")
    html = open(index).read().replace("</body>", '<script type="module" src="/bench-painted.js"></script></body>')
    open(index, "w").write(html)
    return copy, folder


def descendants(pid):
    found, queue = [pid], [pid]
    while queue:
        parent = queue.pop()
        try:
            children = open(f"/proc/{parent}/task/{parent}/children").read().split()
        except OSError:
            continue
        for child in map(int, children):
            found.append(child)
            queue.append(child)
    return found


def pss_kib(pid):
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run():
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_STATE_HOME=f"{home}/state",
               XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run", SKYLOFT_UI_DIR=PAGE)
    os.makedirs(f"{home}/run", mode=0o700)
    log = f"{home}/state/skyloft.manager/logs/manager.log"
    start = time.monotonic()
    process = subprocess.Popen([APP], env=env)
    painted = None
    for _ in range(3000):  # at most about 30 s
        if os.path.exists(log) and "ui: painted" in open(log).read():
            painted = time.monotonic() - start
            break
        time.sleep(0.01)
    time.sleep(1.0)  # let the processes settle before the memory is read
    pss = sum(pss_kib(pid) for pid in descendants(process.pid)) / 1024
    processes = len(descendants(process.pid))
    process.terminate()
    process.wait()
    subprocess.run(["rm", "-rf", home])
    return painted, pss, processes


def main():
    global PAGE
    original = PAGE
    PAGE, temporary = instrumented(PAGE)
    try:
        results = [one_run() for _ in range(RUNS)]
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
    paints = [r[0] * 1000 for r in results if r[0] is not None]
    if not paints:
        print("the page never reported its first frame")
        return 1
    paint = statistics.median(paints)
    pss = statistics.median(r[1] for r in results)
    print(f"page: {original}; runs: {RUNS}; processes: {results[0][2]}")
    print(f"first painted frame: median {paint:.0f} ms (budget 500 ms, ratio {paint / 500:.2f})")
    print(f"PSS of all processes: median {pss:.0f} MiB (budget 300 MiB, ratio {pss / 300:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
