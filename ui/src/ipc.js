// The page's only way to the back end and to the desktop: one small function
// per command, the mapping of the site and install failures to
// `CommandError`, event subscriptions and the shell operations the page calls
// directly. Everything goes through the shell object of ./shell/api.js.

import { shell, DEEP_LINK_EVENT } from "./shell/api.js";

/** The failure of a site or install command, as the rest of the page sees it. */
export class CommandError extends Error {
  /**
   * @param {string} kind
   * @param {string} message
   * @param {string|null} [resetAt]
   */
  constructor(kind, message, resetAt = null) {
    super(message);
    this.name = "CommandError";
    this.kind = kind;
    this.resetAt = resetAt;
  }
}

/** The text of any rejection value: an Error's message, anything else as text. */
export function text_of(value) {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object" && typeof value.message === "string") {
    return value.message;
  }
  return String(value);
}

/**
 * Turns whatever a command rejected with into a `CommandError`. The back end's
 * error object is recognised by its "kind" key; its `retryAfter` is not kept.
 */
export function to_command_error(value) {
  if (value instanceof CommandError) return value;
  if (value !== null && typeof value === "object" && "kind" in value) {
    const message = value.message == null ? "Something went wrong." : String(value.message);
    const resetAt = typeof value.resetAt === "string" ? value.resetAt : null;
    return new CommandError(String(value.kind), message, resetAt);
  }
  return new CommandError("other", text_of(value));
}

/** The shell's command call, unchanged: rejects with what the back end sent. */
export async function invoke_plain(command, args) {
  return shell().invoke(command, args);
}

/** For the twelve site and install commands: rejects with a `CommandError`. */
export async function invoke_mapped(command, args) {
  try {
    return await shell().invoke(command, args);
  } catch (error) {
    throw to_command_error(error);
  }
}

// Words that are web or deep-link addresses with a query lose the query: a
// sign-in link carries the account's token there, and the log is meant to be
// sent along with problem reports.
const ADDRESS = /:\/\/|skyloft-manager:/i;

/** The text with the query of every address cut off after its "?". */
export function without_queries(text) {
  return String(text).replace(/\S+/g, (word) => {
    const q = word.indexOf("?");
    if (q < 0 || !ADDRESS.test(word.slice(0, q))) return word;
    return word.slice(0, q + 1) + "…";
  });
}

/**
 * The front end's logging: a line in the program's log, prefixed "ui: " by
 * the back end. Fire and forget; a failure is ignored.
 * @param {"error"|"warn"|"info"} level
 * @param {string} message
 */
export function log_ui(level, message) {
  // A log line that cannot be written has nowhere else to go.
  invoke_plain("log_message", { level, message: without_queries(message) }).catch(() => {});
}

// Commands ---------------------------------------------------------------

export const detect_sims = () => invoke_plain("detect_sims");
export const running_sims = () => invoke_plain("running_sims");

/** null when the storage folder is accepted, else the refusal's text; never rejects. */
export async function check_library(community, library) {
  try {
    await invoke_plain("check_library", { community, library });
    return null;
  } catch (error) {
    return text_of(error);
  }
}

export const apply_states = (community, library, changes) =>
  invoke_plain("apply_states", { community, library: library ?? null, changes });

// A move reports per-folder progress as "move-progress" events. The
// subscription is in place before the command starts and ends when it has
// answered, so no report is missed and none outlives its command.
async function with_move_progress(command, args, on_progress) {
  const unlisten = await shell().listen("move-progress", (payload) => {
    if (on_progress) on_progress(payload);
  });
  try {
    return await invoke_plain(command, args);
  } finally {
    unlisten();
  }
}

export const move_to_library = (community, library, folders, on_progress) =>
  with_move_progress("move_to_library", { community, library, folders }, on_progress);

export const move_to_community = (community, library, folders, on_progress) =>
  with_move_progress("move_to_community", { community, library, folders }, on_progress);

export async function quit_app() {
  await invoke_plain("quit_app");
}

async function rejecting_with_error(command, args) {
  try {
    await invoke_plain(command, args);
  } catch (error) {
    throw new Error(text_of(error));
  }
}

export const open_folder = (path) => rejecting_with_error("open_folder", { path });
export const open_log = () => rejecting_with_error("open_log");

/** The chosen folder, or null when the dialog was cancelled. */
export async function pick_folder(title) {
  return (await invoke_plain("pick_folder", { title })) ?? null;
}

/** The install id the back end uses for a row's job. */
export const row_install_id = (fileId, itemId) => `${fileId}:${itemId}`;
/** The install id the back end uses for a store purchase. */
export const store_install_id = (fileId) => `store:${fileId}`;

/** Installs one item of a site file. */
export function install_row_job(job) {
  return invoke_mapped("install_from_site", {
    job: {
      addonId: job.fileId,
      itemId: job.itemId,
      expectedBytes: job.expectedBytes ?? null,
      communityPath: job.communityPath,
      libraryPath: job.libraryPath ?? null,
      replaceFolders: job.replaceFolders,
      folderHint: job.folderHint ?? null,
      enabled: job.enabled,
      expectedVersion: job.version ? job.version : null,
      siteHashes: job.siteHashes,
    },
  });
}

/** Installs a store purchase (always its whole download, item 0). */
export function install_store_job(job) {
  return invoke_mapped("install_from_site", {
    job: {
      store: true,
      addonId: job.fileId,
      itemId: 0,
      expectedBytes: null,
      communityPath: job.communityPath,
      libraryPath: job.libraryPath ?? null,
      replaceFolders: job.replaceFolders,
      folderHint: job.folderHint ?? null,
      enabled: job.enabled,
      expectedVersion: job.version,
      siteHashes: job.siteHashes,
    },
  });
}

export async function cancel_row_install(fileId, itemId) {
  await invoke_plain("cancel_install", { id: row_install_id(fileId, itemId) });
}

export async function cancel_store_install(fileId) {
  await invoke_plain("cancel_install", { id: store_install_id(fileId) });
}

export const sign_in = (token) => invoke_mapped("sign_in", { token });
export const current_user = () => invoke_mapped("current_user");
export async function sign_out() {
  await invoke_plain("sign_out");
}

export const sync_addons = (community, library) =>
  invoke_mapped("sync_addons", { community, library: library ?? null });

/** Tells the back end which site file an ambiguous folder belongs to. */
export async function choose_file(community, library, folder, ref) {
  await invoke_plain("choose_file", {
    community,
    library: library ?? null,
    folder,
    fileId: ref.fileId,
    itemId: ref.itemId,
  });
}

/** The add-on's changelog, newest first. */
export async function fetch_addon(id) {
  const details = await invoke_mapped("fetch_addon", { id });
  return details?.changelog ?? [];
}

export const fetch_install_info = (id) => invoke_mapped("fetch_install_info", { id });

/** The folders' change stamp, or null when it could not be read; never rejects. */
export async function folders_stamp(community, library) {
  try {
    return await invoke_plain("folders_stamp", { community, library: library ?? null });
  } catch {
    return null;
  }
}

export const fetch_follows = () => invoke_mapped("fetch_follows");
export const fetch_feed = () => invoke_mapped("fetch_feed");
/** @param {"new"|"bestsellers"} list */
export const fetch_store = (list) => invoke_mapped("fetch_store", { list });
export const fetch_purchases = () => invoke_mapped("fetch_purchases");

export const uninstall_addons = (community, library, folders) =>
  invoke_plain("uninstall_addons", { community, library: library ?? null, folders });

export async function remove_download(fileId) {
  await invoke_mapped("remove_download", { fileId });
}

export async function skip_update(fileId) {
  await invoke_mapped("skip_update", { fileId });
}

/** The stored settings text, or null when nothing is stored. */
export async function load_state() {
  return (await invoke_plain("load_state")) ?? null;
}

export async function save_state(json) {
  await invoke_plain("save_state", { json });
}

// Events -------------------------------------------------------------------

export const on_install_progress = (handler) => shell().listen("install-progress", handler);

export const on_check_updates = (handler) => shell().listen("check-updates", () => handler());

/**
 * Handles the window's close request and the tray's "quit-requested".
 * mode () answers "quit" (the window closes), "hide" (the window hides) or
 * anything else (ask () runs, the quit dialog). Resolves with the function that
 * ends both subscriptions.
 */
export async function watch_close_requests(mode, ask) {
  const s = shell();
  const decide = () => {
    const m = mode();
    // A window that cannot close or hide stays as it is; the user can ask again.
    if (m === "quit") s.window.close().catch(() => {});
    else if (m === "hide") s.window.hide().catch(() => {});
    else ask();
  };
  const end_close = await s.window.onCloseRequested(decide);
  let end_quit;
  try {
    end_quit = await s.listen("quit-requested", () => ask());
  } catch (error) {
    end_close();
    throw error;
  }
  page_close_handlers.add(decide);
  return () => {
    page_close_handlers.delete(decide);
    end_close();
    end_quit();
  };
}

// The page's own close requests (the title bar's close button) take the same
// decision as those of the window manager: `window.close` ends the program at
// once, which would drop running installs without the quit dialog.
/** @type {Set<() => void>} */
const page_close_handlers = new Set();

/** A close request from the page: decided like the user's, or a plain close when nobody decides. */
export async function request_close() {
  if (page_close_handlers.size === 0) {
    await shell().window.close();
    return;
  }
  for (const decide of [...page_close_handlers]) decide();
}

/** Whether the page runs inside the application shell. */
export const in_shell = () => !!globalThis.skyloft;

export const minimize_window = async () => shell().window.minimize();
export const toggle_maximize_window = async () => shell().window.toggleMaximize();
/** Starts a move of the frameless window; call it on a mouse press. */
export const start_window_drag = async () => shell().window.startDragging();

/**
 * Hands over the deep links of this start, in order, then every link a later
 * start hands over. Resolves with the function that ends the subscription.
 */
export async function on_deep_links(handler) {
  const s = shell();
  let current = null;
  try {
    current = await s.deepLink.getCurrent();
  } catch {
    current = null;
  }
  for (const url of Array.isArray(current) ? current : []) {
    if (typeof url === "string") handler(url);
  }
  return s.listen(DEEP_LINK_EVENT, (payload) => {
    for (const url of Array.isArray(payload) ? payload : [payload]) {
      if (typeof url === "string") handler(url);
    }
  });
}

// Shell operations ------------------------------------------------------------

/** A desktop notification; asks for the permission first. Never fails. */
export async function notify(title, body) {
  try {
    const n = shell().notifications;
    let granted = await n.isPermissionGranted();
    if (!granted) granted = (await n.requestPermission()) === "granted";
    if (granted) await n.notify(title, body);
  } catch {
    // A notification is a courtesy; nothing depends on it.
  }
}

/** Whether the start-at-login entry exists; false when that cannot be asked. */
export async function autostart_enabled() {
  try {
    return (await shell().autostart.isEnabled()) === true;
  } catch {
    return false;
  }
}

/** Creates (on) or removes the start-at-login entry; a failure rejects. */
export async function enable_autostart(on) {
  const a = shell().autostart;
  if (on) await a.enable();
  else await a.disable();
}

/**
 * Whether a notification area shows the app's icon, so that the window may
 * hide into it; true when the shell cannot say.
 */
export async function tray_shown() {
  try {
    return (await shell().app.hasTray()) !== false;
  } catch {
    return true;
  }
}

/** Calls handler(shown) whenever a notification area starts or stops showing the icon. */
export const on_tray_changed = async (handler) => shell().listen("tray-changed", (shown) => handler(shown !== false));

export const hide_window = async () => shell().window.hide();
export const open_url = async (url) => shell().opener.openUrl(url);
export const app_version = async () => shell().app.getVersion();
export const site_origin = async () => shell().app.getSiteOrigin();

/** Whether the window is visible; true when that cannot be asked. */
export async function window_visible() {
  try {
    return (await shell().window.isVisible()) !== false;
  } catch {
    return true;
  }
}

const SHOW_AFTER_UPDATE = "skyl.showAfterUpdate";

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * Asks for a newer version of the application. null when there is none; else
 * {version, notes, download (on_percent), install}.
 */
export async function check_for_app_update() {
  const s = shell();
  const update = await s.updater.check();
  if (!update) return null;
  const notes = typeof update.notes === "string" && update.notes.trim() ? update.notes.trim() : null;
  return {
    version: update.version,
    notes,
    async download(on_percent) {
      let total = 0;
      let received = 0;
      await update.download((e) => {
        if (e.event === "Started") {
          total = e.data?.contentLength ?? 0;
        } else if (e.event === "Progress") {
          received += e.data?.chunkLength ?? 0;
          if (total > 0) on_percent(Math.min(100, (received / total) * 100));
        } else if (e.event === "Finished") {
          on_percent(100);
        }
      });
    },
    async install() {
      let marked = false;
      if (await window_visible()) {
        try {
          storage()?.setItem(SHOW_AFTER_UPDATE, "1");
          marked = true;
        } catch {
          // Without the mark the window just stays hidden after the restart.
        }
        await new Promise((resolve) => setTimeout(resolve, 400));
      }
      try {
        await update.install();
        await s.updater.relaunch();
      } catch (error) {
        // No restart follows: a mark left behind would pop the window up at
        // a later start at login.
        if (marked) {
          try {
            storage()?.removeItem(SHOW_AFTER_UPDATE);
          } catch {
            // Nothing more to undo.
          }
        }
        throw error;
      }
    },
  };
}

/** At start: shows the window again after an update started while it was visible. */
export async function show_after_update() {
  try {
    const ls = storage();
    if (!ls || ls.getItem(SHOW_AFTER_UPDATE) === null) return;
    ls.removeItem(SHOW_AFTER_UPDATE);
    await shell().window.show();
  } catch {
    // Failures leave the window as it is.
  }
}
