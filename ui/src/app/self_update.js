// @ts-check
// The application's own updates: a check at start and on a timer, the download
// of a newer version as soon as one is found, and its install, either by itself
// while the window is hidden and nothing runs, or on the user's "Restart and
// update". The decisions are a pure reducer (`self_update_step`); the attach
// function runs the effects it asks for against the shell.
import {
  app_version,
  check_for_app_update,
  on_check_updates,
  show_after_update,
  text_of,
  window_visible,
} from "../ipc.js";

/** How often the timer looks; it checks on every look while an update is pending. */
export const TICK_MS = 600000;
/** Without a pending update the timer checks once in this time. */
export const CHECK_EVERY_MS = 21600000;

/** @typedef {import("./controller.js").Controller} Controller */

/**
 * What Settings and the update notice show:
 * {stage: "idle"|"checking"|"current"|"downloading"|"ready"|"installing"|"failed",
 *  version?, percent?, notes?, message?}.
 * @typedef {{stage: string, version?: string, percent?: number, notes?: string|null, message?: string}} AppUpdateState
 */

/**
 * The self-update's model: the shown state, the downloaded update waiting to
 * be installed ({version, notes} or null), the lock held by a running check,
 * download or install, and whether the running check was asked for.
 * @typedef {{state: AppUpdateState, pending: {version: string, notes: string|null}|null, lock: boolean, asked: boolean}} UpdateModel
 */

/** @returns {UpdateModel} */
export function initial_update_model() {
  return { state: { stage: "idle" }, pending: null, lock: false, asked: false };
}

/** @typedef {{model: UpdateModel, effect: string|null}} UpdateStep */

/** @param {UpdateModel} m @returns {UpdateStep} */
const unchanged = (m) => ({ model: m, effect: null });

/** A check, asked for by the user or not. @param {UpdateModel} m @returns {UpdateStep} */
function on_check(m, event) {
  if (m.lock) return unchanged(m);
  if (m.pending) return event.asked ? unchanged(m) : { model: m, effect: "install_if_hidden" };
  const state = event.asked ? { stage: "checking" } : m.state;
  return { model: { ...m, lock: true, asked: !!event.asked, state }, effect: "check" };
}

/** The check's answer: an update (downloaded at once) or none. @param {UpdateModel} m @returns {UpdateStep} */
function on_found(m, event) {
  if (!m.lock) return unchanged(m);
  if (!event.update) {
    return { model: { ...m, lock: false, state: { stage: m.asked ? "current" : "idle" } }, effect: null };
  }
  const state = { stage: "downloading", version: event.update.version, percent: 0 };
  return { model: { ...m, state }, effect: "download" };
}

/** @param {UpdateModel} m @returns {UpdateStep} */
function on_progress(m, event) {
  if (m.state.stage !== "downloading") return unchanged(m);
  return { model: { ...m, state: { ...m.state, percent: event.percent } }, effect: null };
}

/** @param {UpdateModel} m @returns {UpdateStep} */
function on_downloaded(m, event) {
  if (!m.lock) return unchanged(m);
  const pending = { version: event.update.version, notes: event.update.notes ?? null };
  const state = { stage: "ready", version: pending.version, notes: pending.notes };
  return { model: { ...m, lock: false, pending, state }, effect: "install_if_hidden" };
}

/** A check or download that failed: said only when the check was asked for. @param {UpdateModel} m @returns {UpdateStep} */
function on_check_failed(m, event) {
  if (!m.lock) return unchanged(m);
  const state = m.asked
    ? { stage: "failed", message: `Could not check for a new version. ${event.message}` }
    : { stage: "idle" };
  return { model: { ...m, lock: false, state }, effect: null };
}

/** @param {UpdateModel} m @returns {UpdateStep} */
function on_install(m, event) {
  if (!m.pending || m.lock || event.busy_or_moving) return unchanged(m);
  const state = { stage: "installing", version: m.pending.version };
  return { model: { ...m, lock: true, state }, effect: "install" };
}

/** @param {UpdateModel} m @returns {UpdateStep} */
function on_install_failed(m, event) {
  if (!m.lock || !m.pending) return unchanged(m);
  const message = `Version ${m.pending.version} could not be installed. ${event.message}`;
  return { model: { ...m, lock: false, pending: null, state: { stage: "failed", message } }, effect: null };
}

/** One handler per event type. @type {Readonly<Record<string, (m: UpdateModel, event: any) => UpdateStep>>} */
const UPDATE_HANDLERS = Object.freeze({
  check: on_check,
  found: on_found,
  progress: on_progress,
  downloaded: on_downloaded,
  check_failed: on_check_failed,
  install: on_install,
  install_failed: on_install_failed,
});

/**
 * One step of the self-update. Returns the next model and the effect to run
 * next (null for none): "check" (ask the shell), "download", "install" (the
 * pending update), "install_if_hidden" (install when the window is hidden).
 * An unknown event changes nothing.
 * @param {UpdateModel} m
 * @param {{type: string, [key: string]: any}} event
 * @returns {UpdateStep}
 */
export function self_update_step(m, event) {
  const handler = Object.hasOwn(UPDATE_HANDLERS, event.type) ? UPDATE_HANDLERS[event.type] : undefined;
  return handler ? handler(m, event) : unchanged(m);
}

/** Whether the timer's look at `now` checks: always while an update is pending, else every 6 hours. */
export function timer_checks(now, last_check, pending) {
  return pending || now - last_check >= CHECK_EVERY_MS;
}

/**
 * The line under the version in Settings.
 * @param {AppUpdateState} state
 * @param {boolean} busy installs are queued or running
 */
export function update_status_text(state, busy) {
  switch (state?.stage) {
    case "checking":
      return "Checking for a new version…";
    case "current":
      return "This is the newest version.";
    case "downloading":
      return `Loading version ${state.version}: ${Math.round(state.percent ?? 0)}%`;
    case "ready": {
      let text = `Version ${state.version} is ready.`;
      if (state.notes) text += ` ${state.notes}`;
      if (busy) text += " It can be installed when the running installs are done.";
      return text;
    }
    case "installing":
      return `Installing version ${state.version}. The app restarts on its own.`;
    case "failed":
      return state.message ?? "";
    default:
      return "The app looks for a new version at every start and installs it with your OK. Started at login, without a window, it updates on its own.";
  }
}

/**
 * Why "Restart and update" cannot run now, or null. The install refuses while
 * installs run and while add-ons are moved, so the button says so instead of
 * doing nothing.
 */
export function restart_blocked_reason({ busy, moving }) {
  if (busy) return "Wait until the running installs are done.";
  if (moving) return "Wait until the add-ons are moved.";
  return null;
}

/**
 * The shell operations the self-update uses (tests give fakes).
 * @typedef {Object} UpdateShell
 * @property {typeof check_for_app_update} check      looks for a newer version
 * @property {typeof window_visible} visible          whether the window is shown
 * @property {typeof app_version} version             the running version
 * @property {typeof show_after_update} show_after    shows the window again after an update
 * @property {typeof on_check_updates} on_tray_check  listens to the tray's "check-updates"
 */

/** @param {Partial<UpdateShell>} given @returns {UpdateShell} */
function update_shell(given) {
  return {
    check: given.check ?? check_for_app_update,
    visible: given.visible ?? window_visible,
    version: given.version ?? app_version,
    show_after: given.show_after ?? show_after_update,
    on_tray_check: given.on_tray_check ?? on_check_updates,
  };
}

/**
 * Adds the self-update to the controller: state `app_update` and
 * `app_version`, operations `check_app_update()` (asked for by the user) and
 * `install_app_update()`; at start the window is shown again after an update,
 * the version is read, a silent check runs, and the timer and the tray's
 * "check-updates" start further silent checks (both ended by `c.stop()`).
 * @param {Controller} c the controller object
 * @param {Partial<UpdateShell>} [shell] the shell operations (tests give fakes)
 */
export function attach_self_update(c, shell = {}) {
  const model = initial_update_model();
  c.mem.self_update = { model, found: null, last_check: 0, shell: update_shell(shell) };
  c.update({ app_update: model.state, app_version: "" });
  c.ops.check_app_update = () => dispatch(c, { type: "check", asked: true });
  c.ops.install_app_update = () => install(c);
  c.on_start(() => start_self_update(c));
}

/** Runs one step of the model, shows its state and runs its effect. @param {Controller} c */
function dispatch(c, event) {
  const mem = c.mem.self_update;
  const step = self_update_step(mem.model, event);
  mem.model = step.model;
  c.update({ app_update: step.model.state });
  if (step.effect) UPDATE_EFFECTS[step.effect](c);
}

/** The user's (or the hidden window's) install. @param {Controller} c */
function install(c) {
  dispatch(c, { type: "install", busy_or_moving: c.derived().busy_or_moving });
}

/** The effect "check": asks the shell and keeps the update object it finds. @param {Controller} c */
function run_check(c) {
  const mem = c.mem.self_update;
  Promise.resolve()
    .then(() => mem.shell.check())
    .then(
      (found) => {
        mem.found = found;
        dispatch(c, { type: "found", update: found ? { version: found.version, notes: found.notes } : null });
      },
      (error) => dispatch(c, { type: "check_failed", message: text_of(error) }),
    );
}

/** The effect "download": loads the found update, reporting its progress. @param {Controller} c */
function run_download(c) {
  const found = c.mem.self_update.found;
  Promise.resolve()
    .then(() => found.download((percent) => dispatch(c, { type: "progress", percent })))
    .then(
      () => dispatch(c, { type: "downloaded", update: { version: found.version, notes: found.notes } }),
      (error) => dispatch(c, { type: "check_failed", message: text_of(error) }),
    );
}

/** The effect "install_if_hidden": installs only while the window is not shown. @param {Controller} c */
function run_install_if_hidden(c) {
  Promise.resolve()
    .then(() => c.mem.self_update.shell.visible())
    .then(
      (visible) => {
        if (!visible) install(c);
      },
      () => {}, // a window that cannot say whether it shows waits for the next check
    );
}

/** The effect "install": the pending update installs; a failure drops it. @param {Controller} c */
function run_install(c) {
  const mem = c.mem.self_update;
  const pending = mem.found;
  Promise.resolve()
    .then(() => pending.install())
    .catch((error) => {
      mem.found = null;
      dispatch(c, { type: "install_failed", message: text_of(error) });
    });
}

/** What runs each effect of `self_update_step`. @type {Readonly<Record<string, (c: Controller) => void>>} */
const UPDATE_EFFECTS = Object.freeze({
  check: run_check,
  download: run_download,
  install_if_hidden: run_install_if_hidden,
  install: run_install,
});

/** At start: the notes of a finished update, the version, a silent check, the tray and the timer. @param {Controller} c */
function start_self_update(c) {
  const { shell } = c.mem.self_update;
  Promise.resolve()
    .then(() => shell.show_after())
    .catch(() => {}); // the notes of a finished update are a courtesy; the program runs without them
  Promise.resolve()
    .then(() => shell.version())
    .then(
      (version) => c.update({ app_version: typeof version === "string" ? version : "" }),
      () => {}, // without a version Settings shows none; updates work the same
    );
  dispatch(c, { type: "check", asked: false });
  listen_to_tray(c);
  start_timer(c);
}

/** The tray's "Check for updates now" looks for a new version of the app too. @param {Controller} c */
function listen_to_tray(c) {
  let live = true;
  let end_listening = () => {};
  Promise.resolve()
    .then(() => c.mem.self_update.shell.on_tray_check(() => dispatch(c, { type: "check", asked: false })))
    .then(
      (end) => {
        if (live) end_listening = end;
        else end();
      },
      () => {}, // without the tray's event the timer still checks
    );
  c.on_stop(() => {
    live = false;
    end_listening();
  });
}

/** The timer's silent checks (see timer_checks). @param {Controller} c */
function start_timer(c) {
  const mem = c.mem.self_update;
  mem.last_check = c.env.now();
  c.every(TICK_MS, () => {
    const now = c.env.now();
    if (!timer_checks(now, mem.last_check, mem.model.pending !== null)) return;
    mem.last_check = now;
    dispatch(c, { type: "check", asked: false });
  });
}
