import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  attach_actions,
  row_folder_path,
  switched_row,
  switch_outcome,
  move_progress_text,
  move_outcome,
  move_start_text,
  rows_after_move,
} from "../src/app/actions.js";
import { attach_queue } from "../src/app/queue.js";
import { attach_profiles } from "../src/app/profiles.js";
import { part_controller, row, COMMUNITY } from "./part-controller.js";
import { deferred, settle } from "./fake-bridge.js";
import { entry } from "./fixtures.js";

const STORAGE = "D:\\Addons";

function actions_controller({ state = {}, commands = {}, queue = false } = {}) {
  const h = part_controller({ state, commands, attach: queue ? [attach_queue, attach_actions] : [attach_actions] });
  h.c.ops.set_active_sim = (sim) => {
    h.calls.push(["set_active_sim", sim]);
    h.c.update({ chosen_sim: sim });
  };
  const sent = (command) => h.shell.calls.filter((x) => x.command === command).map((x) => x.args);
  const named = (name) => h.calls.filter((x) => x[0] === name);
  return { ...h, sent, named };
}

describe("pure decisions of the actions", () => {
  const paths = [
    ["community", row({ folders: ["a"] }), "/sim/Packages/Community", null, "/sim/Packages/Community/a"],
    ["community with a trailing slash", row({ folders: ["a"] }), "/sim/Packages/Community/", null, "/sim/Packages/Community/a"],
    ["switched off: the hidden work folder beside the Community folder", row({ folders: ["a"], location: "parked" }), "/sim/Packages/Community", null, "/sim/Packages/.skyl-manager/disabled/a"],
    ["switched off, Community folder at the top", row({ folders: ["a"], location: "parked" }), "/Community", null, "/.skyl-manager/disabled/a"],
    ["stored", row({ folders: ["a"], location: "library" }), "/sim/Packages/Community", "/data/Addons", "/data/Addons/a"],
    ["stored, storage folder gone", row({ folders: ["a"], location: "library" }), "/sim/Packages/Community", null, "/sim/Packages/Community/a"],
    ["names differing only in case stay as they are", row({ folders: ["Pkg-A"] }), "/sim/Community", null, "/sim/Community/Pkg-A"],
    ["linked from elsewhere", row({ folders: ["a"], location: "external", target: "/mnt/e/x/a" }), "/sim/Community", null, "/mnt/e/x/a"],
    ["linked without target", row({ folders: ["a"], location: "external" }), "/sim/Community", null, null],
    ["no folder", row({ folders: [] }), "/sim/Community", null, null],
    ["no Community folder", row({ folders: ["a"] }), null, null, null],
  ];
  for (const [name, r, community, storage, expected] of paths) {
    test(`row folder path: ${name}`, () => assert.equal(row_folder_path(r, community, storage), expected));
  }

  const switched = [
    ["external off keeps its place, not linked", { location: "external", linked: true }, false, ["external", false, false]],
    ["external on", { location: "external", linked: false, enabled: false }, true, ["external", true, true]],
    ["stored off stays stored", { location: "library" }, false, ["library", false, false]],
    ["community off is parked", { location: "community" }, false, ["parked", false, false]],
    ["parked on", { location: "parked", enabled: false }, true, ["community", true, false]],
  ];
  for (const [name, fields, on, expected] of switched) {
    test(`switched row: ${name}`, () => {
      const r = switched_row(row(fields), on);
      assert.deepEqual([r.location, r.enabled, r.linked], expected);
    });
  }

  test("switch outcome: failed rows and the banner", () => {
    const changes = [
      { row: row({ fileId: 1, folders: ["a", "b"] }), enabled: false },
      { row: row({ fileId: 2, folders: ["c"] }), enabled: false },
      { row: row({ fileId: 3, folders: ["d"] }), enabled: false },
    ];
    const ok = (folder) => ({ folder, error: null });
    const cases = [
      [[ok("a"), ok("b"), ok("c"), ok("d")], [], null],
      [[ok("a"), { folder: "b", error: "Locked." }, ok("c"), ok("d")], ["site:1:0"], "Locked."],
      [
        [ok("a"), ok("b"), { folder: "c", error: "Busy." }, { folder: "d", error: "Gone." }],
        ["site:2:0", "site:3:0"],
        "2 add-ons could not be switched. First problem: Busy.",
      ],
    ];
    for (const [results, failed, banner] of cases) {
      const out = switch_outcome(changes, results);
      assert.deepEqual([[...out.failed_ids], out.banner], [failed, banner]);
    }
  });

  test("rows after a move: those whose folders all moved are where the move put them", () => {
    const rows = [
      row({ fileId: 1, folders: ["a1", "A2"], location: "community" }),
      row({ fileId: 2, folders: ["b"], location: "parked", enabled: false }),
      row({ fileId: 3, folders: ["c"], location: "library" }),
      row({ fileId: 4, folders: ["d"], location: "library", enabled: false }),
    ];
    const places = (list) => list.map((r) => r.location);
    const cases = [
      ["to storage", [{ folder: "a1", error: null }, { folder: "A2", error: null }, { folder: "b", error: null }], false, ["library", "library", "library", "library"]],
      ["to storage, one folder of a row failed", [{ folder: "a1", error: null }, { folder: "A2", error: "Disk full." }, { folder: "b", error: null }], false, ["community", "library", "library", "library"]],
      ["back: on to the Community folder, off to the hidden folder", [{ folder: "c", error: null }, { folder: "d", error: null }], true, ["community", "parked", "community", "parked"]],
      ["the whole command failed", "The folder is not approved.", false, ["community", "parked", "library", "library"]],
    ];
    for (const [name, results, back, expected] of cases) {
      assert.deepEqual(places(rows_after_move(rows, results, back)), expected, name);
    }
  });

  test("move texts", () => {
    assert.equal(move_start_text(1, false), "Moving 1 add-on");
    assert.equal(move_start_text(3, true), "Moving 3 add-ons back");
    const rows = [row({ title: "Alps", folders: ["alps-a", "alps-b"] })];
    const p = (folder, done, total) => ({ folder, index: 2, count: 3, doneBytes: done, totalBytes: total });
    assert.equal(move_progress_text(p("alps-b", 1, 3), rows, false), "Moving 2 of 3: Alps (33%)");
    assert.equal(move_progress_text(p("lone", 0, 0), rows, true), "Moving back 2 of 3: lone (100%)");
    const cases = [
      [[{ folder: "a", error: null }], false, [null, false]],
      [[{ folder: "a", error: "Full." }, { folder: "b", error: "Late." }], false, ["2 could not be moved. First problem: Full.", true]],
      [[{ folder: "a", error: "Full." }], true, ["1 could not be moved back, so the storage folder stays in use. First problem: Full.", true]],
      ["The folder is not approved.", true, ["The folder is not approved.", true]],
      ["The folder is not approved.", false, ["The folder is not approved.", true]],
    ];
    for (const [results, back, expected] of cases) {
      const out = move_outcome(results, back);
      assert.deepEqual([out.banner, out.failed], expected);
    }
  });
});

describe("switching", () => {
  const rows = () => [
    row({ fileId: 1, folders: ["a1", "a2"], status: "current" }),
    row({ fileId: 2, folders: ["b"], location: "library", status: "current" }),
  ];

  test("every folder of every row is sent; the rows change and the banner clears", async () => {
    const h = actions_controller({ state: { rows: rows(), banner: "old", library_paths: { msfs2024: STORAGE } }, commands: { apply_states: ({ changes }) => changes.map((c) => ({ folder: c.folder, error: null })) } });
    await h.c.ops.switch_rows(h.c.state.rows, false);
    assert.deepEqual(h.sent("apply_states"), [
      { community: COMMUNITY, library: STORAGE, changes: [{ folder: "a1", enabled: false }, { folder: "a2", enabled: false }, { folder: "b", enabled: false }] },
    ]);
    assert.deepEqual(h.c.state.rows.map((r) => [r.enabled, r.location]), [[false, "parked"], [false, "library"]]);
    assert.equal(h.c.state.banner, null);
    assert.deepEqual(h.named("request_sync"), []);
  });

  test("a failed folder keeps its row, shows the problem and re-reads", async () => {
    const h = actions_controller({ state: { rows: rows() }, commands: { apply_states: () => [{ folder: "a1", error: null }, { folder: "a2", error: "In use." }, { folder: "b", error: null }] } });
    await h.c.ops.switch_rows([{ row: h.c.state.rows[0], enabled: false }, { row: h.c.state.rows[1], enabled: false }]);
    assert.deepEqual(h.c.state.rows.map((r) => r.enabled), [true, false]);
    assert.equal(h.c.state.banner, "In use.");
    assert.equal(h.named("request_sync").length, 1);
  });

  test("the switch's own result is what is on at once: records, the profile saved next, the on count", async () => {
    // Two add-ons on; one row has two folders. Nothing is read again between the switch and the save.
    const records = [
      { folder: "a1", enabled: true, fileId: 1 },
      { folder: "a2", enabled: true, fileId: 1 },
      { folder: "b", enabled: true, fileId: 2 },
    ];
    const cases = [
      ["switched off", [{ folder: "a1", error: null }, { folder: "a2", error: null }], ["b"], [false, false, true]],
      ["one folder failed: that row is re-read, its records stay", [{ folder: "a1", error: null }, { folder: "a2", error: "In use." }], ["a1", "a2", "b"], [true, true, true]],
    ];
    for (const [name, answer, saved, record_states] of cases) {
      const h = part_controller({
        state: { rows: rows().map((r) => ({ ...r, location: "community" })), records, profiles: { msfs2024: [{ id: "old", name: "Old", enabled: [] }] } },
        commands: { apply_states: () => answer },
        attach: [attach_actions, attach_profiles],
      });
      await h.c.ops.switch_rows([h.c.state.rows[0]], false);
      assert.deepEqual(h.c.state.records.map((r) => r.enabled), record_states, name);
      assert.equal(h.c.ops.save_profile("Right after"), true, name);
      assert.deepEqual(h.c.state.profiles.msfs2024.at(-1).enabled, saved, name);
      h.c.ops.overwrite_profile(h.c.state.profiles.msfs2024[0]);
      assert.deepEqual(h.c.state.profiles.msfs2024[0].enabled, saved, `${name}: Save current here`);
    }
  });

  test("a failure of the whole command shows its text and changes no row", async () => {
    const h = actions_controller({ state: { rows: rows() }, commands: { apply_states: () => Promise.reject("The folder is not approved.") } });
    await h.c.ops.switch_rows(h.c.state.rows, false);
    assert.equal(h.c.state.banner, "The folder is not approved.");
    assert.deepEqual(h.c.state.rows.map((r) => r.enabled), [true, true]);
    assert.equal(h.c.state.switching, false);
  });

  test("refused while blocked, and not sent twice while the first switch runs", async () => {
    const gate = deferred();
    const h = actions_controller({ state: { rows: rows(), running_sims: ["msfs2024"] }, commands: { apply_states: () => gate.promise } });
    await h.c.ops.switch_rows(h.c.state.rows, false);
    assert.equal(h.sent("apply_states").length, 0);
    assert.equal(h.c.state.banner, "Close Microsoft Flight Simulator 2024 first. It only notices changed add-ons when it starts.");
    h.c.update({ running_sims: [] });
    const first = h.c.ops.switch_rows(h.c.state.rows, false);
    assert.equal(h.c.state.switching, true);
    await h.c.ops.switch_rows(h.c.state.rows, false);
    assert.equal(h.sent("apply_states").length, 1);
    gate.resolve([]);
    await first;
    assert.equal(h.c.state.switching, false);
  });

  test("an answer after a change of simulator leaves the other simulator's rows alone", async () => {
    const gate = deferred();
    const h = actions_controller({
      state: { rows: rows(), community_paths: { msfs2024: COMMUNITY, msfs2020: "E:\\C" } },
      commands: { apply_states: () => gate.promise },
    });
    const running = h.c.ops.switch_rows(h.c.state.rows, false);
    h.c.update({ chosen_sim: "msfs2020", rows: rows() });
    gate.resolve([]);
    await running;
    assert.deepEqual(h.c.state.rows.map((r) => r.enabled), [true, true]);
  });
});

describe("skipping an update", () => {
  const rows = () => [
    row({ fileId: 1, itemId: 0, latest: "2.0", siteHashes: "h0" }),
    row({ fileId: 1, itemId: 1, latest: "3.0", siteHashes: "h1" }),
    row({ fileId: 1, itemId: 2, installed: "", latest: "3.0" }),
    row({ fileId: 2, latest: "9.0" }),
  ];

  test("every outdated installed row of the same file is skipped at its own latest version", async () => {
    const h = actions_controller({ state: { rows: rows() } });
    await h.c.ops.skip_row_update(h.c.state.rows[0]);
    assert.deepEqual(h.sent("skip_update"), [{ fileId: 1 }]);
    assert.deepEqual(h.c.state.skipped, {
      "site:1:0": { version: "2.0", hashes: "h0" },
      "site:1:1": { version: "3.0", hashes: "h1" },
    });
    assert.deepEqual(h.c.state.rows.map((r) => [r.status, r.skipped]), [
      ["current", "2.0"], ["current", "3.0"], ["outdated", null], ["outdated", null],
    ]);
    h.c.ops.offer_again(h.c.state.rows[1]);
    assert.deepEqual(Object.keys(h.c.state.skipped), ["site:1:0"]);
    assert.deepEqual([h.c.state.rows[1].status, h.c.state.rows[1].skipped], ["outdated", null]);
  });

  test("a refused skip shows its reason; an expired sign-in ends the session instead", async () => {
    const h = actions_controller({ state: { rows: rows() }, commands: { skip_update: () => Promise.reject({ kind: "network", message: "Offline." }) } });
    await h.c.ops.skip_row_update(h.c.state.rows[0]);
    assert.equal(h.c.state.banner, "The update could not be skipped. Offline.");
    assert.equal(h.c.state.rows[0].status, "outdated");
    h.shell.commands.skip_update = () => Promise.reject({ kind: "unauthorized", message: "No." });
    await h.c.ops.skip_row_update(h.c.state.rows[0]);
    assert.equal(h.c.state.session, null);
  });
});

describe("uninstalling", () => {
  const library = [entry({ fileId: 1, title: "Alps" }), entry({ fileId: 2 })];

  test("the row leaves the list, then the download is removed from the site library", async () => {
    const h = actions_controller({
      state: { rows: [row({ fileId: 1, title: "Alps", folders: ["a", "b"] }), row({ fileId: 2 })], library },
      commands: { uninstall_addons: ({ folders }) => folders.map((folder) => ({ folder, error: null, filesKept: false })) },
    });
    await h.c.ops.uninstall(h.c.state.rows[0], true);
    assert.deepEqual(h.sent("uninstall_addons"), [{ community: COMMUNITY, library: null, folders: ["a", "b"] }]);
    assert.deepEqual(h.sent("remove_download"), [{ fileId: 1 }]);
    assert.deepEqual(h.c.state.rows.map((r) => r.fileId), [2]);
    assert.deepEqual(h.c.state.library.map((e) => e.fileId), [2]);
  });

  const problems = [
    ["a folder fails", () => [{ folder: "a", error: null }, { folder: "b", error: "Access denied.", filesKept: false }], "Alps could not be removed completely. Access denied."],
    ["the whole command fails", () => Promise.reject("The folder is not approved."), "Alps could not be removed completely. The folder is not approved."],
  ];
  for (const [name, answer, text] of problems) {
    test(`a problem keeps the row and re-reads: ${name}`, async () => {
      const h = actions_controller({ state: { rows: [row({ fileId: 1, title: "Alps", folders: ["a", "b"] })], library }, commands: { uninstall_addons: answer } });
      await h.c.ops.uninstall(h.c.state.rows[0], true);
      assert.equal(h.c.state.banner, text);
      assert.equal(h.c.state.rows.length, 1);
      assert.equal(h.named("request_sync").length, 1);
      assert.deepEqual(h.sent("remove_download"), []);
    });
  }

  test("refused while an install waits", async () => {
    const h = actions_controller({
      state: { running_sims: ["msfs2024"], rows: [row({ fileId: 1 }), row({ fileId: 2 })] },
      commands: { install_from_site: () => new Promise(() => {}) },
    });
    h.c.ops.queue_rows([h.c.state.rows[0]]);
    h.c.update({ running_sims: [] });
    assert.equal(h.c.state.rows[0].status, "downloading");
    await h.c.ops.uninstall(h.c.state.rows[1], false);
    assert.deepEqual(h.sent("uninstall_addons"), []);
    assert.equal(h.c.state.banner, "Wait until the running updates are done.");
  });

  const removals = [
    [true, "Alps was removed from this PC, but not from your Skyloft downloads. Offline."],
    [false, "Alps could not be removed from your Skyloft downloads. Offline."],
  ];
  for (const [after, text] of removals) {
    test(`removal from the downloads fails (after an uninstall: ${after})`, async () => {
      const h = actions_controller({ state: { library }, commands: { remove_download: () => Promise.reject({ kind: "network", message: "Offline." }) } });
      await h.c.ops.remove_from_downloads(1, "Alps", after);
      assert.equal(h.c.state.banner, text);
      assert.equal(h.c.state.library.length, 2);
    });
  }

  test("an expired sign-in answered after another account signed in ends nothing", async () => {
    const gate = deferred();
    const h = actions_controller({ state: { library }, commands: { remove_download: () => gate.promise } });
    const running = h.c.ops.remove_from_downloads(1, "Alps", false);
    h.c.update({ session: null });
    h.c.update({ session: { userId: 8, username: "other", premium: false } });
    gate.reject({ kind: "unauthorized", message: "No." });
    await running;
    assert.equal(h.c.state.session?.userId, 8);
    assert.equal(h.c.state.banner, null);
  });

  test("a library entry is removed from the downloads only", async () => {
    const h = actions_controller({ state: { library } });
    await h.c.ops.uninstall(library[0], true);
    assert.deepEqual(h.sent("uninstall_addons"), []);
    assert.deepEqual(h.sent("remove_download"), [{ fileId: 1 }]);
    assert.deepEqual(h.c.state.library.map((e) => e.fileId), [2]);
  });
});

describe("which file, folders and moves", () => {
  test("the which-file answer is recorded, then a full re-read and the Updates view; a failure goes to the banner", async () => {
    const question = { row: row({ fileId: null, folders: ["x"] }), ambiguous: { folder: "x", candidates: [] } };
    const h = actions_controller({ state: { which_file: question } });
    await h.c.ops.answer_which_file({ fileId: 4, itemId: 1 });
    assert.deepEqual(h.sent("choose_file"), [{ community: COMMUNITY, library: null, folder: "x", fileId: 4, itemId: 1 }]);
    assert.equal(h.c.state.which_file, null);
    assert.deepEqual([h.named("request_sync").length, h.named("set_view")], [1, [["set_view", "updates"]]]);
    h.c.update({ which_file: question });
    h.shell.commands.choose_file = () => Promise.reject("The folder is gone.");
    await h.c.ops.answer_which_file({ fileId: 4, itemId: 1 });
    assert.equal(h.c.state.banner, "The folder is gone.");
    assert.equal(h.named("request_sync").length, 1);
  });

  test("another simulator is refused while an install waits", () => {
    const h = part_controller({
      state: { running_sims: ["msfs2024"], community_paths: { msfs2024: COMMUNITY, msfs2020: "E:\\C" }, rows: [row()] },
    });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.set_active_sim("msfs2020");
    assert.deepEqual([h.c.state.chosen_sim, h.c.state.banner], ["msfs2024", "Wait until the running updates are done."]);
    h.c.ops.cancel_row(h.c.state.rows[0]);
    h.c.ops.set_active_sim("msfs2020");
    assert.equal(h.c.state.chosen_sim, "msfs2020");
  });

  test("choosing a Community folder stores it and makes the simulator active; a cancelled dialog changes nothing", async () => {
    const h = actions_controller({ commands: { pick_folder: () => null } });
    await h.c.ops.choose_community_folder("msfs2020");
    assert.deepEqual(h.sent("pick_folder"), [{ title: "Community folder for Microsoft Flight Simulator 2020" }]);
    assert.deepEqual(h.named("set_active_sim"), []);
    h.shell.commands.pick_folder = () => "E:\\2020\\Community";
    await h.c.ops.choose_community_folder("msfs2020");
    assert.deepEqual(h.c.state.community_paths, { msfs2024: COMMUNITY, msfs2020: "E:\\2020\\Community" });
    assert.deepEqual(h.named("set_active_sim"), [["set_active_sim", "msfs2020"]]);
    h.c.ops.set_community_path("msfs2020", null);
    assert.deepEqual(h.c.state.community_paths, { msfs2024: COMMUNITY });
  });

  test("a storage folder that the check refuses is not taken", async () => {
    const h = actions_controller({
      state: { banner: "old" },
      commands: { pick_folder: () => STORAGE, check_library: () => Promise.reject("The storage folder must not be inside the Community folder.") },
    });
    await h.c.ops.choose_storage_folder("msfs2024");
    assert.deepEqual(h.sent("pick_folder"), [{ title: "Storage folder for Microsoft Flight Simulator 2024 add-ons" }]);
    assert.deepEqual(h.sent("check_library"), [{ community: COMMUNITY, library: STORAGE }]);
    assert.equal(h.c.state.banner, "The storage folder must not be inside the Community folder.");
    assert.deepEqual(h.c.state.library_paths, {});
    h.shell.commands.check_library = () => null;
    await h.c.ops.choose_storage_folder("msfs2024");
    assert.deepEqual([h.c.state.banner, h.c.state.library_paths], [null, { msfs2024: STORAGE }]);
  });

  test("moving to the storage folder shows progress, then re-reads; nothing else runs meanwhile", async () => {
    const gate = deferred();
    const h = actions_controller({
      queue: true,
      state: {
        library_paths: { msfs2024: STORAGE },
        rows: [row({ fileId: 1, title: "Alps", folders: ["a"], status: "current" }), row({ fileId: 2, folders: ["b"], location: "parked", status: "outdated" })],
      },
      commands: { move_to_library: () => gate.promise, install_from_site: () => new Promise(() => {}) },
    });
    const running = h.c.ops.move_rows_to_storage();
    assert.equal(h.c.state.move_status, "Moving 2 add-ons");
    await settle();
    h.shell.emit("move-progress", { folder: "a", index: 1, count: 2, doneBytes: 50, totalBytes: 200 });
    assert.equal(h.c.state.move_status, "Moving 1 of 2: Alps (25%)");
    // An install asked for now is refused, a folder change too.
    h.c.ops.queue_rows([h.c.state.rows[1]]);
    h.c.ops.set_storage_path("msfs2024", null);
    assert.equal(h.shell.calls.filter((x) => x.command === "install_from_site").length, 0);
    assert.deepEqual(h.c.state.library_paths, { msfs2024: STORAGE });
    gate.resolve([{ folder: "a", error: null }, { folder: "b", error: "Disk full." }]);
    await running;
    assert.deepEqual([h.c.state.move_status, h.c.state.banner], [null, "1 could not be moved. First problem: Disk full."]);
    // Before the re-read answers, the moved add-on is already counted as stored: the move
    // line does not say two are still on the Community folder's drive.
    assert.deepEqual([h.c.derived().stored_rows.map((r) => r.fileId), h.c.derived().movable_rows.map((r) => r.fileId)], [[1], [2]]);
    assert.equal(h.named("request_sync").length, 1);
    assert.equal(h.shell.listener_count("move-progress"), 0);
  });

  test("no move while an install waits", async () => {
    const h = actions_controller({
      queue: true,
      state: { library_paths: { msfs2024: STORAGE }, running_sims: ["msfs2024"], rows: [row({ fileId: 1, status: "current" }), row({ fileId: 2 })] },
    });
    h.c.ops.queue_rows([h.c.state.rows[1]]);
    h.c.update({ running_sims: [] });
    await h.c.ops.move_rows_to_storage();
    assert.deepEqual(h.sent("move_to_library"), []);
    assert.equal(h.c.state.move_status, null);
  });

  test("no move while an install runs, even after a re-read rebuilt the rows", async () => {
    const h = actions_controller({
      queue: true,
      state: { library_paths: { msfs2024: STORAGE }, rows: [row({ fileId: 1, status: "current" }), row({ fileId: 2 })] },
      commands: { install_from_site: () => new Promise(() => {}) },
    });
    h.c.ops.queue_rows([h.c.state.rows[1]]);
    h.c.update({ rows: [row({ fileId: 1, status: "current" }), row({ fileId: 2 })] });
    assert.equal(h.c.derived().busy, true, "the taken slot keeps the controller busy");
    await h.c.ops.move_rows_to_storage();
    await h.c.ops.uninstall(h.c.state.rows[0], false);
    assert.deepEqual([h.sent("move_to_library"), h.sent("uninstall_addons")], [[], []]);
    assert.equal(h.c.state.banner, "Wait until the running updates are done.");
  });

  const backs = [
    ["all moved back: the storage folder is given up", () => [{ folder: "a", error: null }], null, {}],
    [
      "one failure: the storage folder stays",
      () => [{ folder: "a", error: "Locked." }],
      "1 could not be moved back, so the storage folder stays in use. First problem: Locked.",
      { msfs2024: STORAGE },
    ],
    ["the whole command fails", () => Promise.reject("No."), "No.", { msfs2024: STORAGE }],
  ];
  for (const [name, answer, banner, paths] of backs) {
    test(`moving back: ${name}`, async () => {
      const h = actions_controller({
        state: { library_paths: { msfs2024: STORAGE }, rows: [row({ folders: ["a"], location: "library", status: "current" })] },
        commands: { move_to_community: answer },
      });
      await h.c.ops.move_rows_to_community();
      assert.deepEqual(h.sent("move_to_community"), [{ community: COMMUNITY, library: STORAGE, folders: ["a"] }]);
      assert.deepEqual([h.c.state.banner, h.c.state.library_paths, h.c.state.move_status], [banner, paths, null]);
      assert.equal(h.named("request_sync").length, 1);
    });
  }
});
