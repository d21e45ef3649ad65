import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { install_local_storage } from "./dom.js";
import * as p from "../src/app/profiles.js";
import { build_rows } from "../src/rules.js";
import { create_controller } from "../src/app/controller.js";
import { load_settings, get_setting } from "../src/settings.js";
import { install_fake_shell, deferred, settle } from "./fake-bridge.js";
import { record } from "./fixtures.js";
import { still_env } from "./fake-env.js";

/** An installed row as the list rules build it, with the fields the profiles read. */
const row = (id, folders, enabled = true, fields = {}) => ({ id, folders, enabled, title: id, ...fields });
const profile = (enabled, fields = {}) => ({ id: "p1", name: "Airliners", enabled, ...fields });
const NO_RECORDS = new Map();

describe("names", () => {
  const cases = [
    ["  Bush flying  ", "Bush flying"],
    ["", ""],
    [" \t ", ""],
    ["a".repeat(41), "a".repeat(40)],
    // 40 characters of which every one is a surrogate pair: 80 code units, kept whole
    ["🛩".repeat(40), "🛩".repeat(40)],
    ["🛩".repeat(41), "🛩".repeat(40)],
    // cutting at 40 must not leave a trailing blank
    ["a".repeat(39) + " b", "a".repeat(39)],
  ];
  for (const [input, expected] of cases) {
    test(`profile_name(${JSON.stringify(input).slice(0, 30)})`, () => {
      assert.equal(p.profile_name(input), expected);
    });
  }

  test("clip_name never splits a surrogate pair", () => {
    const clipped = p.clip_name("x" + "🛩".repeat(45));
    assert.equal(Array.from(clipped).length, 40);
    assert.equal(clipped, "x" + "🛩".repeat(39));
    assert.ok(!/[\uD800-\uDBFF]$/.test(clipped));
  });

});

describe("coverage, summary and activation", () => {
  const a = row("a", ["A-Airport"]);
  const b = row("b", ["b-liner", "b-liner-sound"], false);
  const c = row("c", ["c-tool"], false);
  const queued = row("q", [], true);
  const rows = [a, b, c, queued];

  test("a row is covered only when all its folders are listed", () => {
    const cases = [
      [["A-Airport"], "a", true],
      [["b-liner"], "b", false],
      [["b-liner", "b-liner-sound"], "b", true],
      // Saved by an older version in another spelling: the lone folder of that name ignoring case.
      [["B-LINER", "b-liner-sound"], "b", true],
      [[], "a", false],
    ];
    for (const [enabled, id, expected] of cases) {
      const { folders } = p.profile_folders(profile(enabled), rows);
      assert.equal(p.covers(folders, rows.find((r) => r.id === id)), expected, `${enabled} / ${id}`);
    }
    // A candidate row of the queue is never covered.
    assert.equal(p.covers(new Set(["x"]), queued), false);
  });

  test("summary: covered, to switch, gone and active", () => {
    const s = p.profile_summary(profile(["b-liner", "B-Liner-Sound", "gone-1", "gone-2"]), rows, NO_RECORDS);
    assert.deepEqual(s.covered.map((r) => r.id), ["b"]);
    assert.deepEqual(s.to_on.map((r) => r.id), ["b"]);
    assert.deepEqual(s.to_off.map((r) => r.id), ["a"]);
    assert.equal(s.gone, 2);
    assert.equal(s.active, false);
    assert.equal(p.profile_summary(profile(["a-airport"]), rows, NO_RECORDS).active, true);
  });

  test("an empty profile is active exactly when everything is off, and switches everything off", () => {
    const empty = profile([]);
    assert.equal(p.profile_summary(empty, [row("x", ["x"], false)], NO_RECORDS).active, true);
    assert.deepEqual(
      p.activation_changes(empty, rows, NO_RECORDS).map(({ row, enabled }) => [row.id, enabled]),
      [["a", false]],
    );
  });

  test("activation lists every row to switch once, in list order, never a candidate row", () => {
    const changes = p.activation_changes(profile(["b-liner", "b-liner-sound", "c-tool", "gone"]), rows, NO_RECORDS);
    assert.deepEqual(
      changes.map(({ row, enabled }) => [row.id, enabled]),
      [
        ["a", false],
        ["b", true],
        ["c", true],
      ],
    );
  });

  test("a partly switched-on row counts as on: saved with all its folders, switched off when not covered", () => {
    // The rows say "off" for a row with one folder off; the records know the other one is on.
    const records = [
      record({ folder: "A-Airport", enabled: true }),
      record({ folder: "b-liner", enabled: true }),
      record({ folder: "b-liner-sound", enabled: false }),
      record({ folder: "c-tool", enabled: false }),
    ];
    const states = p.folder_states(records);
    assert.deepEqual(p.enabled_folders(rows, states), ["A-Airport", "b-liner", "b-liner-sound"]);

    const only_a = profile(["A-Airport"]);
    assert.equal(p.profile_summary(only_a, rows, states).active, false);
    assert.deepEqual(
      p.activation_changes(only_a, rows, states).map(({ row, enabled }) => [row.id, enabled]),
      [["b", false]],
    );
    // Covered, it is switched on whole.
    assert.deepEqual(
      p.activation_changes(profile(["a-airport", "b-liner", "b-liner-sound"]), rows, states).map(
        ({ row, enabled }) => [row.id, enabled],
      ),
      [["b", true]],
    );
  });

  test("rows built from the records: the partly-on item of a site file", () => {
    const records = [
      record({ folder: "liner", fileId: 5, itemId: 0, enabled: true, siteVersion: "1" }),
      record({ folder: "liner-sound", fileId: 5, itemId: 0, enabled: false, siteVersion: "1" }),
    ];
    const built = build_rows(records, []);
    assert.equal(built[0].enabled, false);
    assert.deepEqual(p.enabled_folders(built, p.folder_states(records)), ["liner", "liner-sound"]);
  });
});

describe("the list operations", () => {
  const map = {
    msfs2024: [profile(["a"]), profile(["b"], { id: "p2", name: "Bush" })],
    msfs2020: [profile(["z"], { id: "p3" })],
  };

  test("add, overwrite, rename and delete change only their simulator's list", () => {
    const added = p.add_profile(map, "msfs2024", profile(["c"], { id: "p4", name: "New" }));
    assert.deepEqual(added.msfs2024.map((x) => x.id), ["p1", "p2", "p4"]);
    assert.equal(added.msfs2020, map.msfs2020);

    const overwritten = p.overwrite_profile(map, "msfs2024", "p2", ["x", "y"]);
    assert.deepEqual(overwritten.msfs2024[1], { id: "p2", name: "Bush", enabled: ["x", "y"] });

    assert.equal(p.rename_profile(map, "msfs2024", "p2", "  Gliders ").msfs2024[1].name, "Gliders");
    assert.equal(p.rename_profile(map, "msfs2024", "p2", "   "), map, "an empty name changes nothing");
    assert.equal(p.rename_profile(map, "msfs2024", "p2", "n".repeat(50)).msfs2024[1].name.length, 40);

    assert.deepEqual(p.delete_profile(map, "msfs2024", "p1").msfs2024.map((x) => x.id), ["p2"]);
    assert.equal(p.delete_profile(map, "msfs2024", "p3"), map, "a profile of the other simulator is not touched");
    assert.deepEqual(p.add_profile({}, "msfs2020", profile([])).msfs2020.length, 1);
  });

  test("stored values of older versions are read leniently and mended once", () => {
    const ids = ["new-1", "new-2"];
    const next = () => ids.shift();
    const cases = [
      [null, {}, false],
      ["not json at all", {}, true],
      [[], {}, true],
      [{ msfs2024: [profile(["a"])] }, { msfs2024: [profile(["a"])] }, false],
      [
        { msfs2024: [{ name: " Old ", enabled: ["a", 7, ""] }, "junk", { name: "", enabled: [] }], msfs2020: "x" },
        { msfs2024: [{ id: "new-1", name: "Old", enabled: ["a"] }] },
        true,
      ],
    ];
    for (const [value, profiles, changed] of cases) {
      assert.deepEqual(p.read_profiles(value, next), { profiles, changed }, JSON.stringify(value));
    }
  });

  test("records after a switch follow the rows that reached their wanted state", () => {
    const records = [record({ folder: "L", enabled: true }), record({ folder: "l-sound", enabled: false })];
    const before = row("l", ["L", "l-sound"], false);
    const switched_off = [{ ...before, enabled: false }];
    const next = p.records_after_switch(records, [{ row: before, enabled: false }], switched_off);
    assert.deepEqual(next.map((r) => r.enabled), [false, false]);
    // A row that did not reach its state (failed) keeps its records.
    const failed = p.records_after_switch(records, [{ row: before, enabled: true }], [before]);
    assert.equal(failed, records);
  });
});

describe("attached to the controller", () => {
  let remove_storage;
  let shell;
  beforeEach(() => {
    remove_storage = install_local_storage();
  });
  afterEach(async () => {
    delete globalThis.skyloft;
    await remove_storage();
  });

  const saved_profiles = () =>
    shell.calls.filter((x) => x.command === "save_state").map((x) => JSON.parse(x.args.json).profiles);

  // The settings store lives for the page; an empty document first clears
  // what an earlier test left, then the answer under test is loaded.
  async function controller({ stored = {}, state = {} } = {}) {
    install_fake_shell({ commands: { load_state: () => "{}" } });
    await load_settings();
    shell = install_fake_shell({
      commands: { load_state: () => (stored === null ? null : JSON.stringify(stored)) },
    });
    await load_settings();
    const c = create_controller(still_env());
    c.update({
      chosen_sim: "msfs2024",
      community_paths: { msfs2024: "/c24", msfs2020: "/c20" },
      detected: [],
      scan_state: "ready",
      running_sims: [],
      store_jobs: {},
      move_status: null,
      rows: [],
      records: [],
      ...state,
    });
    p.attach_profiles(c);
    return c;
  }

  const rows = [row("a", ["a"], true), row("b", ["b"], false)];
  const records = [record({ folder: "a", enabled: true }), record({ folder: "b", enabled: false })];

  test("profiles kept in local storage by an older version are taken over and mended in the settings", async () => {
    localStorage.setItem("skyl.profiles", JSON.stringify({ msfs2024: [{ name: "Old one", enabled: ["a"] }] }));
    const c = await controller({ stored: null });
    assert.deepEqual(c.state.profiles, { msfs2024: [{ id: "uuid-1", name: "Old one", enabled: ["a"] }] });
    await settle();
    assert.deepEqual(saved_profiles().at(-1), c.state.profiles);
    assert.deepEqual(get_setting("profiles", null), c.state.profiles);
  });

  test("save, overwrite, rename and delete store the settings key for the active simulator", async () => {
    const c = await controller({ stored: { profiles: { msfs2020: [profile(["z"], { id: "old" })] } }, state: { rows, records } });
    assert.equal(c.ops.save_profile("  Evening "), true);
    const [made] = c.state.profiles.msfs2024;
    assert.deepEqual(made, { id: "uuid-1", name: "Evening", enabled: ["a"] });
    assert.equal(c.ops.save_profile("   "), false);

    c.update({ rows: [row("a", ["a"], false), row("b", ["b"], true)], records: [] });
    c.ops.overwrite_profile(made);
    assert.deepEqual(c.state.profiles.msfs2024[0].enabled, ["b"]);
    c.ops.rename_profile(c.state.profiles.msfs2024[0], "Morning");
    assert.equal(c.state.profiles.msfs2024[0].name, "Morning");
    c.ops.delete_profile(c.state.profiles.msfs2024[0]);
    assert.deepEqual(c.state.profiles.msfs2024, []);
    assert.equal(c.state.profiles.msfs2020[0].id, "old");

    await settle();
    const stored = saved_profiles();
    assert.equal(stored.length, 4);
    assert.deepEqual(stored.at(-1), { msfs2020: [profile(["z"], { id: "old" })], msfs2024: [] });
  });

  test("saving and overwriting wait for a finished read of the folders", async () => {
    for (const scan_state of ["detecting", "scanning", "error", "no-folder"]) {
      const c = await controller({ state: { rows, records, scan_state } });
      assert.equal(c.ops.save_profile("Any"), false, scan_state);
      assert.deepEqual(c.state.profiles, {});
    }
    const c = await controller({ stored: { profiles: { msfs2024: [profile(["a", "b"])] } }, state: { rows, scan_state: "scanning" } });
    assert.equal(c.ops.overwrite_profile(c.state.profiles.msfs2024[0]), false);
    assert.deepEqual(c.state.profiles.msfs2024[0].enabled, ["a", "b"]);
  });

  test("activation switches the differing rows in one call and is refused while blocked", async () => {
    const c = await controller({ stored: { profiles: { msfs2024: [profile(["b"])] } }, state: { rows, records } });
    const calls = [];
    const answer = deferred();
    c.ops.switch_rows = (changes) => {
      calls.push(changes.map(({ row, enabled }) => [row.id, enabled]));
      return answer.promise;
    };
    const done = c.ops.activate_profile(c.state.profiles.msfs2024[0]);
    assert.equal(await c.ops.activate_profile(c.state.profiles.msfs2024[0]), false, "a second click while it runs");
    assert.deepEqual(calls, [
      [
        ["a", false],
        ["b", true],
      ],
    ]);
    c.update({ rows: [row("a", ["a"], false), row("b", ["b"], true)] });
    answer.resolve();
    assert.equal(await done, true);

    for (const blocked of [{ running_sims: ["msfs2024"] }, { move_status: "Moving 2 add-ons" }]) {
      c.update({ rows, ...blocked });
      assert.ok(c.derived().blocked_reason);
      assert.equal(await c.ops.activate_profile(c.state.profiles.msfs2024[0]), false);
      c.update({ running_sims: [], move_status: null });
    }
    assert.equal(calls.length, 1);
    // The profile itself is never changed by an activation.
    assert.deepEqual(c.state.profiles.msfs2024[0], profile(["b"]));
  });

  test("a switch that throws does not keep later activations out", async () => {
    const c = await controller({ stored: { profiles: { msfs2024: [profile(["b"])] } }, state: { rows, records } });
    let calls = 0;
    c.ops.switch_rows = async () => {
      calls += 1;
      if (calls === 1) throw new Error("bridge gone");
    };
    await assert.rejects(c.ops.activate_profile(c.state.profiles.msfs2024[0]), /bridge gone/);
    assert.deepEqual(c.state.records, records, "nothing is taken as switched");
    assert.equal(await c.ops.activate_profile(c.state.profiles.msfs2024[0]), true);
    assert.equal(calls, 2);
  });

  test("the operations read the simulator at call time", async () => {
    const c = await controller({ state: { rows, records } });
    c.update({ chosen_sim: "msfs2020" });
    c.ops.save_profile("For 2020");
    assert.deepEqual(Object.keys(c.state.profiles), ["msfs2020"]);
  });
});
