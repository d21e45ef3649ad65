import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  self_update_step,
  initial_update_model,
  update_status_text,
  restart_blocked_reason,
  timer_checks,
  attach_self_update,
  TICK_MS,
} from "../src/app/self_update.js";
import { create_store } from "../src/app/store.js";
import { derive } from "../src/app/derive.js";
import { install_fake_shell, settle, deferred } from "./fake-bridge.js";
import { still_env } from "./fake-env.js";
import * as ipc from "../src/ipc.js";

const model = (fields = {}) => ({ ...initial_update_model(), ...fields });
const pending = { version: "2.0", notes: "Faster." };

describe("self-update steps", () => {
  const cases = [
    ["a silent check takes the lock and keeps the shown state",
      model(), { type: "check", asked: false },
      { lock: true, asked: false, state: { stage: "idle" } }, "check"],
    ["an asked check shows checking",
      model({ state: { stage: "failed", message: "x" } }), { type: "check", asked: true },
      { lock: true, asked: true, state: { stage: "checking" } }, "check"],
    ["no second check while the lock is held",
      model({ lock: true, state: { stage: "downloading", version: "2.0", percent: 40 } }), { type: "check", asked: true },
      { lock: true, state: { stage: "downloading", version: "2.0", percent: 40 } }, null],
    ["an asked check with an update pending changes nothing",
      model({ pending, state: { stage: "ready", ...pending } }), { type: "check", asked: true },
      { pending, lock: false, state: { stage: "ready", ...pending } }, null],
    ["a silent check with an update pending installs it when hidden",
      model({ pending, state: { stage: "ready", ...pending } }), { type: "check", asked: false },
      { pending, lock: false }, "install_if_hidden"],
    ["nothing newer, asked: current",
      model({ lock: true, asked: true }), { type: "found", update: null },
      { lock: false, state: { stage: "current" } }, null],
    ["nothing newer, silent: idle",
      model({ lock: true }), { type: "found", update: null },
      { lock: false, state: { stage: "idle" } }, null],
    ["a newer version starts the download at 0 %",
      model({ lock: true }), { type: "found", update: pending },
      { lock: true, state: { stage: "downloading", version: "2.0", percent: 0 } }, "download"],
    ["download progress",
      model({ lock: true, state: { stage: "downloading", version: "2.0", percent: 0 } }), { type: "progress", percent: 37.5 },
      { state: { stage: "downloading", version: "2.0", percent: 37.5 } }, null],
    ["downloaded: pending, ready, lock released, install when hidden",
      model({ lock: true, state: { stage: "downloading", version: "2.0", percent: 100 } }), { type: "downloaded", update: pending },
      { lock: false, pending, state: { stage: "ready", version: "2.0", notes: "Faster." } }, "install_if_hidden"],
    ["an asked check that fails says so",
      model({ lock: true, asked: true }), { type: "check_failed", message: "offline" },
      { lock: false, state: { stage: "failed", message: "Could not check for a new version. offline" } }, null],
    ["a silent check that fails returns to idle",
      model({ lock: true, state: { stage: "downloading", version: "2.0", percent: 10 } }), { type: "check_failed", message: "x" },
      { lock: false, state: { stage: "idle" } }, null],
    ["install runs when nothing runs",
      model({ pending }), { type: "install", busy_or_moving: false },
      { lock: true, pending, state: { stage: "installing", version: "2.0" } }, "install"],
    ["install refused while installs or a move run",
      model({ pending, state: { stage: "ready", ...pending } }), { type: "install", busy_or_moving: true },
      { lock: false, state: { stage: "ready", ...pending } }, null],
    ["install refused without a pending update",
      model(), { type: "install", busy_or_moving: false },
      { lock: false, state: { stage: "idle" } }, null],
    ["install refused while a check holds the lock",
      model({ pending, lock: true }), { type: "install", busy_or_moving: false },
      { lock: true }, null],
    ["a failed install drops the update and says so",
      model({ pending, lock: true, state: { stage: "installing", version: "2.0" } }), { type: "install_failed", message: "bad signature" },
      { lock: false, pending: null, state: { stage: "failed", message: "Version 2.0 could not be installed. bad signature" } }, null],
  ];
  for (const [name, before, event, expected, effect] of cases) {
    test(name, () => {
      const step = self_update_step(before, event);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(step.model[key], value, key);
      assert.equal(step.effect, effect);
    });
  }

  test("the timer checks on every look while pending, else after 6 hours", () => {
    const table = [
      [TICK_MS, 0, true, true],
      [TICK_MS, 0, false, false],
      [21599999, 0, false, false],
      [21600000, 0, false, true],
    ];
    for (const [now, last, is_pending, checks] of table) assert.equal(timer_checks(now, last, is_pending), checks);
  });
});

describe("texts", () => {
  const cases = [
    [{ stage: "checking" }, false, "Checking for a new version…"],
    [{ stage: "current" }, false, "This is the newest version."],
    [{ stage: "downloading", version: "2.0", percent: 41.6 }, false, "Loading version 2.0: 42%"],
    [{ stage: "ready", version: "2.0", notes: null }, false, "Version 2.0 is ready."],
    [{ stage: "ready", version: "2.0", notes: "Faster sync." }, true,
      "Version 2.0 is ready. Faster sync. It can be installed when the running installs are done."],
    [{ stage: "installing", version: "2.0" }, false, "Installing version 2.0. The app restarts on its own."],
    [{ stage: "failed", message: "Version 2.0 could not be installed. x" }, false, "Version 2.0 could not be installed. x"],
    [{ stage: "idle" }, false,
      "The app looks for a new version at every start and installs it with your OK. Started at login, without a window, it updates on its own."],
  ];
  for (const [state, busy, text] of cases) {
    test(`status ${state.stage}${busy ? " while busy" : ""}`, () => assert.equal(update_status_text(state, busy), text));
  }

  test("restart refusal", () => {
    assert.equal(restart_blocked_reason({ busy: false, moving: false }), null);
    assert.equal(restart_blocked_reason({ busy: true, moving: true }), "Wait until the running installs are done.");
    assert.equal(restart_blocked_reason({ busy: false, moving: true }), "Wait until the add-ons are moved.");
  });
});

// The controller's interface to its parts, without the other parts: the
// self-update alone, on hand-driven clocks and intervals.
function bare_controller(env) {
  const store = create_store(/** @type {Record<string, any>} */ ({}));
  const starters = [];
  const stoppers = [];
  return {
    env,
    get state() {
      return store.get();
    },
    update: store.update,
    watch: store.watch,
    subscribe: store.subscribe,
    derived: () => derive(store.get()),
    ops: {},
    mem: {},
    on_start: (fn) => starters.push(fn),
    start: () => starters.forEach((fn) => fn()),
    on_stop: (fn) => stoppers.push(fn),
    every(ms, fn) {
      const id = env.set_interval(fn, ms);
      stoppers.push(() => env.clear_interval(id));
    },
    stop: () => stoppers.splice(0).forEach((fn) => fn()),
  };
}

function make_controller() {
  install_fake_shell();
  let now = 1000;
  const intervals = [];
  const c = bare_controller(
    still_env({ now: () => now, set_interval: (fn, ms) => intervals.push({ fn, ms, at: now + ms }) }),
  );
  c.update({ rows: [], move_status: null, store_jobs: {}, running_sims: [] });
  return {
    c,
    intervals,
    /** Moves the clock on, running each interval as often as it falls due. */
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = intervals.filter((i) => i.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        now = due.at;
        due.at += due.ms;
        due.fn();
      }
      now = end;
    },
  };
}

/**
 * Attaches the self-update with a shell whose window is shown, whose version
 * is "1.0" and that has no notes to show; `shell` replaces what a test needs.
 */
function attach(c, shell) {
  attach_self_update(c, { show_after: async () => {}, version: async () => "1.0", visible: async () => true, ...shell });
}

function fake_update(version, log, { fail_install = null, fail_download = null } = {}) {
  return {
    version,
    notes: null,
    async download(on_percent) {
      log.push("download");
      if (fail_download) throw new Error(fail_download);
      on_percent(50);
      on_percent(100);
    },
    async install() {
      log.push("install");
      if (fail_install) throw new Error(fail_install);
    },
  };
}

describe("attached to the controller", () => {
  test("start: shows the window after an update, reads the version, checks silently", async () => {
    const { c } = make_controller();
    const log = [];
    attach(c, {
      show_after: async () => log.push("show_after"),
      version: async () => "0.1.7",
      check: async () => (log.push("check"), null),
    });
    assert.deepEqual(c.state.app_update, { stage: "idle" });
    c.start();
    await settle();
    assert.deepEqual(log, ["show_after", "check"]);
    assert.equal(c.state.app_version, "0.1.7");
    assert.deepEqual(c.state.app_update, { stage: "idle" });
  });

  test("a found update waits while the window is visible; ticks do not install it", async () => {
    const { c, advance } = make_controller();
    const log = [];
    attach(c, { check: async () => fake_update("2.0", log) });
    c.start();
    await settle();
    assert.deepEqual(c.state.app_update, { stage: "ready", version: "2.0", notes: null });
    for (let i = 0; i < 3; i++) {
      advance(TICK_MS);
      await settle();
    }
    assert.deepEqual(log, ["download"]);
    c.ops.check_app_update();
    await settle();
    assert.deepEqual(log, ["download"], "an asked check with an update pending does nothing");
    c.ops.install_app_update();
    await settle();
    assert.deepEqual(log, ["download", "install"]);
    assert.deepEqual(c.state.app_update, { stage: "installing", version: "2.0" });
  });

  test("hidden window: waits for the install queue, installs at the first tick after it ran empty", async () => {
    const { c, advance } = make_controller();
    const log = [];
    c.update({ rows: [{ status: "downloading", folders: [] }] });
    attach(c, { check: async () => fake_update("2.0", log), visible: async () => false });
    c.start();
    await settle();
    assert.equal(c.state.app_update.stage, "ready");
    advance(TICK_MS);
    await settle();
    assert.deepEqual(log, ["download"], "busy: no install");
    c.update({ rows: [], move_status: "Moving 2 add-ons" });
    advance(TICK_MS);
    await settle();
    assert.deepEqual(log, ["download"], "moving: no install");
    c.update({ move_status: null });
    advance(TICK_MS);
    await settle();
    assert.deepEqual(log, ["download", "install"]);
  });

  test("without a pending update the timer checks every 6 hours", async () => {
    const { c, advance } = make_controller();
    let checks = 0;
    attach(c, { check: async () => (checks++, null) });
    c.start();
    await settle();
    advance(21600000 - 1);
    await settle();
    assert.equal(checks, 1);
    advance(TICK_MS);
    await settle();
    assert.equal(checks, 2);
  });

  test("the tray's check-updates checks silently until the controller stops", async () => {
    const { c } = make_controller();
    const shell = globalThis.skyloft;
    let checks = 0;
    attach(c, { check: async () => (checks++, null) });
    c.start();
    await settle();
    assert.equal(checks, 1);
    shell.emit("check-updates", null);
    await settle();
    assert.equal(checks, 2);
    assert.deepEqual(c.state.app_update, { stage: "idle" }, "silent: no checking state");
    c.stop();
    assert.equal(shell.listener_count("check-updates"), 0);
  });

  test("failures: an asked check, a silent download, an install (downloaded again by the next check)", async () => {
    const { c } = make_controller();
    const log = [];
    let answer = () => Promise.reject(new Error("offline"));
    attach(c, { version: () => Promise.reject(new Error("no version")), check: () => answer() });
    c.start();
    await settle();
    assert.deepEqual(c.state.app_update, { stage: "idle" });
    assert.equal(c.state.app_version, "");
    c.ops.check_app_update();
    assert.deepEqual(c.state.app_update, { stage: "checking" });
    await settle();
    assert.deepEqual(c.state.app_update, { stage: "failed", message: "Could not check for a new version. offline" });

    answer = async () => fake_update("2.0", log, { fail_install: "bad signature" });
    c.ops.check_app_update();
    await settle();
    assert.equal(c.state.app_update.stage, "ready");
    c.ops.install_app_update();
    await settle();
    assert.deepEqual(c.state.app_update, {
      stage: "failed",
      message: "Version 2.0 could not be installed. bad signature",
    });
    c.ops.install_app_update();
    await settle();
    assert.deepEqual(log, ["download", "install"], "the failed update is dropped");
    c.ops.check_app_update();
    await settle();
    assert.deepEqual(log, ["download", "install", "download"]);
  });

  test("a second press while the check runs starts nothing", async () => {
    const { c } = make_controller();
    const answer = deferred();
    let checks = 0;
    attach(c, { check: () => (checks++, answer.promise) });
    c.start();
    c.ops.check_app_update();
    c.ops.check_app_update();
    answer.resolve(null);
    await settle();
    assert.equal(checks, 1);
    assert.deepEqual(c.state.app_update, { stage: "idle" }, "the silent check's answer");
  });
});

test("a failed install removes the mark that would show the window at the next start", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const store = new Map();
  globalThis.localStorage = /** @type {any} */ ({
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
    removeItem: (k) => store.delete(k),
  });
  try {
    const fake = install_fake_shell({ visible: true });
    fake.updater.check = () =>
      Promise.resolve({
        version: "3",
        notes: null,
        download: async () => {},
        install: async () => {
          throw new Error("signature does not match");
        },
      });
    const update = await ipc.check_for_app_update();
    const done = update.install();
    await settle();
    assert.equal(store.get("skyl.showAfterUpdate"), "1");
    t.mock.timers.tick(400);
    await assert.rejects(done, /signature does not match/);
    assert.equal(store.has("skyl.showAfterUpdate"), false);
    assert.deepEqual(fake.ops.map((o) => o[0]), ["window.isVisible"], "no restart");
  } finally {
    delete globalThis.localStorage;
  }
});
