import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as s from "../src/app/statistics.js";
import { stat_row_maker } from "./rows-fixture.js";

const MB = 1000000;
/** An installed row with the fields the statistics read. */
const row = stat_row_maker({ author: "Creator", category: "Utility", diskBytes: 10 * MB });
const group = (key, bytes, fields = {}) => ({ key, label: key, total: 1, on: 1, bytes, onBytes: bytes, ...fields });

describe("percent_of", () => {
  const cases = [
    [0, 0, 0],
    [5, 0, 0],
    [1, 2, 50],
    [1, 8, 13],
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 201, 0],
    [7, 7, 100],
  ];
  for (const [part, whole, expected] of cases) {
    test(`${part} of ${whole} is ${expected} %`, () => assert.equal(s.percent_of(part, whole), expected));
  }
});

describe("place_of", () => {
  const cases = [
    [{ location: "library" }, "library", "Storage folder"],
    [{ location: "community" }, "community", "Community folder's drive"],
    [{ location: "parked" }, "community", "Community folder's drive"],
    [{ location: "external", target: "e:\\Addons\\x" }, "own:E:", "Your folders on E:"],
    [{ location: "external", target: "\\\\nas\\share\\x" }, "own", "Your folders elsewhere"],
    [{ location: "external", target: null }, "own", "Your folders elsewhere"],
    [{ location: "external", target: "/home/pilot/addons/x" }, "own", "Your folders elsewhere"],
    [{ location: "external", target: "/media/pilot/Games/addons/x" }, "own:/media/pilot/Games", "Your folders on /media/pilot/Games"],
    [{ location: "external", target: "/run/media/pilot/Games/x" }, "own:/run/media/pilot/Games", "Your folders on /run/media/pilot/Games"],
    [{ location: "external", target: "/mnt/ssd2/msfs/x" }, "own:/mnt/ssd2", "Your folders on /mnt/ssd2"],
    [{ location: "external", target: "/mnt" }, "own", "Your folders elsewhere"],
  ];
  for (const [fields, key, label] of cases) {
    test(`${fields.location} ${fields.target ?? ""}`, () => assert.deepEqual(s.place_of(fields), { key, label }));
  }
});

describe("creators", () => {
  const creators = (n) => Array.from({ length: n }, (_, i) => row({ author: `C${i}`, diskBytes: (100 - i) * MB }));

  test("eight groups show seven and one other creator; nine show seven and two others", () => {
    for (const [n, line, total] of [
      [8, "1 other creator", 1],
      [9, "2 other creators", 2],
    ]) {
      const groups = s.creator_groups(creators(n));
      assert.equal(groups.length, 8);
      assert.deepEqual(groups.slice(0, 7).map((g) => g.label), ["C0", "C1", "C2", "C3", "C4", "C5", "C6"]);
      assert.equal(groups[7].key, "others");
      assert.equal(groups[7].label, line);
      assert.equal(groups[7].total, total);
    }
    assert.equal(s.creator_groups(creators(7)).length, 7);
  });

  test("the others line sums the remaining groups", () => {
    const rows = [...creators(7), row({ author: "X", diskBytes: MB, enabled: false }), row({ author: "Y", diskBytes: 2 * MB })];
    assert.deepEqual(s.creator_groups(rows)[7], {
      key: "others",
      label: "2 other creators",
      total: 2,
      on: 1,
      bytes: 3 * MB,
      onBytes: 2 * MB,
    });
  });

  test("one creator in any letter case with blanks around; no author is Unknown creator", () => {
    const rows = [
      row({ author: "Northwind Scenery", diskBytes: MB }),
      row({ author: "  NORTHWIND SCENERY ", diskBytes: MB, enabled: false }),
      row({ author: "", diskBytes: 5 * MB }),
      row({ author: "   ", diskBytes: 5 * MB }),
    ];
    assert.deepEqual(s.creator_groups(rows), [
      { key: "", label: "Unknown creator", total: 2, on: 2, bytes: 10 * MB, onBytes: 10 * MB },
      { key: "northwind scenery", label: "Northwind Scenery", total: 2, on: 1, bytes: 2 * MB, onBytes: MB },
    ]);
  });
});

describe("compute_statistics", () => {
  test("counters over the installed rows only", () => {
    const rows = [
      row({ status: "outdated", diskBytes: null }),
      row({ status: "failed", enabled: false }),
      row({ status: "unmanaged" }),
      row({ status: "current", diskBytes: null, enabled: false }),
      row({ status: "queued", folders: [] }),
    ];
    const st = s.compute_statistics(rows);
    assert.deepEqual(st.all, { key: "all", label: "All add-ons", total: 4, on: 2, bytes: 20 * MB, onBytes: 10 * MB });
    assert.equal(st.checked, 3);
    assert.equal(st.updates, 2, "failed installs count as updates");
    assert.equal(st.unmatched, 1);
    assert.equal(st.unknownSize, 2);
  });

  test("no installed rows: an empty all group and empty lists", () => {
    const st = s.compute_statistics([row({ folders: [] })]);
    assert.equal(st.all.total, 0);
    assert.deepEqual([st.byCategory, st.byPlace, st.byCreator, st.largest], [[], [], [], []]);
  });

  test("types in fixed order with their labels, empty ones left out", () => {
    const rows = [row({ category: "Livery" }), row({ category: "Scenery", diskBytes: MB }), row({ category: "Livery" })];
    assert.deepEqual(
      s.compute_statistics(rows).byCategory.map((g) => [g.key, g.label, g.total]),
      [
        ["Scenery", "Scenery and airports", 1],
        ["Livery", "Liveries", 2],
      ],
    );
  });

  test("places by size, then by count; equal groups keep the order of their first rows", () => {
    const rows = [
      row({ location: "external", target: "D:\\a", diskBytes: 5 * MB }),
      row({ location: "library", diskBytes: 5 * MB }),
      row({ location: "parked", diskBytes: 2 * MB }),
      row({ location: "community", diskBytes: 3 * MB }),
      row({ location: "external", target: "\\\\nas\\x", diskBytes: 1 * MB }),
      row({ location: "external", target: "\\\\nas\\y", diskBytes: 0 }),
    ];
    assert.deepEqual(
      s.compute_statistics(rows).byPlace.map((g) => [g.key, g.bytes, g.total]),
      [
        ["community", 5 * MB, 2],
        ["own:D:", 5 * MB, 1],
        ["library", 5 * MB, 1],
        ["own", 1 * MB, 2],
      ],
    );
  });

  test("largest: eight sized rows, largest first, ties in list order", () => {
    const sizes = [3, null, 9, 1, 5, 5, 7, 2, 8, 4];
    const rows = sizes.map((n, i) => row({ title: `t${i}`, diskBytes: n === null ? null : n * MB }));
    assert.deepEqual(
      s.compute_statistics(rows).largest.map((r) => r.title),
      ["t2", "t8", "t6", "t4", "t5", "t9", "t0", "t7"],
    );
  });

  test("what a profile loads: the covered installed rows, folders compared ignoring case", () => {
    const rows = [
      row({ folders: ["A"], diskBytes: 4 * MB, enabled: false }),
      row({ folders: ["b", "b2"], diskBytes: null }),
      row({ folders: ["c", "c2"], diskBytes: MB }),
      row({ folders: [], diskBytes: MB }),
    ];
    assert.deepEqual(s.profile_load({ id: "p", name: "Night", enabled: ["a", "b", "b2", "c"] }, rows), {
      key: "p",
      label: "Night",
      total: 2,
      on: 2,
      bytes: 4 * MB,
      onBytes: 4 * MB,
    });
  });
});

describe("bar rows", () => {
  test("span widths: at least 2 %, none without a reference", () => {
    const cases = [
      [50, 100, 50],
      [0, 100, 2],
      [1, 100, 2],
      [100, 100, 100],
      [0, 0, 0],
      [5, 0, 0],
    ];
    for (const [value, reference, expected] of cases) assert.equal(s.span_width(value, reference), expected);
  });

  test("group rows: counts, sizes, spans against the card's largest, fills", () => {
    const rows = s.group_bar_rows([
      group("big", 200 * MB, { total: 4, on: 1, onBytes: 50 * MB }),
      group("none", 0, { total: 2, on: 1, onBytes: 0 }),
    ]);
    assert.deepEqual(
      rows.map((r) => [r.name, r.count, r.size, r.span, r.fill]),
      [
        ["big", "1 of 4 on", "200 MB", 100, 25],
        ["none", "1 of 2 on", "–", 2, 50],
      ],
    );
    assert.equal(rows[0].tooltip, "big: 1 of 4 switched on, 50 MB of 200 MB loaded");
    assert.deepEqual(
      s.group_bar_rows([group("a", 0), group("b", 0)]).map((r) => r.span),
      [0, 0],
      "a card of size 0 everywhere has no spans",
    );
  });

  test("size rows against the largest; switched-off rows are muted and unfilled", () => {
    const rows = s.size_bar_rows([
      row({ title: "Big", variant: "HD", diskBytes: 1500 * MB }),
      row({ title: "Small", diskBytes: 15 * MB, enabled: false }),
    ]);
    assert.deepEqual(
      rows.map((r) => [r.name, r.sub, r.off, r.count, r.size, r.span, r.fill, r.tooltip]),
      [
        ["Big", "HD", false, "On", "1.50 GB", 100, 100, "Big: 1.50 GB, switched on"],
        ["Small", null, true, "Off", "15 MB", 2, 0, "Small: 15 MB, switched off"],
      ],
    );
    assert.deepEqual(
      s.size_bar_rows([row({ diskBytes: 0 }), row({ diskBytes: 0 })]).map((r) => r.span),
      [0, 0],
      "largest add-ons all of size 0 have no spans",
    );
  });

  test("profile rows against all add-ons", () => {
    const [one, many] = s.profile_bar_rows(
      [group("p1", 100 * MB, { label: "Bush", total: 1 }), group("p2", 0, { label: "Empty", total: 3 })],
      400 * MB,
    );
    assert.deepEqual([one.count, one.size, one.span, one.fill, one.tooltip], ["1 add-on", "100 MB", 25, 100, "Bush: 1 add-on, 100 MB"]);
    assert.deepEqual([many.count, many.span], ["3 add-ons", 2]);
  });
});

describe("texts", () => {
  test("the introduction names the add-ons without a readable size", () => {
    const cases = [
      [0, "Your MSFS 2024 add-ons on this PC. Sizes are space on disk."],
      [1, "Your MSFS 2024 add-ons on this PC. Sizes are space on disk; 1 add-on has no readable size and is left out of them."],
      [3, "Your MSFS 2024 add-ons on this PC. Sizes are space on disk; 3 add-ons have no readable size and are left out of them."],
    ];
    for (const [n, text] of cases) assert.equal(s.statistics_intro("MSFS 2024", n), text);
  });

  test("the tile of waiting updates: a number only while the site library is known", () => {
    const UNREAD = "Skyloft could not be read, so updates cannot be checked right now.";
    const cases = [
      ["two waiting", { updates: 2, checked: 7 }, false, { value: "2", show_updates: true, note: null }],
      ["none waiting", { updates: 0, checked: 7 }, false, { value: "0", show_updates: false, note: "7 add-ons are checked against Skyloft" }],
      ["one checked", { updates: 0, checked: 1 }, false, { value: "0", show_updates: false, note: "1 add-on is checked against Skyloft" }],
      ["nothing checked", { updates: 0, checked: 0 }, false, { value: "0", show_updates: false, note: "0 add-ons are checked against Skyloft" }],
      ["library unread", { updates: 0, checked: 7 }, true, { value: "–", show_updates: false, note: UNREAD }],
      // A failed install is no count of what waits on a site that could not be read.
      ["library unread, a failed install", { updates: 1, checked: 7 }, true, { value: "–", show_updates: false, note: UNREAD }],
    ];
    for (const [name, stats, library_unknown, expected] of cases) {
      assert.deepEqual(s.updates_tile(stats, library_unknown), expected, name);
    }
  });

  test("why there are no numbers", () => {
    const cases = [
      ["detecting", "", 5, "Reading your add-ons…"],
      ["scanning", "", 5, "Reading your add-ons…"],
      ["no-folder", "", 0, "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings."],
      ["error", "Permission denied.", 0, "The Community folder could not be read: Permission denied."],
      ["error", "", 0, "The Community folder could not be read."],
      ["ready", "", 0, "No add-ons found for MSFS 2020 yet. Numbers appear here once there are some."],
      ["ready", "", 1, null],
    ];
    for (const [state, error, total, text] of cases) {
      assert.equal(s.statistics_placeholder(state, error, "MSFS 2020", total), text, state);
    }
  });
});
