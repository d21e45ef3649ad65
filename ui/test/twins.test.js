// Two add-ons whose folders differ only in case (`alpha`, `ALPHA`) are two folders on this file
// system, so the window keeps them apart: in the profiles, the switched-on states, the rows after
// an install, the queue's folders and the results of moves and switches.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as p from "../src/app/profiles.js";
import { profile_load } from "../src/app/statistics.js";
import { reduce_queue, unique_folders } from "../src/app/queue.js";
import { switch_outcome, move_progress_text, rows_after_move } from "../src/app/actions.js";
import { build_rows, library_candidates, purchase_state } from "../src/rules.js";
import { record, entry, item, purchase } from "./fixtures.js";

const LOWER = "folder:alpha";
const UPPER = "folder:ALPHA";
const THIRD = "folder:third";

/** The folders on disk as the last read found them: `alpha` on, `ALPHA` off, `third` on. */
function lower_on() {
  // The twins' order in the scan is free; the switched-off one first shows a state leaking to its twin.
  return [
    record({ folder: "ALPHA", title: "Upper", enabled: false, location: "parked", sizeBytes: 200 }),
    record({ folder: "alpha", title: "Lower", sizeBytes: 100 }),
    record({ folder: "third", title: "Third", sizeBytes: 1 }),
  ];
}
/** The same folders with the twins' states the other way round. */
const upper_on = () =>
  lower_on().map((r) => (r.folder.toLowerCase() === "alpha" ? { ...r, enabled: !r.enabled } : r));
const both_on = () => lower_on().map((r) => ({ ...r, enabled: true }));

const profile = (enabled) => ({ id: "p", name: "P", enabled });
const LOWER_ONLY = profile(["alpha", "third"]);
const UPPER_ONLY = profile(["ALPHA", "third"]);

/** What the Profiles view shows of a profile, as ids. */
function summary(prof, records) {
  const rows = build_rows(records, []);
  const s = p.profile_summary(prof, rows, p.folder_states(records));
  const ids = (list) => list.map((r) => r.id).sort();
  return { covered: ids(s.covered), to_on: ids(s.to_on), to_off: ids(s.to_off), gone: s.gone, active: s.active };
}

/** The switch an activation sends: [row id, on], sorted. */
function activation(prof, records) {
  const rows = build_rows(records, []);
  return p.activation_changes(prof, rows, p.folder_states(records)).map(({ row, enabled }) => [row.id, enabled]).sort();
}

describe("profiles with twins", () => {
  const cases = [
    [
      "a profile saved with alpha on and ALPHA off is active at once",
      () => {
        const records = lower_on();
        const saved = profile(p.enabled_folders(build_rows(records, []), p.folder_states(records)));
        return [saved.enabled.sort(), summary(saved, records)];
      },
      [["alpha", "third"], { covered: [LOWER, THIRD], to_on: [], to_off: [], gone: 0, active: true }],
    ],
    [
      "activating Upper only switches ALPHA on and alpha off",
      () => activation(UPPER_ONLY, lower_on()),
      [[UPPER, true], [LOWER, false]].sort(),
    ],
    [
      "activating Lower only switches alpha on and ALPHA off",
      () => activation(LOWER_ONLY, upper_on()),
      [[UPPER, false], [LOWER, true]].sort(),
    ],
    [
      "with both on, neither profile is active",
      () => [summary(LOWER_ONLY, both_on()).active, summary(UPPER_ONLY, both_on()).active],
      [false, false],
    ],
    [
      "a profile covers its own twin only",
      () => [summary(UPPER_ONLY, lower_on()).covered, summary(LOWER_ONLY, lower_on()).covered],
      [[UPPER, THIRD], [LOWER, THIRD]],
    ],
    [
      "a switched-off twin does not count as on",
      () => build_rows(lower_on(), []).filter((r) => p.row_is_on(r, p.folder_states(lower_on()))).map((r) => r.id).sort(),
      [LOWER, THIRD],
    ],
    [
      "What each profile loads counts one twin",
      () => [LOWER_ONLY, UPPER_ONLY].map((x) => [profile_load(x, build_rows(lower_on(), [])).total, profile_load(x, build_rows(lower_on(), [])).bytes]),
      [[2, 101], [2, 201]],
    ],
    [
      "an older spelling means the lone folder of that name, and none where twins make it ambiguous",
      () => {
        const lone = lower_on().filter((r) => r.folder !== "ALPHA");
        return [summary(profile(["Alpha"]), lone).covered, summary(profile(["Alpha"]), lower_on())];
      },
      [[LOWER], { covered: [], to_on: [], to_off: [LOWER, THIRD], gone: 1, active: false }],
    ],
    [
      "switching ALPHA off leaves the record of alpha alone",
      () => {
        const records = both_on();
        const upper = build_rows(records, []).find((r) => r.id === UPPER);
        const now = [{ ...upper, enabled: false }];
        return p.records_after_switch(records, [{ row: upper, enabled: false }], now).map((r) => [r.folder, r.enabled]);
      },
      [["ALPHA", false], ["alpha", true], ["third", true]],
    ],
  ];
  for (const [name, run, expected] of cases) {
    test(name, () => assert.deepEqual(run(), expected));
  }
});

describe("the queue, moves and switches with twins", () => {
  const rows = () => build_rows(lower_on(), []);
  const installing = (id, fields) => ({ ...fields, id, status: "installing" });
  /** The rows left after the install of `row` placed `folders`. */
  function after_install(row, folders) {
    const q = { rows: [...rows(), row], store_jobs: {}, running_slot: row.id, thanks: [], records: [], quota: null };
    const { q: next } = reduce_queue(q, { type: "row_done", id: row.id, result: { folders, version: "1" }, storage: null });
    return next.rows.map((r) => r.id).sort();
  }
  const lower_row = () => rows().find((r) => r.id === LOWER);
  const upper_row = () => rows().find((r) => r.id === UPPER);

  const cases = [
    [
      "installing ALPHA replaces the row of ALPHA and keeps the row of alpha",
      () => {
        const candidate = build_rows([record({ folder: "x", fileId: 600, itemId: 0 })], [])[0];
        return after_install(installing("site:600:0", { ...candidate, folders: [] }), ["ALPHA"]);
      },
      [LOWER, "site:600:0", THIRD].sort(),
    ],
    [
      "updating alpha keeps the row of ALPHA",
      () => after_install(installing(LOWER, lower_row()), ["alpha"]).filter((id) => id !== LOWER),
      [UPPER, THIRD].sort(),
    ],
    ["the queue's folders keep both twins", () => unique_folders(["alpha", "Alpha", "alpha"]), ["alpha", "Alpha"]],
    [
      "a failed switch of ALPHA marks ALPHA's row only",
      () => {
        const changes = [{ row: lower_row(), enabled: false }, { row: upper_row(), enabled: true }];
        const results = [{ folder: "alpha", error: null }, { folder: "ALPHA", error: "Locked." }];
        return [...switch_outcome(changes, results).failed_ids];
      },
      [UPPER],
    ],
    [
      "a move that failed for ALPHA leaves ALPHA where it was",
      () => {
        const results = [{ folder: "alpha", error: null }, { folder: "ALPHA", error: "Disk full." }, { folder: "third", error: null }];
        return rows_after_move(rows(), results, false).map((r) => [r.id, r.location]).sort();
      },
      [[UPPER, "parked"], [LOWER, "library"], [THIRD, "library"]].sort(),
    ],
    [
      "move progress of ALPHA names ALPHA's add-on",
      () => move_progress_text({ folder: "ALPHA", index: 1, count: 2, doneBytes: 1, totalBytes: 2 }, rows(), false),
      "Moving 1 of 2: Upper (50%)",
    ],
    [
      "a store install that placed ALPHA keeps the record of alpha",
      () => {
        const job = { status: "installing", name: "Jet", replaceFolders: [], siteHashes: {}, enabled: true };
        const q = { rows: [], store_jobs: { 50: job }, running_slot: "store:50", thanks: [], records: lower_on(), quota: null };
        const action = { type: "store_done", fileId: "50", result: { folders: ["ALPHA"], version: "2" }, same_place: true, storage: null };
        return reduce_queue(q, action).q.records.map((r) => [r.folder, r.fileId]);
      },
      [["alpha", null], ["third", null], ["ALPHA", 50]],
    ],
  ];
  for (const [name, run, expected] of cases) {
    test(name, () => assert.deepEqual(run(), expected));
  }
});

describe("the site's packages with twins on disk", () => {
  const cases = [
    [
      "the Library offers ALPHA as a new install while only alpha is installed",
      () => {
        const e = entry({ fileId: 600, items: [item({ itemId: 0, installable: true, packages: [{ folder: "ALPHA", layoutHash: null }] })] });
        const only_lower = build_rows(lower_on().filter((r) => r.folder !== "ALPHA"), []);
        return library_candidates("msfs2024", [e], only_lower)[0].installable[0].replaces;
      },
      null,
    ],
    [
      "a purchase of ALPHA is compared with ALPHA, not with alpha",
      () => {
        const bought = purchase({ fileId: 50, items: [item({ installable: true, packages: [{ folder: "ALPHA", layoutHash: "hh" }] })] });
        const records = [record({ folder: "ALPHA", layoutHash: "hh" }), record({ folder: "alpha", layoutHash: "xx" })];
        const state = purchase_state(bought, records);
        return [state.state, state.folders.map((r) => r.folder)];
      },
      ["current", ["ALPHA"]],
    ],
    [
      "a file whose packages are twins compares each record with its own package",
      () => {
        const packages = [{ folder: "ALPHA", layoutHash: "h2" }, { folder: "alpha", layoutHash: "h1" }];
        const library = [entry({ fileId: 500, latestVersion: "1", items: [item({ itemId: 0, latestVersion: "1", packages })] })];
        const records = [record({ folder: "alpha", fileId: 500, itemId: 0, siteVersion: "1", recordedSiteHash: "h1" })];
        return build_rows(records, library)[0].status;
      },
      "current",
    ],
  ];
  for (const [name, run, expected] of cases) {
    test(name, () => assert.deepEqual(run(), expected));
  }
});
