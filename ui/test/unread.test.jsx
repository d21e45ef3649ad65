// What the window claims while the folders or the site library are not read: no install of
// what may be on this PC, no counts, and the reason in place of the lists.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { use_dom, load_site, render_in_app, tl } from "./view-fixture.js";
import { record, entry, item, synced_state } from "./fixtures.js";
import { derive, folders_read, sidebar_counts, unread_folders_text } from "../src/app/derive.js";
import { banner_after_sync } from "../src/app/sync.js";

const ERROR = "/sim/.skyl-manager is a link, not the program's own folder.";
const UNREAD = `The Community folder could not be read: ${ERROR}`;

// Installed and outdated on the site, installed and current, and one file not installed.
const records = [
  record({ folder: "old-one", fileId: 1, itemId: 0, siteVersion: "1.0" }),
  record({ folder: "fine-one", fileId: 2, itemId: 0, siteVersion: "3.0" }),
];
const library = [
  entry({ fileId: 1, title: "Old One", version: "1.0", latestVersion: "1.2", updateAvailable: true, items: [item({ itemId: 0, latestVersion: "1.2", installable: true })] }),
  entry({ fileId: 2, title: "Fine One", latestVersion: "3.0", items: [item({ itemId: 0, latestVersion: "3.0", installable: true })] }),
  entry({ fileId: 3, title: "Not Here", latestVersion: "1.0", items: [item({ itemId: 0, latestVersion: "1.0", installable: true })] }),
];
const read = synced_state(records, library);

// The controller's state after each step of a session, with the library of an earlier read kept.
const STATES = {
  "read": read,
  "a full re-read of a read": { ...read, scan_state: "scanning" },
  "the start, detecting": { ...read, rows: [], library: [], records: [], scan_state: "detecting" },
  "the start, first read": { ...read, rows: [], library: [], records: [], scan_state: "scanning" },
  "a failed read": { ...read, rows: [], scan_state: "error", scan_error: ERROR },
  "a failed read read again": { ...read, rows: [], scan_state: "scanning", scan_error: ERROR },
  "no Community folder": { ...read, rows: [], scan_state: "no-folder" },
};

describe("folders not read", () => {
  test("the Library offers only what a read of the folders shows missing; its count and the lists' exist only then", () => {
    const cases = [
      // [state, folders read, the Library's files, sidebar counts]
      ["read", true, [3], { updates: 1, current: 1, other: 0, library: 1 }],
      ["a full re-read of a read", true, [3], { updates: 1, current: 1, other: 0, library: 1 }],
      ["the start, detecting", false, [], { updates: null, current: null, other: 0, library: null }],
      ["the start, first read", false, [], { updates: null, current: null, other: 0, library: null }],
      ["a failed read", false, [], { updates: null, current: null, other: 0, library: null }],
      ["a failed read read again", false, [], { updates: null, current: null, other: 0, library: null }],
      ["no Community folder", false, [], { updates: null, current: null, other: 0, library: null }],
    ];
    for (const [name, known, files, counts] of cases) {
      const d = derive(STATES[name]);
      assert.equal(d.folders_read, known, name);
      assert.equal(folders_read(STATES[name].scan_state, STATES[name].rows), known, name);
      assert.deepEqual(d.candidates.map((c) => c.entry.fileId), files, name);
      const shown = sidebar_counts({
        folders_read: d.folders_read,
        library_unknown: false,
        updates: d.updates.length,
        up_to_date: d.up_to_date.length,
        unrecognized: d.unrecognized.length,
        library_count: d.library_count,
      });
      assert.deepEqual(shown, counts, name);
    }
  });

  test("counts while the site library is unread: none for the lists and the Library, Unrecognized from the disk", () => {
    const counts = { folders_read: true, updates: 0, up_to_date: 4, unrecognized: 2, library_count: 0 };
    assert.deepEqual(sidebar_counts({ ...counts, library_unknown: true }), { updates: null, current: null, other: 2, library: null });
    assert.deepEqual(sidebar_counts({ ...counts, library_unknown: false }), { updates: 0, current: 4, other: 2, library: 0 });
  });

  test("the text in place of what the folders would show", () => {
    const cases = [
      ["detecting", "", "Reading your add-ons…"],
      ["scanning", ERROR, "Reading your add-ons…"],
      ["no-folder", "", "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings."],
      ["error", ERROR, UNREAD],
      ["error", "  ", "The Community folder could not be read."],
      ["ready", "", null],
    ];
    for (const [scan_state, error, text] of cases) assert.equal(unread_folders_text(scan_state, error), text, scan_state);
  });
});

describe("the banner of an unread site library", () => {
  const RAISED = "Skyloft could not be reached: timeout Your installed add-ons are shown, but updates cannot be checked right now.";
  test("a failed read raises it; a read that succeeds takes back only that banner", () => {
    const cases = [
      // [what, problem, shown, raised, banner after, raised after]
      ["the site fails", "Skyloft could not be reached: timeout", null, null, RAISED, RAISED],
      ["it fails again after a dismiss", "Skyloft could not be reached: timeout", null, RAISED, RAISED, RAISED],
      ["the site answers again", null, RAISED, RAISED, null, null],
      ["it answers after a dismiss", null, null, RAISED, null, null],
      ["a newer banner replaced it", null, "Moving failed.", RAISED, "Moving failed.", null],
      ["a banner it never raised", null, "Moving failed.", null, "Moving failed.", null],
    ];
    for (const [what, problem, shown, raised, banner, still] of cases) {
      assert.deepEqual(banner_after_sync(problem, shown, raised), { banner, raised: still }, what);
    }
  });
});

describe("pages while the folders are not read", () => {
  const V = use_dom(async () => {
    await load_site("https://skyloft.example");
    return {
      ...(await import("../src/views/LibraryView.jsx")),
      ...(await import("../src/views/UpToDateView.jsx")),
      ...(await import("../src/components/Sidebar.jsx")),
    };
  });

  /** A controller object over the real derivation of a state. */
  const ctl_of = (state) => fake_ctl({ ...state, ...derive(state) });
  const page = () => document.body.textContent.replace(/\s+/g, " ");
  const pills = () => [...document.querySelectorAll(".nav-item")].map((b) => b.textContent);

  test("after a failed read the Library says why and offers no install, though a library was read before", () => {
    render_in_app(ctl_of(STATES["a failed read"]), <V.LibraryView />);
    assert.ok(page().includes(UNREAD));
    assert.equal(tl.screen.queryAllByRole("button", { name: "Install" }).length, 0);
    assert.ok(!page().includes("Newer on Skyloft"));
    assert.ok(!page().includes("is on this PC."), "no claim of what is on this PC");
  });

  test("at a start whose read fails the Library makes no claim either", () => {
    const failed = { ...STATES["the start, first read"], scan_state: "error", scan_error: ERROR };
    render_in_app(ctl_of(failed), <V.LibraryView />);
    assert.ok(page().includes(UNREAD));
    assert.ok(!page().includes("Everything from your library"));
  });

  test("Up to date says why instead of an empty page", () => {
    render_in_app(ctl_of(STATES["a failed read"]), <V.UpToDateView />);
    assert.equal(document.querySelector(".notice").textContent, UNREAD);
    assert.equal(document.querySelector(".empty"), null);
  });

  test("the read Library and Up to date show their lists again", () => {
    render_in_app(ctl_of(read), <V.LibraryView />);
    assert.equal(tl.screen.getAllByRole("button", { name: "Install" }).length, 1);
    tl.cleanup();
    render_in_app(ctl_of(read), <V.UpToDateView />);
    assert.deepEqual([...document.querySelectorAll(".row-title")].map((t) => t.textContent), ["Fine One"]);
  });

  test("the sidebar has no counts of the lists or the Library while the folders or the site library are unread", () => {
    const cases = [
      ["read", {}, ["Updates1", "Up to date1", "Library1"]],
      ["a failed read", {}, ["Updates", "Up to date", "Library"]],
      ["read", { library_unknown: true }, ["Updates", "Up to date", "Library"]],
    ];
    for (const [name, fields, shown] of cases) {
      tl.render(<V.Sidebar {...V.sidebar_props(ctl_of({ ...STATES[name], ...fields }))} />);
      assert.deepEqual(pills().slice(1, 4), shown, name);
      tl.cleanup();
    }
  });
});
