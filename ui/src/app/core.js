// @ts-check
// The core of the controller: the session and the browser sign-in, the
// simulators and the sync, the site loads, the polls and the tick, install
// links, closing, the banner and the toast.
import {
  CommandError,
  text_of,
  sign_out,
  sign_in,
  current_user,
  detect_sims,
  running_sims,
  sync_addons,
  folders_stamp,
  fetch_follows,
  fetch_feed,
  fetch_store,
  fetch_purchases,
  fetch_install_info,
  on_deep_links,
  on_check_updates,
  watch_close_requests,
  autostart_enabled,
  enable_autostart,
  tray_shown,
  on_tray_changed,
  quit_app,
  open_url,
  site_origin,
} from "../ipc.js";
import { get_setting, set_setting, read_preferences, write_preferences } from "../settings.js";
import { parse_install_link } from "../links.js";
import {
  build_rows,
  entry_items,
  installability,
  candidate_row,
  sim_short_name,
  SIMULATORS,
} from "../rules.js";
import { community_folder_of } from "./derive.js";
import {
  close_mode,
  stamp_poll_gate,
  stamp_poll_step,
  install_link_step,
  sign_in_url,
  stored_login_ref,
  joined_names,
  INSTALL_LINK_NO_FOLDER,
  INSTALL_LINK_SIGN_IN,
} from "./decisions.js";

export const SESSION_EXPIRED = "Your sign-in is no longer valid. Sign in again.";
export const LOGIN_REF_KEY = "skyl.loginRef";
/** The application's key in the browser sign-in address. */
export const APP_KEY = "SkyloftManagerDesktop2026Linux01";

export const STAMP_POLL_MS = 10_000;
export const RUNNING_POLL_MS = 4_000;
export const TICK_MS = 1_800_000;
export const TOAST_MS = 6_000;
export const SIM_SWITCH_DELAY_MS = 100;

/**
 * The site library a sync's answer leaves: its own when the site could be read; when it could
 * not (the answer has a libraryProblem and an empty library), the library of the last sync of
 * this session that read it, and without one the library is unknown: nothing may then be
 * called current or up to date.
 * @param {any} answer the answer of sync_addons
 * @param {any[]|null} last_good
 * @returns {{library: any[], library_unknown: boolean}}
 */
export function library_after_sync(answer, last_good) {
  const library = Array.isArray(answer?.library) ? answer.library : [];
  if (!answer?.libraryProblem) return { library, library_unknown: false };
  if (last_good !== null && last_good !== undefined) return { library: last_good, library_unknown: false };
  return { library, library_unknown: true };
}

const is_object = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

const PAGE_SETTINGS = { get_setting, read_preferences };

/**
 * The controller's state before anything is loaded, from the stored settings.
 * @param {{get_setting: (key: string, fallback: any) => any, read_preferences: () => any}} [settings]
 */
export function initial_state({ get_setting, read_preferences } = PAGE_SETTINGS) {
  const stored_user = get_setting("user", null);
  const sim = get_setting("sim", "msfs2024");
  return {
    session: is_object(stored_user) ? stored_user : null,
    view: "home",
    sign_in_notice: null,
    detected: [],
    community_paths: is_object(get_setting("communityPaths", null)) ? get_setting("communityPaths", {}) : {},
    chosen_sim: SIMULATORS.some((x) => x.id === sim) ? sim : "msfs2024",
    library_paths: is_object(get_setting("libraryPaths", null)) ? get_setting("libraryPaths", {}) : {},
    profiles: is_object(get_setting("profiles", null)) ? get_setting("profiles", {}) : {},
    banner: null,
    syncing: false,
    follows: null,
    feed: [],
    store_new: [],
    store_bestsellers: [],
    purchases: null,
    purchases_problem: null,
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
    skipped: is_object(get_setting("skipped", null)) ? get_setting("skipped", {}) : {},
    preferences: read_preferences(),
    autostart: false,
    // Whether a notification area shows the app's icon; without one nothing may hide.
    tray: true,
    sync_done_count: 0,
    job_finished_count: 0,
  };
}

/** @param {any} c the controller object */
export function attach_core(c) {
  const { env, ops, mem } = c;
  c.update(initial_state());
  // Every session gets a new number: answers of an earlier one are dropped.
  mem.epoch = 0;
  mem.sync_seq = 0;
  mem.site_round = 0;
  mem.quiet = false;
  mem.stamp = { baseline: null, changed: false };
  // The site library of the last sync of this session that could read it.
  mem.good_library = null;
  mem.toast_timer = null;
  mem.stamp_polling = false;

  const signed_in = () => c.state.session !== null;

  // Banner, toast and view -------------------------------------------------

  ops.set_view = (view) => c.update({ view });
  ops.show_banner = (text) => c.update({ banner: text ?? null });
  ops.show_toast = (text, options = {}) => {
    c.update({ toast: text, toast_progress: !!options.progress });
    restart_toast_timer();
  };
  ops.clear_toast = () => c.update({ toast: null, toast_progress: false });
  ops.open_url = (url) => {
    open_url(url).catch(() => {}); // the shell refuses addresses it will not open; nothing to show
  };

  function restart_toast_timer() {
    if (mem.toast_timer !== null) env.clear_timeout(mem.toast_timer);
    mem.toast_timer = null;
    if (c.state.toast === null) return;
    mem.toast_timer = env.set_timeout(() => {
      mem.toast_timer = null;
      c.update({ toast: null, toast_progress: false });
    }, TOAST_MS);
  }

  c.watch(
    (s) => s.banner,
    (text) => {
      if (text) c.log("error", text);
    },
  );
  c.watch(
    (s) => s.scan_error,
    (text) => {
      if (text) c.log("error", `folders could not be read: ${text}`);
    },
  );

  // Session ------------------------------------------------------------------

  ops.check_unauthorized = (error) => {
    const kind = error instanceof CommandError ? error.kind : is_object(error) ? error.kind : null;
    if (kind !== "unauthorized") return false;
    ops.end_session(SESSION_EXPIRED);
    return true;
  };

  ops.end_session = (notice = null) => {
    sign_out().catch((error) => c.log("warn", "signing out failed: " + text_of(error)));
    set_setting("user", null, { deliberate: notice === null });
    mem.epoch += 1;
    c.update({
      session: null,
      rows: [],
      library: [],
      library_unknown: false,
      ambiguous: [],
      follows: null,
      feed: [],
      store_new: [],
      store_bestsellers: [],
      purchases: null,
      purchases_problem: null,
      view: "home",
      sign_in_notice: notice ?? null,
    });
  };

  function store_user(user) {
    set_setting("user", user);
    c.update({ session: user });
  }

  ops.reload_user = async () => {
    const epoch = mem.epoch;
    const user = await current_user();
    if (epoch === mem.epoch && signed_in()) store_user(user);
    return user;
  };

  ops.update_session = (change) => {
    const session = c.state.session;
    if (session === null) return;
    const next = typeof change === "function" ? change(session) : { ...session, ...change };
    store_user(next);
  };

  ops.new_sign_in_url = async () => {
    const ref = env.random_uuid();
    try {
      env.local_storage.setItem(LOGIN_REF_KEY, JSON.stringify({ ref, at: env.now() }));
    } catch {
      // Without storage the returning link cannot be matched; the user sees the mismatch text.
    }
    const origin = await site_origin();
    return sign_in_url(origin, APP_KEY, ref);
  };

  ops.valid_login_ref = () => {
    let text = null;
    try {
      text = env.local_storage.getItem(LOGIN_REF_KEY);
    } catch {
      text = null;
    }
    return stored_login_ref(text, env.now());
  };

  ops.clear_login_ref = () => {
    try {
      env.local_storage.removeItem(LOGIN_REF_KEY);
    } catch {
      // Nothing stored, nothing to clear.
    }
  };

  ops.sign_in_with_token = async (token) => {
    const user = await sign_in(token);
    ops.clear_login_ref();
    return user;
  };

  ops.signed_in = (user) => {
    set_setting("user", user, { deliberate: true });
    c.update({ session: user, sign_in_notice: null });
    begin_session();
  };

  function begin_session() {
    mem.epoch += 1;
    const epoch = mem.epoch;
    mem.stamp = { baseline: null, changed: false };
    mem.good_library = null;
    c.update({ scan_state: "detecting", scan_error: "", library_unknown: false });
    detect_sims()
      .catch(() => [])
      .then((found) => {
        if (epoch !== mem.epoch || !signed_in()) return;
        c.update({ detected: Array.isArray(found) ? found : [], scan_state: "scanning" });
      });
    load_site_lists();
    poll_running();
  }

  function check_stored_user() {
    const epoch = mem.epoch;
    current_user().then(
      (user) => {
        if (epoch === mem.epoch && signed_in()) store_user(user);
      },
      (error) => {
        if (epoch === mem.epoch && signed_in()) ops.check_unauthorized(error);
      },
    );
  }

  // Simulators -----------------------------------------------------------

  ops.set_active_sim = (sim) => {
    set_setting("sim", sim, { deliberate: true });
    c.update({ chosen_sim: sim });
  };

  // Sync -------------------------------------------------------------------

  ops.request_sync = () => c.update((s) => ({ refresh_count: s.refresh_count + 1 }));
  ops.request_quiet_sync = () => {
    mem.quiet = true;
    ops.request_sync();
  };

  c.watch(
    (s) => {
      const d = c.derived();
      return [s.session !== null, s.scan_state === "detecting", d.community_folder, d.storage_folder, d.active_sim, s.refresh_count].join("\u0000");
    },
    () => {
      if (signed_in() && c.state.scan_state !== "detecting") run_sync();
    },
  );

  function run_sync() {
    const seq = ++mem.sync_seq;
    const epoch = mem.epoch;
    const { community_folder, storage_folder } = c.derived();
    const quiet = mem.quiet && c.state.scan_state === "ready";
    mem.quiet = false;
    if (community_folder === null) {
      c.update({ rows: [], scan_state: "no-folder", syncing: false });
      return;
    }
    c.update(quiet ? { syncing: true } : { syncing: true, scan_state: "scanning" });
    // The folders' stamp is read before the sync reads the folders and becomes the poll's
    // baseline once the sync is done: a change made while or just after the folders are read
    // differs from it, so the poll notices it (a baseline taken after the sync would hide it).
    const stamp_then_sync = folders_stamp(community_folder, storage_folder)
      .catch(() => null)
      .then((stamp) => sync_addons(community_folder, storage_folder).then((answer) => ({ stamp, answer })));
    stamp_then_sync.then(
      ({ stamp, answer }) => {
        if (seq !== mem.sync_seq || epoch !== mem.epoch) return;
        mem.stamp = { baseline: stamp ?? null, changed: false };
        const records = Array.isArray(answer?.installed) ? answer.installed : [];
        const ambiguous = Array.isArray(answer?.ambiguous) ? answer.ambiguous : [];
        const { library, library_unknown } = library_after_sync(answer, mem.good_library);
        if (!answer?.libraryProblem) mem.good_library = library;
        if (answer?.libraryProblem) {
          ops.show_banner(
            `${answer.libraryProblem} Your installed add-ons are shown, but updates cannot be checked right now.`,
          );
        }
        c.update((s) => ({
          syncing: false,
          library,
          library_unknown,
          records,
          ambiguous,
          rows: build_rows(records, library, s.skipped, { library_unknown }),
          scan_state: "ready",
          sync_done_count: s.sync_done_count + 1,
        }));
      },
      (error) => {
        if (seq !== mem.sync_seq || epoch !== mem.epoch) return;
        c.update({ syncing: false });
        if (ops.check_unauthorized(error)) return;
        if (quiet) c.log("warn", `re-read failed: ${text_of(error)}`);
        else c.update({ rows: [], scan_error: text_of(error), scan_state: "error" });
      },
    );
  }

  // Site loads -----------------------------------------------------------

  const SITE_LOADS = [
    { run: fetch_follows, name: "follows", apply: (v) => ({ follows: v }) },
    { run: fetch_feed, name: "feed", apply: (v) => ({ feed: Array.isArray(v) ? v : [] }) },
    { run: () => fetch_store("new"), name: "store: new releases", apply: (v) => ({ store_new: Array.isArray(v) ? v : [] }) },
    {
      run: () => fetch_store("bestsellers"),
      name: "store: bestsellers",
      apply: (v) => ({ store_bestsellers: Array.isArray(v) ? v : [] }),
    },
    {
      run: fetch_purchases,
      name: "store purchases",
      apply: (v) => ({ purchases: Array.isArray(v) ? v : [], purchases_problem: null }),
      failed: (message) => ({ purchases_problem: message }),
    },
  ];

  function load_site_lists() {
    const round = ++mem.site_round;
    const epoch = mem.epoch;
    const current = () => round === mem.site_round && epoch === mem.epoch && signed_in();
    for (const load of SITE_LOADS) {
      load.run().then(
        (value) => {
          if (current()) c.update(load.apply(value));
        },
        (error) => {
          if (!current()) return;
          if (ops.check_unauthorized(error)) return;
          c.log("warn", `${load.name} could not be loaded: ${text_of(error)}`);
          if (load.failed) c.update(load.failed(text_of(error)));
        },
      );
    }
  }

  c.watch(
    (s) => s.refresh_count,
    () => {
      if (signed_in()) load_site_lists();
    },
  );

  // Polls and the tick ---------------------------------------------------

  async function poll_stamp() {
    if (!signed_in() || mem.stamp_polling) return;
    if (c.derived().community_folder === null) return;
    const hidden = await env.page_hidden();
    const now = c.derived();
    const gate = stamp_poll_gate({ hidden, busy_or_moving: now.busy_or_moving, scan_state: c.state.scan_state });
    if (gate === "skip") return;
    if (gate === "reset") {
      mem.stamp = { baseline: null, changed: false };
      return;
    }
    mem.stamp_polling = true;
    const seq = mem.sync_seq;
    let stamp;
    try {
      stamp = await folders_stamp(now.community_folder, now.storage_folder);
    } finally {
      mem.stamp_polling = false;
    }
    // A sync that started meanwhile cleared the baseline; this reading belongs before it.
    if (seq !== mem.sync_seq || !signed_in()) return;
    const step = stamp_poll_step(mem.stamp, stamp);
    mem.stamp = step.memory;
    if (step.reread) ops.request_quiet_sync();
  }

  function poll_running() {
    if (!signed_in()) return;
    const epoch = mem.epoch;
    running_sims().then(
      (list) => {
        if (epoch !== mem.epoch || !Array.isArray(list)) return;
        if (list.join(",") !== c.state.running_sims.join(",")) c.update({ running_sims: list });
      },
      () => {},
    );
  }

  function tick() {
    if (!signed_in()) return;
    if (!c.derived().busy_or_moving) ops.request_quiet_sync();
    ops.reload_user().catch(() => {}); // offline: the next tick asks again, and a sync reports an ended session
  }

  // Install links --------------------------------------------------------

  c.watch(
    (s) => [s.pending_link ? JSON.stringify(s.pending_link) : "", s.session !== null, s.scan_state, c.derived().busy_or_moving].join("\u0000"),
    () => process_pending_link(),
  );

  function process_pending_link() {
    const link = c.state.pending_link;
    if (!link) return;
    const step = install_link_step({ signed_in: signed_in(), scan_state: c.state.scan_state });
    if (step === "notice") {
      c.update({ sign_in_notice: INSTALL_LINK_SIGN_IN });
    } else if (step === "drop") {
      c.update({ pending_link: null });
      ops.show_banner(INSTALL_LINK_NO_FOLDER);
    } else if (step === "handle") {
      c.update({ pending_link: null });
      ops.handle_install_link(link);
    }
  }

  ops.handle_install_link = async (link) => {
    if (!signed_in()) return;
    const epoch = mem.epoch;
    c.log("info", `install link: add-on ${link.addon}, file ${link.item}`);
    const installed = c.state.rows.find(
      (r) => r.folders.length > 0 && r.fileId === link.addon && r.itemId === link.item,
    );
    if (installed) {
      if (installed.status === "outdated" || installed.status === "failed") ops.open_confirm([installed]);
      else if (installed.status === "current") ops.show_toast(`${installed.title} is already installed and up to date.`);
      else ops.show_toast(`${installed.title} is being installed already.`);
      return;
    }
    let entry = c.state.library.find((e) => e.fileId === link.addon);
    const in_library = !!entry;
    if (!entry) {
      try {
        entry = await fetch_install_info(link.addon);
      } catch (error) {
        if (epoch !== mem.epoch) return;
        if (!ops.check_unauthorized(error)) {
          ops.show_banner(`The add-on from the website could not be opened. ${text_of(error)}`);
        }
        return;
      }
      if (epoch !== mem.epoch || !signed_in()) return;
    }
    const item = entry_items(entry).find((i) => i.itemId === link.item);
    if (!item) {
      ops.show_banner(`${entry.title} has no file with the number ${link.item}.`);
      return;
    }
    const { kind, reason } = installability(entry, item);
    if (kind === "no" || kind === "extra") {
      const detail = reason ? `: ${reason}` : "";
      const by_hand = entry.isPayware === true ? "" : " Download it on Skyloft and install it by hand.";
      ops.show_banner(`${entry.title} cannot be installed by the Manager${detail}.${by_hand}`);
      return;
    }
    const known = (entry.simulator ?? []).filter((id) => SIMULATORS.some((s) => s.id === id));
    const d = c.derived();
    if (known.length > 0 && !known.includes(d.active_sim)) {
      const target = known.find(
        (id) => community_folder_of(id, c.state.community_paths, c.state.detected) !== null,
      );
      if (target === undefined) {
        ops.show_banner(`${entry.title} is for ${joined_names(known.map(sim_short_name))}, which was not found on this PC.`);
        return;
      }
      // Switching the simulator drops the queued and running rows of the
      // current one: while work runs the link waits for it to end.
      if (d.busy_or_moving) {
        c.update({ pending_link: link });
        return;
      }
      ops.set_active_sim(target);
      env.set_timeout(() => {
        if (epoch === mem.epoch) c.update({ pending_link: link });
      }, SIM_SWITCH_DELAY_MS);
      return;
    }
    if (!in_library) c.update((s) => ({ library: [...s.library, entry] }));
    ops.open_confirm([candidate_row(entry, item)]);
    const user = c.state.session;
    if (link.user !== null && link.user !== undefined && user && link.user !== user.userId) {
      ops.show_toast(`The website is signed in with another account. This download counts for ${user.username}.`);
    }
  };

  // Dialog state ---------------------------------------------------------

  ops.open_confirm = (rows) => c.update({ confirm_rows: rows });
  ops.close_confirm = () => c.update({ confirm_rows: null });
  ops.open_which_file = (row, ambiguous) => c.update({ which_file: { row, ambiguous } });
  ops.close_which_file = () => c.update({ which_file: null });
  ops.open_uninstall = (target) => c.update({ uninstall_target: target });
  ops.close_uninstall = () => c.update({ uninstall_target: null });
  ops.close_quit_dialog = () => c.update({ quit_open: false });
  ops.quit_anyway = () => {
    c.update({ quit_open: false });
    quit_app().catch((error) => c.log("error", "the program could not quit: " + text_of(error)));
  };

  // Preferences ----------------------------------------------------------

  ops.set_preferences = (preferences) => {
    write_preferences(preferences);
    c.update({ preferences: { ...preferences } });
  };
  ops.set_autostart = async (on) => {
    await enable_autostart(on);
    c.update({ autostart: on });
  };

  // Start ----------------------------------------------------------------

  /** Keeps a subscription's end for c.stop(). */
  const keep = (subscribed) =>
    subscribed.then(
      (end) => c.on_stop(end),
      () => {},
    );

  c.on_start(() => {
    keep(
      on_deep_links((url) => {
        const link = parse_install_link(url);
        if (link) c.update({ pending_link: link });
      }),
    );
    keep(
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
      on_check_updates(() => {
        if (!c.derived().busy_or_moving) ops.request_sync();
      }),
    );
    autostart_enabled().then((on) => c.update({ autostart: on }));
    tray_shown().then((shown) => c.update({ tray: shown }));
    keep(on_tray_changed((shown) => c.update({ tray: shown })));
    c.every(STAMP_POLL_MS, () => {
      poll_stamp().catch(() => {}); // the next poll compares again; a sync reports what is wrong
    });
    c.every(RUNNING_POLL_MS, poll_running);
    c.every(TICK_MS, tick);
    c.on_stop(() => {
      if (mem.toast_timer !== null) env.clear_timeout(mem.toast_timer);
    });
    if (signed_in()) {
      begin_session();
      check_stored_user();
    }
  });
}
