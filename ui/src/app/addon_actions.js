// @ts-check
// The smaller actions on installed add-ons: skipping an update and offering
// it again, opening a row's folder (or any folder, or the log's), and the
// answer to "which file is this folder".
import { skip_update, choose_file, open_folder, open_log, text_of } from "../ipc.js";
import { set_setting } from "../settings.js";
import { join_path, parent_folder } from "../paths.js";
import { action_place, banner, patch_rows, report_site_failure } from "./action_guards.js";

/** @typedef {import("./controller.js").Controller} Controller */

/**
 * The folder a row's first folder is in on disk; null when unknown.
 * A switched-off add-on lies in the hidden work folder beside the Community folder.
 */
export function row_folder_path(row, community, storage) {
  const first = row?.folders?.[0];
  if (!first || !community) return null;
  if (row.location === "external") return row.target ?? null;
  if (row.location === "library" && storage) return join_path(storage, first);
  if (row.location === "parked") return join_path(parent_folder(community), ".skyl-manager", "disabled", first);
  return join_path(community, first);
}

/** Operations `skip_row_update`, `offer_again`, `answer_which_file`, and those that open folders. @param {Controller} c */
export function attach_addon_actions(c) {
  c.ops.skip_row_update = (row) => skip_row_update(c, row);
  c.ops.offer_again = (row) => {
    const marks = { ...(c.state.skipped ?? {}) };
    delete marks[row.id];
    store_skipped(c, marks);
    patch_rows(c, new Set([row.id]), (r) => ({ ...r, status: "outdated", skipped: null }));
  };
  c.ops.answer_which_file = (ref) => answer_which_file(c, ref);
  c.ops.open_row_folder = async (row) => {
    const d = c.derived();
    const path = row_folder_path(row, d.community_folder, d.storage_folder);
    if (path) await open_or_banner(c, () => open_folder(path));
  };
  c.ops.open_path = (path) => open_or_banner(c, () => open_folder(path));
  c.ops.open_log_folder = () => open_or_banner(c, open_log);
}

/** Opens a folder in the file manager; its failure goes to the banner. @param {Controller} c */
async function open_or_banner(c, open) {
  try {
    await open();
  } catch (error) {
    banner(c, text_of(error));
  }
}

/** @param {Controller} c */
function store_skipped(c, marks) {
  set_setting("skipped", marks, { deliberate: true });
  c.update({ skipped: marks });
}

/** The site is told; every outdated installed row of the file is then current at its skipped version. @param {Controller} c */
async function skip_row_update(c, row) {
  if (row.fileId === null || row.fileId === undefined) return;
  const asked = action_place(c);
  const session = c.mem.actions_generation;
  try {
    await skip_update(row.fileId);
  } catch (e) {
    report_site_failure(c, session, e, (message) => `The update could not be skipped. ${message}`);
    return;
  }
  if (asked !== action_place(c)) return;
  const marks = { ...(c.state.skipped ?? {}) };
  const ids = new Set();
  for (const r of c.state.rows ?? []) {
    if (r.fileId !== row.fileId || r.status !== "outdated" || r.folders.length === 0 || r.installed === "") continue;
    marks[r.id] = { version: r.latest, hashes: r.siteHashes };
    ids.add(r.id);
  }
  store_skipped(c, marks);
  patch_rows(c, ids, (r) => ({ ...r, status: "current", skipped: r.latest }));
}

/** @param {Controller} c */
async function answer_which_file(c, ref) {
  const question = c.state.which_file;
  const d = c.derived();
  if (!question || !d.community_folder) return;
  c.update({ which_file: null });
  try {
    await choose_file(d.community_folder, d.storage_folder, question.ambiguous.folder, ref);
  } catch (error) {
    banner(c, text_of(error));
    return;
  }
  c.ops.request_sync();
  c.ops.set_view("updates");
}
