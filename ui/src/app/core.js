// @ts-check
// The core of the controller: its state before anything is loaded, and the
// parts that run the session and the browser sign-in, the simulators and the
// sync, the site loads, the polls and the tick, install links, closing, the
// banner and the toast.
import {
  on_deep_links,
  on_check_updates,
  watch_close_requests,
  autostart_enabled,
  tray_shown,
  on_tray_changed,
} from "../ipc.js";
import { get_setting, read_preferences } from "../settings.js";
import { parse_install_link } from "../links.js";
import { SIMULATORS } from "../rules.js";
import { close_mode, is_object } from "./decisions.js";
import { attach_feedback, stop_toast_timer } from "./feedback.js";
import { attach_session, begin_session, check_stored_user } from "./session.js";
import { attach_sign_in } from "./sign_in.js";
import { attach_simulators, poll_running, RUNNING_POLL_MS } from "./simulators.js";
import { attach_sync, poll_stamp, tick, STAMP_POLL_MS, TICK_MS } from "./sync.js";
import { attach_site_lists, no_site_lists } from "./site_lists.js";
import { attach_install_links } from "./install_links.js";
import { attach_dialogs, attach_preferences } from "./dialogs.js";

export { SESSION_EXPIRED } from "./session.js";
export { LOGIN_REF_KEY, APP_KEY } from "./sign_in.js";
export { TOAST_MS } from "./feedback.js";
export { SIM_SWITCH_DELAY_MS } from "./install_links.js";
export { library_after_sync } from "./sync.js";
export { STAMP_POLL_MS, RUNNING_POLL_MS, TICK_MS };

/** @typedef {import("./controller.js").Controller} Controller */

const PAGE_SETTINGS = { get_setting, read_preferences };

/**
 * The controller's state before anything is loaded, from the stored settings.
 * @param {{get_setting: (key: string, fallback: any) => any, read_preferences: () => any}} [settings]
 */
export function initial_state(settings = PAGE_SETTINGS) {
  return {
    ...stored_choices(settings),
    view: "home",
    sign_in_notice: null,
    detected: [],
    banner: null,
    syncing: false,
    ...no_site_lists(),
    records: [],
    quit_open: false,
    store_jobs: {},
    toast: null,
    toast_progress: false,
    pending_link: null,
    thanks: [],
    move_status: null,
    scan_state: "detecting",
    scan_error: "",
    refresh_count: 0,
    rows: [],
    library: [],
    library_unknown: false,
    ambiguous: [],
    which_file: null,
    running_sims: [],
    confirm_rows: null,
    uninstall_target: null,
    autostart: false,
    // Whether a notification area shows the app's icon; without one nothing may hide.
    tray: true,
    sync_done_count: 0,
    job_finished_count: 0,
  };
}

/**
 * What the stored settings decide: the user, the simulator and its folders,
 * the profiles, the skipped updates and the preferences; a value of the wrong
 * shape counts as none.
 * @param {{get_setting: (key: string, fallback: any) => any, read_preferences: () => any}} settings
 */
function stored_choices({ get_setting, read_preferences }) {
  const stored_user = get_setting("user", null);
  const sim = get_setting("sim", "msfs2024");
  const stored_map = (key) => (is_object(get_setting(key, null)) ? get_setting(key, {}) : {});
  return {
    session: is_object(stored_user) ? stored_user : null,
    community_paths: stored_map("communityPaths"),
    chosen_sim: SIMULATORS.some((x) => x.id === sim) ? sim : "msfs2024",
    library_paths: stored_map("libraryPaths"),
    profiles: stored_map("profiles"),
    skipped: stored_map("skipped"),
    preferences: read_preferences(),
  };
}

/**
 * Adds the core to the controller. The parts' watchers run in the order they
 * are added: the log of banners, the sync, the site lists, then install links.
 * @param {Controller} c
 */
export function attach_core(c) {
  c.update(initial_state());
  attach_feedback(c);
  attach_session(c);
  attach_sign_in(c);
  attach_simulators(c);
  attach_sync(c);
  attach_site_lists(c);
  attach_install_links(c);
  attach_dialogs(c);
  attach_preferences(c);
  c.on_start(() => start_core(c));
}

/** Keeps a subscription's end for c.stop(). @param {Controller} c @param {Promise<() => void>} subscribed */
function keep(c, subscribed) {
  subscribed.then(
    (end) => c.on_stop(end),
    () => {},
  );
}

/** The shell's events: install links, close requests, the tray. @param {Controller} c */
function listen_to_shell(c) {
  keep(
    c,
    on_deep_links((url) => {
      const link = parse_install_link(url);
      if (link) c.update({ pending_link: link });
    }),
  );
  keep(
    c,
    watch_close_requests(
      () =>
        close_mode({
          background: c.state.preferences.background && c.state.tray,
          busy_or_moving: c.derived().busy_or_moving,
        }),
      () => c.update({ quit_open: true }),
    ),
  );
  keep(
    c,
    on_check_updates(() => {
      if (!c.derived().busy_or_moving) c.ops.request_sync();
    }),
  );
  autostart_enabled().then((on) => c.update({ autostart: on }));
  tray_shown().then((shown) => c.update({ tray: shown }));
  keep(c, on_tray_changed((shown) => c.update({ tray: shown })));
}

/** At start: the shell's events, the polls and the tick, and the stored user's session. @param {Controller} c */
function start_core(c) {
  listen_to_shell(c);
  c.every(STAMP_POLL_MS, () => {
    poll_stamp(c).catch(() => {}); // the next poll compares again; a sync reports what is wrong
  });
  c.every(RUNNING_POLL_MS, () => poll_running(c));
  c.every(TICK_MS, () => tick(c));
  c.on_stop(() => stop_toast_timer(c));
  if (c.state.session !== null) {
    begin_session(c);
    check_stored_user(c);
  }
}
