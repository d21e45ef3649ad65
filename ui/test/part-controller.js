// A controller for the tests of its attached parts: the real store and
// derived values of create_controller, a fake environment with hand-driven
// timers, the fake shell, the core's operations replaced by recorders, and a
// signed-in state with a ready scan that a test overrides.
import { new_row } from "../src/rules.js";
import { create_controller } from "../src/app/controller.js";
import { install_fake_shell } from "./fake-bridge.js";
import { set_setting } from "../src/settings.js";

/** Timers that run only when the test advances the clock. */
export function fake_env() {
  let now = 1_700_000_000_000;
  let next_id = 1;
  const timers = new Map();
  const env = {
    focused: false,
    now: () => now,
    set_timeout: (fn, ms) => {
      const id = next_id++;
      timers.set(id, { fn, at: now + ms, every: 0 });
      return id;
    },
    clear_timeout: (id) => timers.delete(id),
    set_interval: (fn, ms) => {
      const id = next_id++;
      timers.set(id, { fn, at: now + ms, every: ms });
      return id;
    },
    clear_interval: (id) => timers.delete(id),
    local_storage: null,
    random_uuid: () => `uuid-${next_id++}`,
    page_hidden: () => false,
    has_focus: () => env.focused,
    /** Moves the clock and runs every timer that falls due, in order. */
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
    },
  };
  return env;
}

export const COMMUNITY = "C:\\MSFS\\Community";

/** The state of a signed-in user whose folders are read. */
export function core_state(overrides = {}) {
  return {
    session: { userId: 7, username: "pilot", premium: false, downloadQuota: null },
    view: "updates",
    detected: [],
    community_paths: { msfs2024: COMMUNITY },
    chosen_sim: "msfs2024",
    library_paths: {},
    banner: null,
    records: [],
    rows: [],
    library: [],
    ambiguous: [],
    which_file: null,
    running_sims: [],
    confirm_rows: null,
    uninstall_target: null,
    skipped: {},
    preferences: { background: true, autoInstall: false },
    move_status: null,
    scan_state: "ready",
    refresh_count: 0,
    sync_done_count: 0,
    job_finished_count: 0,
    store_jobs: {},
    thanks: [],
    toast: null,
    ...overrides,
  };
}

/** Core operations that are only recorded: a re-read is the core's business, not the parts'. */
const RECORDED_ONLY = ["request_sync", "request_quiet_sync"];
/** Core operations that are recorded and then run as the core runs them. */
const RECORDED = [
  "show_toast", "show_banner", "set_view", "end_session", "update_session", "set_active_sim", "close_confirm",
  "close_uninstall", "close_which_file", "close_quit_dialog",
];

/**
 * A controller (with its core) started signed out, given the parts by
 * `attach` (a list of attach functions), then put into the given state. The
 * core's re-read never answers, so the rows stay as the test sets them; every
 * call of the core operations above is recorded in `calls` as [name, ...args].
 */
export function part_controller({ state = {}, commands = {}, attach = [] } = {}) {
  const shell = install_fake_shell({ commands: { sync_addons: () => new Promise(() => {}), ...commands } });
  const env = fake_env();
  // A user stored by an earlier test would start a session with its checks.
  set_setting("user", null);
  const c = create_controller(env);
  const calls = [];
  for (const name of RECORDED_ONLY) {
    c.ops[name] = (...args) => {
      calls.push([name, ...args]);
    };
  }
  for (const name of RECORDED) {
    const run = c.ops[name];
    c.ops[name] = (...args) => {
      calls.push([name, ...args]);
      return run(...args);
    };
  }
  for (const fn of attach) fn(c);
  c.start();
  const wanted = core_state(state);
  c.update(wanted);
  // The update starts the core's re-read (which never answers); the scan stays as given.
  c.update({ scan_state: wanted.scan_state, syncing: false });
  return { c, shell, env, calls };
}

/** An add-on row as the list rules build it; give the fields that matter. */
export function row(fields = {}) {
  const fileId = fields.fileId === undefined ? 10 : fields.fileId;
  const itemId = fields.itemId ?? 0;
  return new_row({
    id: fileId === null ? `folder:${fields.folders?.[0] ?? "x"}` : `site:${fileId}:${itemId}`,
    fileId,
    itemId,
    folders: ["pkg-a"],
    title: "Addon",
    installed: "1.0",
    latest: "1.1",
    status: "outdated",
    ...fields,
  });
}
