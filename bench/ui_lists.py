#!/usr/bin/env python3
"""The add-on lists at scale, in the real window: a Community folder of 300 and of 3,000
packages and a site library of 20,000 add-ons (100 pages of 200) on the stand-in site.

For each size, in one private home (tests/window/harness.py), after a first start that signs in
through the browser step:
- start: the program started again, signed in, the page opens Updates at once; the time from
  the start to the frame painted with all of Updates' rows, and from the sync's answer (the
  page receiving it) to that frame;
- re-read: one outdated add-on's folder removed from the Community folder; the folder poll's
  quiet re-read answers and the list loses that row: the time from that answer to the frame
  painted without it;
- switch: a click on each list view and on Library and Home, the time from the click to the
  next painted frame, and of it the time of the page's scripts (the click's handlers and the
  render, before the frame's style, layout and painting; of them the time spent waiting for a
  style and layout the scripts asked for by reading a box), the time from the click to the
  start of the first frame after it (the scripts and the style and layout that WebKit does on
  its own before it) and the rest (the frame's painting, with the decoding of its pictures, and
  the wait for the frame after it); with the files the page fetched for it (pictures shown for
  the first time); the switches are made ROUNDS times in turn, and each figure is
  the median, with the first time beside it (a view's first showing after the sync);
- PSS: the proportional set size of the program and all its child processes (the web
  content and network processes), after the lists show.
The page is the built front end with one module added that records those instants (nothing
else changes). Run by hand, pinned to the benchmark cores, inside a virtual display and a
private session with a keyring:
    taskset -c 2-7 tests/window/run_in_display.sh tests/platform/with_keyring.sh \\
        python3 bench/ui_lists.py build/src/main/app/skyloft-manager build/tests/standin-site ui/dist [sizes]
The sizes default to 300 and 3000. Prints the figures of the sizes side by side against the goals (1 s, 100 ms, 400 MiB)."""

import copy
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import harness  # noqa: E402
from harness import SIDEBAR_ENTRY, Catalogue, PrivateHome, StandIn, Window  # noqa: E402

LIBRARY_ITEMS = 20_000
PAGE_SIZE = 200  # the program's page size of the downloads list
SIZES = (300, 3000)
SWITCHES = ("Up to date", "Unrecognized", "Library", "Home", "Updates")
ROUNDS = 3  # the switches are made this many times in turn; the figures are their medians
GOAL_PAINT_MS, GOAL_SWITCH_MS, GOAL_PSS_MIB = 1000, 100, 400
SIGN_IN = "Sign in with Skyloft"
WAIT = 900  # seconds: a slow front end is measured, not failed

# Put before the front end's own module: watches the shell's requests and replies (events on
# the document) so that every sync answer is recorded, with the frame painted after the page
# has taken it in; opens Updates as soon as the sidebar shows. Instants are milliseconds since
# the epoch (performance.timeOrigin based).
RECORDER = """const clock = () => performance.timeOrigin + performance.now();
const painted = () => new Promise((done) => setTimeout(() =>
  requestAnimationFrame(() => requestAnimationFrame(() => done(clock()))), 0));
const syncs = [];
const asked = new Set();
// The time the page's scripts spend waiting for a style and layout they ask for (reading a
// box's size or place): the figure of a switch's scripts includes it.
const forced = { ms: 0 };
const timed = (read) => function (...args) {
  const from = clock();
  try { return read.apply(this, args); } finally { forced.ms += clock() - from; }
};
for (const [owner, names] of [
  [Element.prototype, ['getBoundingClientRect', 'getClientRects', 'scrollIntoView']],
  [window, ['getComputedStyle']]]) {
  for (const name of names) owner[name] = timed(owner[name]);
}
for (const [owner, names] of [
  [Element.prototype, ['clientHeight', 'clientWidth', 'scrollHeight', 'scrollWidth', 'scrollTop', 'scrollLeft']],
  [HTMLElement.prototype, ['offsetHeight', 'offsetWidth', 'offsetTop', 'offsetLeft']]]) {
  for (const name of names) {
    const own = Object.getOwnPropertyDescriptor(owner, name);
    if (own?.get) Object.defineProperty(owner, name, { ...own, get: timed(own.get) });
  }
}
window.__lists_bench = { syncs, painted, clock, forced };
document.addEventListener('skyloft:request', (e) => {
  const request = JSON.parse(e.detail);
  if (request.op === 'invoke' && request.args.command === 'sync_addons') asked.add(request.id);
});
document.addEventListener('skyloft:reply', (e) => {
  const answer = clock();
  const id = /"id":\\s*(\\d+)/.exec(e.detail.slice(0, 64));  // the answer itself is large
  if (!id || !asked.delete(Number(id[1]))) return;
  const entry = { answer, painted: null, rows: null };
  syncs.push(entry);
  painted().then((at) => {
    entry.painted = at;
    // A list that draws only the rows in view gives each its place among all.
    const counted = document.querySelector('main .rows > li[aria-setsize]');
    entry.rows = counted ? Number(counted.getAttribute('aria-setsize'))
      : document.querySelectorAll('main .rows > li').length;
  });
}, true);
const open_updates = () => {
  const entry = [...document.querySelectorAll('nav button, nav a, .sidebar button')]
    .find((b) => b.innerText.trim().startsWith('Updates'));
  if (!entry) return false;
  entry.click();
  return true;
};
new MutationObserver((_, observer) => { if (open_updates()) observer.disconnect(); })
  .observe(document.documentElement, { childList: true, subtree: true });
"""

# Clicks a sidebar entry; answers the milliseconds from the click to the next painted frame
# ("wall") and of them those of the page's scripts ("scripts": the click's handlers and the
# renders they start, up to the last change of the document before the first frame after the
# click begins; "forced": the part of them spent in a style and layout they asked for), those
# up to the start of that frame ("frame") and the rest ("paint"); and the files fetched since
# the click ("fetched", by name).
SWITCH = """const [entry, done] = arguments;
const bench = window.__lists_bench;
const start = bench.clock();
let scripts = 0;
let framed = false;
let frame_at = 0;
const forced_before = bench.forced.ms;
let forced = 0;
const changes = new MutationObserver(() => { if (!framed) scripts = bench.clock() - start; });
changes.observe(document.documentElement, { childList: true, subtree: true, attributes: true, characterData: true });
requestAnimationFrame(() => {
  framed = true;
  forced = bench.forced.ms - forced_before;
  changes.disconnect();
  frame_at = bench.clock() - start;
});
entry.click();
scripts = Math.max(scripts, bench.clock() - start);
const fetched = () => performance.getEntriesByType('resource')
  .filter((r) => r.startTime + performance.timeOrigin >= start).map((r) => r.name.split('/').pop());
bench.painted().then((at) => done({ fetched: fetched(), wall: at - start, scripts, forced, frame: frame_at, paint: at - start - frame_at }));
"""
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def instrumented(dist, folder):
    """A copy of the built front end with the recorder put before its own module."""
    copy_dir = os.path.join(folder, "page")
    shutil.copytree(dist, copy_dir)
    with open(os.path.join(copy_dir, "lists-bench.js"), "w") as out:
        out.write(RECORDER)
    index = os.path.join(copy_dir, "index.html")
    with open(index) as f:
        html = f.read()
    marker = '<script type="module"'
    if marker not in html:
        raise SystemExit(f"{index} has no module script")
    html = html.replace(marker, '<script type="module" src="./lists-bench.js"></script>\n    ' + marker, 1)
    with open(index, "w") as f:
        f.write(html)
    return copy_dir


def scaled_catalogue(packages, folder):
    """The window catalogue with a site library of LIBRARY_ITEMS add-ons, `packages` package
    folders in the Community folder: 95 % installed site add-ons (every third outdated), the
    rest folders the site does not know."""
    base = Catalogue()
    data = copy.deepcopy(base.data)
    creators = [c["id"] for c in data["creators"]]
    names = {c["id"]: c["name"] for c in data["creators"]}
    categories = [("Scenery", "SCENERY"), ("Airports", "SCENERY"), ("Aircraft", "AIRCRAFT"), ("Liveries", "LIVERY")]
    installed = packages * 95 // 100
    addons = []
    for i in range(LIBRARY_ITEMS):
        creator = creators[i % len(creators)]
        category, content_type = categories[i % len(categories)]
        version = "installed" if i < installed else None
        addons.append({
            "file_id": 100_000 + i, "title": f"{category} pack {i + 1}", "category": category,
            "author": {"id": creator, "name": names[creator]}, "latest_version": "1.3",
            "installed": None if version is None else ("1.2" if i % 3 == 0 else "1.3"),
            "folder": f"bench-{category.lower()}-{i + 1}", "content_type": content_type, "format": "zip",
            "size_bytes": 1 << 20})
    data["addons"] = addons
    data["folders"] = [{"folder": f"own-folder-{i + 1}", "title": f"Own folder {i + 1}", "version": "1.0.0",
                        "creator": "me", "content_type": "MISC"} for i in range(packages - installed)]
    path = os.path.join(folder, "catalogue.json")
    with open(path, "w") as f:
        json.dump(data, f)
    return Catalogue(path)


def start_site(program, catalogue, folder):
    """The stand-in with the catalogue's account, store and pictures, and its library paged as
    the site pages it (the pages are files, read at each request)."""
    shown = copy.copy(catalogue)
    shown.addons = []  # no per-add-on routes or pictures: the lists do not ask for them
    images = harness.make_images(shown, folder)
    site = StandIn(program, [], folder)
    routes = shown.routes(site.origin, {}, images)
    pages = (len(catalogue.addons) + PAGE_SIZE - 1) // PAGE_SIZE
    for page in range(1, pages + 1):
        part = catalogue.addons[(page - 1) * PAGE_SIZE:page * PAGE_SIZE]
        file = os.path.join(folder, f"downloads-{page}.json")
        with open(file, "w") as f:
            json.dump({"downloads": [catalogue.library_entry(a, site.origin) for a in part],
                       "meta": {"total_pages": pages}}, f)
        routes.append({"method": "GET", "target": f"/api/v1/user/downloads?page={page}&per_page={PAGE_SIZE}",
                       "body_file": file})
    site.set_routes(routes)
    return site


PROCESS_NAMES = {"WebKitWebProces": "web content process", "WebKitNetworkP": "network process"}


def pss_mib(pid):
    """The PSS of the program and each of its child processes, by name, in MiB."""
    found = {}
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{process}/smaps_rollup") as f:
                kib = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        name = "program" if process == pid else next((n for c, n in PROCESS_NAMES.items() if comm.startswith(c)), comm)
        found[name] = found.get(name, 0) + kib / 1024
    return found


def web_process_cpu_ms(pid):
    """The processor time the web content process (the page's scripts, layout and painting)
    has used so far: on a loaded machine it says more than the wall time."""
    for process in descendants(pid):
        try:
            with open(f"/proc/{process}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{process}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) * TICK_MS
        except (OSError, ValueError, IndexError):
            continue
    return 0


def descendants(pid):
    found, queue = [pid], [pid]
    while queue:
        parent = queue.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        found += children
        queue += children
    return found


def syncs(window):
    return window.run("return window.__lists_bench.syncs;")


def painted_sync(window, count, what, deadline=WAIT):
    """The `count`-th sync answer, once its frame is painted."""
    def done():
        s = syncs(window)
        return s[count - 1] if len(s) >= count and s[count - 1]["painted"] else None
    return window.wait_until(done, what, deadline)


def measure(program, standin, dist, packages, artifacts):
    folder = tempfile.mkdtemp(prefix="skyloft-lists-bench-")
    window = site = home = None
    try:
        catalogue = scaled_catalogue(packages, folder)
        site = start_site(standin, catalogue, folder)
        page = instrumented(dist, folder)
        home = PrivateHome(catalogue, program, site, settings={"preferences": {"background": False}}, ui_dir=page)
        outdated = len(catalogue.outdated())

        # First start: the browser sign-in keeps the token; the measured start begins signed in.
        window = Window(program, home, artifacts)
        window.click_text(SIGN_IN)
        painted_sync(window, 1, "the first sync")
        window.stop()

        started = time.time() * 1000
        window = Window(program, home, artifacts)
        window.driver.call("POST", window.path("/timeouts"), {"script": WAIT * 1000})
        first = painted_sync(window, 1, "the sync of the measured start")
        if first["rows"] != outdated:
            raise SystemExit(f"Updates painted {first['rows']} rows, not {outdated}")
        result = {"rows": outdated, "start": first["painted"] - started,
                  "answer to paint": first["painted"] - first["answer"], "switches": {}, "switch cpu": {},
                  "switch scripts": {}, "switch forced": {}, "switch frame": {}, "switch paint": {}, "fetched": {},
                  "re-read": None}
        time.sleep(1.0)  # let the processes settle before the memory is read
        result["pss by process"] = pss_mib(window.pid)
        result["pss"] = sum(result["pss by process"].values())
        result["processes"] = len(descendants(window.pid))
        try:
            for label in SWITCHES * ROUNDS:
                entry = window.wait_until(lambda: window.run(SIDEBAR_ENTRY, label), f"the entry {label!r}", WAIT)
                cpu = web_process_cpu_ms(window.pid)
                phases = window.driver.call(
                    "POST", window.path("/execute/async"), {"script": SWITCH, "args": [entry[0]]}, timeout=WAIT)
                for figures, phase in (("switches", "wall"), ("switch scripts", "scripts"), ("switch forced", "forced"),
                                       ("switch frame", "frame"), ("switch paint", "paint"), ("fetched", "fetched")):
                    result[figures].setdefault(label, []).append(phases[phase])
                result["switch cpu"].setdefault(label, []).append(web_process_cpu_ms(window.pid) - cpu)
                time.sleep(0.3)

            # A quiet re-read: one outdated add-on's folder goes; the poll notices it (two
            # equal readings 10 s apart) and re-reads without the scanning state.
            gone = catalogue.outdated()[0]
            shutil.rmtree(os.path.join(home.community, gone["folder"]))
            reread = painted_sync(window, 2, "the quiet re-read")
            if reread["rows"] != outdated - 1:
                raise SystemExit(f"after the re-read Updates painted {reread['rows']} rows, not {outdated - 1}")
            result["re-read"] = reread["painted"] - reread["answer"]
        except (AssertionError, OSError) as error:  # a page too busy to answer: the rest is not measured
            print(f"{packages} packages: gave up measuring: {error}", file=sys.stderr)
        fetched = result.pop("fetched")
        result["first fetched"] = {label: len(f[0]) for label, f in fetched.items()}
        result["later fetched"] = {label: sum(len(x) for x in f[1:]) for label, f in fetched.items()}
        for label, f in fetched.items():
            if f[0]:
                print(f"{packages} packages: the first switch to {label} fetched {', '.join(f[0])}", file=sys.stderr)
        for figures in ("switches", "switch scripts", "switch forced", "switch frame", "switch paint", "switch cpu"):
            result["first " + figures] = {label: times[0] for label, times in result[figures].items()}
            result[figures] = {label: statistics.median(times) for label, times in result[figures].items()}
        return result
    finally:
        if window is not None:
            window.stop()
        if site is not None:
            site.stop()
        if home is not None:
            home.remove()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    program, standin, dist = (os.path.abspath(a) for a in sys.argv[1:4])
    sizes = tuple(int(n) for n in sys.argv[4:]) or SIZES
    artifacts = tempfile.mkdtemp(prefix="skyloft-lists-bench-shots-")
    results = {n: measure(program, standin, dist, n, artifacts) for n in sizes}
    shutil.rmtree(artifacts, ignore_errors=True)
    print(f"site library: {LIBRARY_ITEMS} add-ons; load: {open('/proc/loadavg').read().split()[0]}")
    print(f"{'':38}" + "".join(f"{f'{n} packages':>16}" for n in sizes) + "    goal")
    def ms(value):
        return "n/a" if value is None else f"{value:.0f}"
    rows = [("Updates rows", lambda r: f"{r['rows']}", ""),
            ("start to Updates painted, ms", lambda r: ms(r["start"]), ""),
            ("sync answer to Updates painted, ms", lambda r: ms(r["answer to paint"]), f"{GOAL_PAINT_MS}"),
            ("quiet re-read answer to painted, ms", lambda r: ms(r["re-read"]), f"{GOAL_PAINT_MS}")]
    def first_and_median(key):
        return lambda r: (f"{ms(r['first ' + key[0]].get(key[1]))} / {ms(r[key[0]].get(key[1]))}"
                          if key[1] in r[key[0]] else "n/a")
    for label in SWITCHES:
        rows += [(f"switch to {label}, ms", (lambda r, label=label: ms(r["switches"].get(label))), f"{GOAL_SWITCH_MS}"),
                 ("  the first of them, ms", (lambda r, label=label: ms(r["first switches"].get(label))), f"{GOAL_SWITCH_MS}"),
                 ("  scripts (click, render), first / med", first_and_median(("switch scripts", label)), ""),
                 ("    of them asked style/layout, f / m", first_and_median(("switch forced", label)), ""),
                 ("  click to the frame's start, f / m", first_and_median(("switch frame", label)), ""),
                 ("  frame's start to painted, f / m", first_and_median(("switch paint", label)), ""),
                 ("  its web process CPU time, ms", (lambda r, label=label: ms(r["switch cpu"].get(label))), ""),
                 ("  files fetched, first / later ones", (lambda r, label=label: f"{r['first fetched'].get(label, 'n/a')} / "
                                                          f"{r['later fetched'].get(label, 'n/a')}"), "")]
    rows += [("slowest switch, ms", lambda r: ms(max([*r["switches"].values(), *r["first switches"].values()], default=None)),
              f"{GOAL_SWITCH_MS}"),
             ("PSS of all processes, MiB", lambda r: ms(r["pss"]), f"{GOAL_PSS_MIB}")]
    rows += [(f"  {name}", (lambda r, name=name: ms(r["pss by process"].get(name))), "")
             for name in ["program", *PROCESS_NAMES.values()]]
    rows += [("processes", lambda r: f"{r['processes']}", "")]
    for name, value, goal in rows:
        print(f"{name:38}" + "".join(f"{value(results[n]):>16}" for n in sizes) + f"    {goal}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
