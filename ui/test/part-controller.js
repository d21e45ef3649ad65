// A controller for the tests of its attached parts: the real store and
// derived values of create_controller, a fake environment with hand-driven
// timers, the fake shell, the core's operations replaced by recorders, and a
// signed-in state with a ready scan that a test overrides.
import { create_controller } from "../src/app/controller.js";
import { install_fake_shell } from "./fake-bridge.js";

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

/** The core operations the parts call, each recorded in `calls` as [name, ...args]. */
const CORE_OPS = [
  "request_sync", "request_quiet_sync", "show_toast", "set_view", "end_session", "close_confirm",
  "close_uninstall", "close_which_file",
];

/**
 * A controller with the given state, the fake shell (`commands`) and the
 * parts attached by `attach` (a list of attach functions).
 */
export function part_controller({ state = {}, commands = {}, attach = [] } = {}) {
  const shell = install_fake_shell({ commands });
  const env = fake_env();
  const c = create_controller(env);
  c.update(core_state(state));
  const calls = [];
  for (const name of CORE_OPS) {
    c.ops[name] = (...args) => {
      calls.push([name, ...args]);
    };
  }
  c.ops.show_banner = (text) => {
    calls.push(["show_banner", text]);
    c.update({ banner: text });
  };
  c.ops.check_unauthorized = (error) => {
    if (error?.kind !== "unauthorized") return false;
    calls.push(["end_session", "Your sign-in is no longer valid. Sign in again."]);
    c.update({ session: null, rows: [], library: [], ambiguous: [] });
    return true;
  };
  c.ops.update_session = (change) => {
    calls.push(["update_session", change]);
    if (c.state.session) c.update({ session: { ...c.state.session, ...change } });
  };
  for (const fn of attach) fn(c);
  c.start();
  return { c, shell, env, calls };
}

/** An add-on row as the list rules build it; give the fields that matter. */
export function row(fields = {}) {
  const fileId = fields.fileId === undefined ? 10 : fields.fileId;
  const itemId = fields.itemId ?? 0;
  return {
    id: fileId === null ? `folder:${fields.folders?.[0] ?? "x"}` : `site:${fileId}:${itemId}`,
    fileId,
    itemId,
    variant: null,
    folders: ["pkg-a"],
    title: "Addon",
    author: "",
    creator: null,
    category: "Utility",
    installed: "1.0",
    latest: "1.1",
    sizeLabel: null,
    sizeBytes: null,
    diskBytes: null,
    unchecked: false,
    link: null,
    icao: null,
    slug: null,
    enabled: true,
    location: "community",
    target: null,
    linked: false,
    status: "outdated",
    updateReason: null,
    skipped: null,
    siteHashes: "",
    progress: 0,
    attempt: 1,
    ...fields,
  };
}
