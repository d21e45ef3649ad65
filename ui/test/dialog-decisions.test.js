import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as d from "../src/views/dialogs/decisions.js";
import { row } from "./part-controller.js";
import { entry, item, creator } from "./fixtures.js";

const fresh = (fields = {}) => row({ folders: [], installed: "", latest: "2.0", ...fields });

describe("install confirmation", () => {
  const notes = [
    ["limit reached with reset time", { premium: false, quota: { limit: 5, remaining: 0, resetAt: "2026-12-14T09:30:00Z" }, running_sim: null, count: 1 }, /^Today's 5 free downloads are used up\. The next one is possible from \d\d:\d\d\.$/],
    ["limit reached without limit or time: one blank", { premium: false, quota: { limit: null, remaining: 0, resetAt: null }, running_sim: null, count: 1 }, "Today's free downloads are used up."],
    ["limit reached wins over a running simulator", { premium: false, quota: { limit: 5, remaining: 0 }, running_sim: "Microsoft Flight Simulator 2024", count: 1 }, "Today's 5 free downloads are used up."],
    ["simulator running", { premium: true, quota: null, running_sim: "Microsoft Flight Simulator 2024", count: 1 }, "Microsoft Flight Simulator 2024 is running. This starts when you close it."],
    ["premium", { premium: true, quota: { limit: 5, remaining: 0 }, running_sim: null, count: 1 }, null],
    ["no quota", { premium: false, quota: null, running_sim: null, count: 1 }, null],
    ["remaining unknown", { premium: false, quota: { limit: 5, remaining: null }, running_sim: null, count: 1 }, null],
    ["limit unknown", { premium: false, quota: { limit: null, remaining: 2 }, running_sim: null, count: 1 }, null],
    ["2 of 5 left, three rows", { premium: false, quota: { limit: 5, remaining: 2 }, running_sim: null, count: 3 }, "You have 2 of 5 free downloads left today. The rest stays in the list when the limit is reached."],
    ["2 of 5 left, two rows", { premium: false, quota: { limit: 5, remaining: 2 }, running_sim: null, count: 2 }, "You have 2 of 5 free downloads left today. This uses 2."],
  ];
  for (const [name, input, expected] of notes) {
    test(`quota note: ${name}`, () => {
      const note = d.quota_note(input);
      if (expected instanceof RegExp) assert.match(note, expected);
      else assert.equal(note, expected);
    });
  }

  const buttons = [
    ["limit reached, one row", { reached: true, single: true, sim_running: false, verb: "Install" }, ["open", "Open on Skyloft", "primary"]],
    ["limit reached, several rows", { reached: true, single: false, sim_running: true, verb: "Update" }, ["premium", "Upgrade to Premium", "gold"]],
    ["simulator running", { reached: false, single: true, sim_running: true, verb: "Install" }, ["confirm", "Add to queue", "primary"]],
    ["one new row", { reached: false, single: true, sim_running: false, verb: "Install" }, ["confirm", "Install now", "primary"]],
    ["one update", { reached: false, single: true, sim_running: false, verb: "Update" }, ["confirm", "Update now", "primary"]],
    ["several rows", { reached: false, single: false, sim_running: false, verb: "Update" }, ["confirm", "Update all", "primary"]],
  ];
  for (const [name, input, expected] of buttons) {
    test(`main button: ${name}`, () => {
      const b = d.confirm_main_button(input);
      assert.deepEqual([b.action, b.label, b.style], expected);
    });
  }

  test("the Premium sentence with and without a promotion", () => {
    assert.equal(d.premium_sentence(null), " Premium has no daily limit.");
    const promotion = { name: "Winter", code: "SNOW20", offer: "20% off yearly plans", plans: "yearly", until: new Date(2026, 11, 31, 23, 59) };
    assert.equal(d.premium_sentence(promotion), " Premium has no daily limit, and until 31 December it is 20% off with the code SNOW20.");
  });

  test("heading, line and the warning about unchecked files", () => {
    assert.deepEqual(d.confirm_head([fresh({ title: "Alps" })]), { heading: "Install Alps", line: "The latest changes of this add-on." });
    assert.deepEqual(d.confirm_head([row({ title: "Alps" })]), { heading: "Update Alps", line: "What changed since the versions you have installed." });
    assert.deepEqual(d.confirm_head([fresh(), fresh({ fileId: 2 })]).heading, "Update 2 add-ons");
    assert.equal(d.unchecked_warning([row()]), null);
    assert.equal(
      d.unchecked_warning([row({ unchecked: true })]),
      "Skyloft has not checked what is in this file. If it turns out not to be a simulator add-on, nothing is installed, but the download still counts.",
    );
    assert.match(d.unchecked_warning([row({ unchecked: true }), row({ unchecked: true }), row()]), /^Skyloft has not checked what is in 2 of these files\./);
  });

  const log = ["1.4", "1.3", "1.2", "1.1"].map((version) => ({ version, date: "2024-01-01", content: "" }));
  const since = [
    ["installed 1.2", "1.2", ["1.4", "1.3"]],
    ["installed 1.2.0 is not listed: all", "1.2.0", ["1.4", "1.3", "1.2", "1.1"]],
    ["nothing installed: all", "", ["1.4", "1.3", "1.2", "1.1"]],
    ["installed the newest: none", "1.4", []],
  ];
  for (const [name, installed, expected] of since) {
    test(`changelog since: ${name}`, () => assert.deepEqual(d.changelog_since(log, installed).map((e) => e.version), expected));
  }

  test("changelog section: a new install whose newest entry is its latest version has no head", () => {
    const entries = [{ version: "2.0", date: "", content: "" }];
    assert.deepEqual(d.changelog_section(fresh(), entries, true).first_is_latest, true);
    assert.equal(d.changelog_section(fresh(), entries, true).has_head, false);
    assert.equal(d.changelog_section(fresh({ variant: "Winter" }), entries, true).has_head, true);
    assert.equal(d.changelog_section(fresh(), entries, false).has_head, true);
    assert.equal(d.changelog_section(fresh({ latest: "2.0.1" }), entries, true).has_head, true);
    assert.equal(d.changelog_section(fresh(), "failed", true).has_head, true);
  });

  test("groups by creator: same id together, rows without creator alone, first appearance order", () => {
    const ann = creator("Ann");
    const ann_again = { ...creator("Ann renamed") };
    const bob = { ...creator("Bob"), id: null, username: "bob" };
    const rows = [
      row({ fileId: 1, creator: ann }),
      row({ fileId: 2, creator: null }),
      row({ fileId: 3, creator: bob }),
      row({ fileId: 4, creator: ann_again }),
      row({ fileId: 5, creator: null }),
    ];
    assert.deepEqual(
      d.group_by_creator(rows).map((g) => [g.key, g.rows.map((r) => r.fileId)]),
      [["creator:3", [1, 4]], ["addon:site:2:0", [2]], ["creator:bob", [3]], ["addon:site:5:0", [5]]],
    );
  });
});

describe("uninstall", () => {
  const library = [entry({ fileId: 1 }), entry({ fileId: 2, isPayware: true })];
  const options = [
    ["no site file", row({ fileId: null }), [], [false, null]],
    ["not in the library", row({ fileId: 9 }), [], [false, null]],
    ["bought", row({ fileId: 2 }), [], [false, "It stays in your Skyloft downloads, because you bought it."]],
    [
      "another file of the add-on is installed",
      row({ fileId: 1, itemId: 0 }),
      [row({ fileId: 1, itemId: 0 }), row({ fileId: 1, itemId: 1 })],
      [false, "It stays in your Skyloft downloads, because another file of this add-on is still installed."],
    ],
    ["another file only as candidate", row({ fileId: 1 }), [row({ fileId: 1 }), row({ fileId: 1, itemId: 1, folders: [] })], [true, null]],
    ["the only file", row({ fileId: 1 }), [row({ fileId: 1 })], [true, null]],
  ];
  for (const [name, r, rows, expected] of options) {
    test(`options: ${name}`, () => {
      const o = d.uninstall_options(r, library, rows);
      assert.deepEqual([o.canRemoveFromDownloads, o.downloadsNote], expected);
    });
  }

  const texts = [
    ["not on this PC", null, ["Remove Alps from your downloads?", "It is not on this PC. It disappears from your library here and from My Downloads on Skyloft."]],
    ["linked from elsewhere", { folders: 1, diskBytes: null, keptIn: "E:\\Mine\\alps" }, ["Uninstall Alps?", "Its files are in E:\\Mine\\alps, a folder of your own. They stay there; only the link in the Community folder is removed, so the simulator no longer loads it."]],
    ["one folder with size", { folders: 1, diskBytes: 12_000_000, keptIn: null }, ["Uninstall Alps?", "Deletes its folder (12 MB) from this PC. This cannot be undone here; you can install it again from your library."]],
    ["three folders, size unknown", { folders: 3, diskBytes: null, keptIn: null }, ["Uninstall Alps?", "Deletes its 3 folders from this PC. This cannot be undone here; you can install it again from your library."]],
  ];
  for (const [name, local, expected] of texts) {
    test(`texts: ${name}`, () => {
      const t = d.uninstall_texts({ name: "Alps", local });
      assert.deepEqual([t.heading, t.line], expected);
    });
  }

  test("inputs: an external row without target is kept in another folder; an entry is not on this PC", () => {
    assert.equal(d.uninstall_inputs(row({ location: "external" }), [], []).local.keptIn, "another folder");
    assert.deepEqual(d.uninstall_inputs(entry({ title: "Alps" }), [], []), {
      title: "Alps", variant: null, local: null, canRemoveFromDownloads: true, downloadsNote: null,
    });
  });
});

describe("quit and which file", () => {
  const lines = [
    [1, false, "1 add-on is being installed or waiting for it. If you quit now, that stops: unfinished downloads are dropped and have to start again. What is already installed stays as it is."],
    [3, false, "3 add-ons are being installed or waiting for it. If you quit now, that stops: unfinished downloads are dropped and have to start again. What is already installed stays as it is."],
    [0, false, "Nothing is being installed any more. You can quit safely."],
    [0, true, "Add-ons are being moved between folders. If you quit now, the move stops part-way and the add-ons not moved yet stay where they are."],
  ];
  for (const [count, moving, text] of lines) {
    test(`quit line: ${count} running, moving ${moving}`, () => assert.equal(d.quit_line(count, moving), text));
  }
  test("a move never reads as safe to quit", () => {
    assert.doesNotMatch(d.quit_line(0, true), /safely/);
    assert.match(d.quit_line(2, true), /^2 add-ons are .* the move stops part-way/);
  });

  const library = [
    entry({ fileId: 1, title: "Alps", items: [item({ itemId: 0 }), item({ itemId: 1, downloadedVersion: "2.0" })] }),
    entry({ fileId: 2, title: "Alps HD" }),
  ];
  const cases = [
    ["one file, the downloaded item selected", [{ fileId: 1, itemId: 0 }, { fileId: 1, itemId: 1 }], ["1:0", "1:1"], false, "1:1"],
    ["two files, titles shown, none downloaded", [{ fileId: 1, itemId: 0 }, { fileId: 2, itemId: 0 }], ["1:0", "2:0"], true, null],
    ["candidates not in the library are left out", [{ fileId: 9, itemId: 0 }, { fileId: 1, itemId: 7 }], [], false, null],
  ];
  for (const [name, candidates, expected, titles, initial] of cases) {
    test(`which file: ${name}`, () => {
      const out = d.which_file_choices({ folder: "alps", candidates }, library);
      assert.deepEqual(out.choices.map((x) => `${x.ref.fileId}:${x.ref.itemId}`), expected);
      assert.equal(out.show_entry_title, titles);
      assert.equal(out.initial && `${out.initial.fileId}:${out.initial.itemId}`, initial);
    });
  }
});
