// @ts-check
// Moving all add-ons of the simulator to its storage folder and back, with
// the move's progress in the status line and its per-folder results.
import { move_to_library, move_to_community, text_of } from "../ipc.js";
import { same_folder_name } from "../rules.js";
import { banner, refused } from "./action_guards.js";

/** @typedef {import("./controller.js").Controller} Controller */

/** "Moving {n} add-on(s)" and the same with " back". */
export function move_start_text(n, back) {
  return `Moving ${n} ${n === 1 ? "add-on" : "add-ons"}${back ? " back" : ""}`;
}

/** The move status for one "move-progress" report. */
export function move_progress_text(progress, rows, back) {
  const owner = rows.find((r) => r.folders.some((f) => same_folder_name(f, progress.folder)));
  const title = owner ? owner.title : progress.folder;
  const percent = progress.totalBytes === 0 ? 100 : Math.round((progress.doneBytes / progress.totalBytes) * 100);
  return `Moving ${back ? "back " : ""}${progress.index} of ${progress.count}: ${title} (${percent}%)`;
}

/**
 * The banner after a move (null clears it) and whether anything failed.
 * `results` is the per-folder list, or a text when the command failed as a whole.
 */
export function move_outcome(results, back) {
  const errors =
    typeof results === "string"
      ? [{ error: results }]
      : (results ?? []).filter((r) => r && r.error !== null && r.error !== undefined);
  if (errors.length === 0) return { banner: null, failed: false };
  if (typeof results === "string") return { banner: results, failed: true };
  const first = errors[0].error;
  const banner = back
    ? `${errors.length} could not be moved back, so the storage folder stays in use. First problem: ${first}`
    : `${errors.length} could not be moved. First problem: ${first}`;
  return { banner, failed: true };
}

/**
 * The rows after a move from its per-folder results: a row all of whose folders moved is
 * where the move put it (stored, or back in the Community folder, switched off ones in the
 * hidden folder), so the lists and counts are right before the re-read. A failure of the
 * whole command (a text) changes nothing.
 */
export function rows_after_move(rows, results, back) {
  if (!Array.isArray(results)) return rows;
  const moved = new Set(
    results.filter((r) => r && (r.error === null || r.error === undefined)).map((r) => r.folder),
  );
  return rows.map((row) => {
    if (row.folders.length === 0 || !row.folders.every((f) => moved.has(f))) return row;
    const location = back ? (row.enabled ? "community" : "parked") : "library";
    return row.location === location ? row : { ...row, location };
  });
}

/** Operations `move_rows_to_storage` and `move_rows_to_community`. @param {Controller} c */
export function attach_moves(c) {
  c.ops.move_rows_to_storage = () => move(c, false);
  c.ops.move_rows_to_community = () => move(c, true);
}

/** @param {Controller} c @param {boolean} back */
async function move(c, back) {
  const d = c.derived();
  const rows = back ? d.stored_rows : d.movable_rows;
  if (!d.community_folder || !d.storage_folder || rows.length === 0 || c.state.switching) return;
  // Installs and moves work on the same folders; neither starts while the
  // other runs or waits.
  if (refused(c)) return;
  const sim = d.active_sim;
  c.update({ move_status: move_start_text(rows.length, back) });
  const results = await move_results(c, d, rows, back);
  const outcome = move_outcome(results, back);
  banner(c, outcome.banner);
  // The moved rows change with the end of the move, so the move line does not show the
  // add-ons as still on the Community folder's drive until the re-read.
  const same_place = sim === c.derived().active_sim;
  c.update((s) => ({ move_status: null, rows: same_place ? rows_after_move(s.rows ?? [], results, back) : s.rows }));
  if (back && !outcome.failed) c.ops.set_storage_path(sim, null);
  c.ops.request_sync();
}

/**
 * Runs the move between the folders of `d`: its per-folder results, or the text of its failure as a whole.
 * @param {Controller} c
 * @param {ReturnType<Controller["derived"]>} d
 */
async function move_results(c, d, rows, back) {
  const folders = rows.flatMap((r) => r.folders);
  const on_progress = (p) => {
    if (c.state.move_status !== null) c.update({ move_status: move_progress_text(p, rows, back) });
  };
  try {
    return back
      ? await move_to_community(d.community_folder, d.storage_folder, folders, on_progress)
      : await move_to_library(d.community_folder, d.storage_folder, folders, on_progress);
  } catch (error) {
    return text_of(error);
  }
}
