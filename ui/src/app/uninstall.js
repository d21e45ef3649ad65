// @ts-check
// Uninstalling: a row's folders removed from the disk, and the add-on removed
// from the user's Skyloft downloads when asked (or on its own from the Library).
import { uninstall_addons, remove_download, text_of } from "../ipc.js";
import { action_place, banner, refused, report_site_failure } from "./action_guards.js";

/** @typedef {import("./controller.js").Controller} Controller */

/** Operations `uninstall`, `uninstall_row`, `remove_from_downloads`. @param {Controller} c */
export function attach_uninstall(c) {
  c.ops.remove_from_downloads = (fileId, title, after_uninstall) =>
    remove_from_downloads(c, fileId, title, after_uninstall);
  c.ops.uninstall_row = (row, also_remove) => uninstall_row(c, row, also_remove);
  /** The uninstall dialog's decision: a row is uninstalled, a library entry removed from the downloads. */
  c.ops.uninstall = (target, also_remove) => {
    if (Array.isArray(target?.folders)) return c.ops.uninstall_row(target, !!also_remove);
    return c.ops.remove_from_downloads(target.fileId, target.title, false);
  };
}

/** @param {Controller} c */
async function remove_from_downloads(c, fileId, title, after_uninstall) {
  const session = c.mem.actions_generation;
  try {
    await remove_download(fileId);
  } catch (e) {
    report_site_failure(c, session, e, (message) =>
      after_uninstall
        ? `${title} was removed from this PC, but not from your Skyloft downloads. ${message}`
        : `${title} could not be removed from your Skyloft downloads. ${message}`,
    );
    return;
  }
  if (session === c.mem.actions_generation) {
    c.update((s) => ({ library: (s.library ?? []).filter((e) => e.fileId !== fileId) }));
  }
}

/** The first problem of removing the folders, or null when all went. */
async function removal_problem(community, storage, folders) {
  try {
    const results = await uninstall_addons(community, storage, folders);
    const bad = (results ?? []).find((r) => r && r.error !== null && r.error !== undefined);
    return bad ? bad.error : null;
  } catch (error) {
    return text_of(error);
  }
}

/** @param {Controller} c */
async function uninstall_row(c, row, also_remove) {
  const d = c.derived();
  if (!d.community_folder) return;
  if (refused(c)) return;
  const asked = action_place(c);
  const session = c.mem.actions_generation;
  const problem = await removal_problem(d.community_folder, d.storage_folder, row.folders);
  if (problem !== null) {
    banner(c, `${row.title} could not be removed completely. ${problem}`);
    if (asked === action_place(c)) c.ops.request_sync();
    return;
  }
  if (asked === action_place(c)) c.update((s) => ({ rows: (s.rows ?? []).filter((r) => r.id !== row.id) }));
  // The removal from the site downloads is for the account that asked for it.
  if (also_remove && row.fileId !== null && row.fileId !== undefined && session === c.mem.actions_generation) {
    await c.ops.remove_from_downloads(row.fileId, row.title, true);
  }
}
