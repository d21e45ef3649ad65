// @ts-check
// The application's controller: the whole working state of the page, the
// session, the simulators and the sync, the polls, the site loads, install
// links, closing, the banner and the toast. Views draw its state; the queue,
// the actions, the self-update and the profiles attach their own state and
// operations to the same object (attach_* functions).
import { create_store } from "./store.js";
import { create_derive } from "./derive.js";
import { initial_memory } from "./memory.js";
import { attach_core } from "./core.js";
import { attach_queue } from "./queue.js";
import { attach_actions } from "./actions.js";
import { attach_profiles } from "./profiles.js";
import { attach_self_update } from "./self_update.js";
import { log_ui, window_visible } from "../ipc.js";

/**
 * What the controller needs from outside; tests give fakes.
 * @typedef {Object} ControllerEnv
 * @property {() => number} now                       milliseconds since the epoch
 * @property {(fn: () => void, ms: number) => any} set_timeout
 * @property {(id: any) => void} clear_timeout
 * @property {(fn: () => void, ms: number) => any} set_interval
 * @property {(id: any) => void} clear_interval
 * @property {Storage} local_storage
 * @property {() => string} random_uuid
 * @property {() => Promise<boolean>} page_hidden    the window is not shown
 * @property {() => boolean} [has_focus]             the window has the keyboard focus (else the page is asked)
 */

/**
 * The controller object that the parts extend (see create_controller).
 * @typedef {Object} Controller
 * @property {ControllerEnv} env
 * @property {ReturnType<typeof create_store<Record<string, any>>>} store
 * @property {Record<string, any>} state
 * @property {(patch: Record<string, any> | ((s: Record<string, any>) => Record<string, any> | null | undefined)) => void} update
 * @property {(select: (s: Record<string, any>) => any, run: (now: any, before: any) => void) => void} watch
 * @property {(fn: (state: Record<string, any>) => void) => () => boolean} subscribe
 * @property {() => ReturnType<typeof import("./derive.js").derive>} derived
 * @property {Record<string, (...args: any[]) => any>} ops
 * @property {import("./memory.js").ControllerMemory} mem
 * @property {(fn: () => void) => void} on_start
 * @property {() => void} start
 * @property {(fn: () => void) => void} on_stop
 * @property {(ms: number, fn: () => void) => void} every
 * @property {() => void} stop
 * @property {(level: "info"|"warn"|"error", text: string) => void} log
 */

/** @returns {ControllerEnv} */
export function browser_env() {
  return {
    now: () => Date.now(),
    set_timeout: (fn, ms) => setTimeout(fn, ms),
    clear_timeout: (id) => clearTimeout(id),
    set_interval: (fn, ms) => setInterval(fn, ms),
    clear_interval: (id) => clearInterval(id),
    local_storage: globalThis.localStorage,
    random_uuid: () => globalThis.crypto.randomUUID(),
    // The web view reports a hidden window as a hidden page; the shell is asked too, so a
    // minimised or hidden window never polls the disk.
    page_hidden: async () => globalThis.document?.visibilityState === "hidden" || !(await window_visible()),
  };
}

/**
 * The controller object `c` that attach_* functions extend:
 * - `c.state` the current state; `c.update(patch)` changes it (views re-render);
 * - `c.watch(select, run)` runs `run` whenever `select(state)` changes;
 * - `c.derived()` the derived values of the current state (see derive.js);
 * - `c.ops` the operations by name (views call them through `ctl`);
 * - `c.mem` memory that does not re-render (flags, baselines, counters), typed in memory.js;
 * - `c.env` clocks, timers and storage;
 * - `c.on_start(fn)` runs fn when the controller starts (listeners, timers);
 *   `c.every(ms, fn)` starts an interval and `c.on_stop(fn)` registers a clean-up,
 *   both ended by `c.stop()` (the page never stops; tests and unmounting do).
 * @param {ControllerEnv} env
 * @returns {Controller}
 */
export function create_controller(env) {
  const store = create_store(/** @type {Record<string, any>} */ ({}));
  /** @type {Controller} */
  const c = {
    env,
    store,
    get state() {
      return store.get();
    },
    update: store.update,
    watch: store.watch,
    subscribe: store.subscribe,
    derived: memo_derive(store),
    /** @type {Record<string, (...args: any[]) => any>} */
    ops: {},
    mem: initial_memory(),
    ...lifecycle(env),
    /** @param {"info"|"warn"|"error"} level @param {string} text */
    log(level, text) {
      log_ui(level, text);
    },
  };
  attach_core(c);
  attach_queue(c);
  attach_actions(c);
  attach_profiles(c);
  attach_self_update(c);
  return c;
}

/**
 * The derived values of the store's current state, worked out again only when the state changed.
 * @param {ReturnType<typeof create_store<Record<string, any>>>} store
 */
function memo_derive(store) {
  const derive = create_derive();
  let memo_state = null;
  let memo_derived = null;
  return () => {
    const s = store.get();
    if (s !== memo_state) {
      memo_state = s;
      memo_derived = derive(s);
    }
    return memo_derived;
  };
}

/**
 * The controller's start and stop: `on_start`, `start`, `on_stop`, `every` and `stop`.
 * @param {ControllerEnv} env
 */
function lifecycle(env) {
  /** @type {(() => void)[]} */
  const starters = [];
  /** @type {(() => void)[]} */
  const stoppers = [];
  return {
    /** @param {() => void} fn */
    on_start(fn) {
      starters.push(fn);
    },
    start() {
      for (const fn of starters) fn();
    },
    /** @param {() => void} fn */
    on_stop(fn) {
      stoppers.push(fn);
    },
    /** @param {number} ms @param {() => void} fn */
    every(ms, fn) {
      const id = env.set_interval(fn, ms);
      stoppers.push(() => env.clear_interval(id));
    },
    stop() {
      for (const fn of stoppers.splice(0)) fn();
    },
  };
}

/** The object views receive: state, derived values and operations. */
export function view_object(c) {
  return { ...c.state, ...c.derived(), ...c.ops };
}
