// @ts-check
// The actions on installed add-ons and on the folders: switching add-ons on
// and off, skipping an update and offering it again, opening a row's folder,
// uninstalling and removing a site download, answering which file a folder
// is, choosing the Community and storage folders and moving all add-ons to the
// storage folder and back. Each action patches the rows or the settings at
// once, reports failures in the banner and asks for a full re-read where the
// disk may now differ from the rows.
import {
  apply_states,
  uninstall_addons,
  remove_download,
  skip_update,
  choose_file,
  open_folder,
  open_log,
  pick_folder,
  check_library,
  move_to_library,
  move_to_community,
  text_of,
  to_command_error,
} from "../ipc.js";
import { set_setting } from "../settings.js";
import { sim_long_name, ascii_lower } from "../rules.js";
import { community_folder_of } from "./derive.js";
import { join_path, parent_folder } from "../paths.js";
import { records_after_switch } from "./profiles.js";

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

/** A row's state after a successful switch. */
export function switched_row(row, on) {
  if (row.location === "external") return { ...row, enabled: on, linked: on };
  const location = row.location === "library" ? "library" : on ? "community" : "parked";
  return { ...row, enabled: on, location };
}

/**
 * The outcome of a switch from the per-folder results: the rows that failed
 * and the banner text (null clears the banner).
 * @returns {{failed_ids: Set<string>, banner: string|null}}
 */
export function switch_outcome(changes, results) {
  const errors = (results ?? []).filter((r) => r && r.error !== null && r.error !== undefined);
  const bad = new Set(errors.map((r) => ascii_lower(r.folder)));
  const failed_ids = new Set(
    changes.filter(({ row }) => row.folders.some((f) => bad.has(ascii_lower(f)))).map(({ row }) => row.id),
  );
  let banner = null;
  if (failed_ids.size === 1) banner = errors[0].error;
  else if (failed_ids.size > 1) {
    banner = `${failed_ids.size} add-ons could not be switched. First problem: ${errors[0].error}`;
  }
  return { failed_ids, banner };
}

/** "Moving {n} add-on(s)" and the same with " back". */
export function move_start_text(n, back) {
  return `Moving ${n} ${n === 1 ? "add-on" : "add-ons"}${back ? " back" : ""}`;
}

/** The move status for one "move-progress" report. */
export function move_progress_text(progress, rows, back) {
  const owner = rows.find((r) => r.folders.some((f) => ascii_lower(f) === ascii_lower(progress.folder)));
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
    results.filter((r) => r && (r.error === null || r.error === undefined)).map((r) => ascii_lower(r.folder)),
  );
  return rows.map((row) => {
    if (row.folders.length === 0 || !row.folders.every((f) => moved.has(ascii_lower(f)))) return row;
    const location = back ? (row.enabled ? "community" : "parked") : "library";
    return row.location === location ? row : { ...row, location };
  });
}

/**
 * Adds the actions to the controller: state `switching`; operations
 * `switch_rows`, `skip_row_update`, `offer_again`, `open_row_folder`,
 * `uninstall`, `uninstall_row`, `remove_from_downloads`,
 * `answer_which_file`, `set_community_path`, `set_storage_path`,
 * `choose_community_folder`, `choose_storage_folder`,
 * `move_rows_to_storage`, `move_rows_to_community`, `open_path`,
 * `open_log_folder`.
 */
export function attach_actions(c) {
  if (c.mem.actions_attached) return;
  c.mem.actions_attached = true;
  if (c.state.switching === undefined) c.update({ switching: false });
  if (c.state.move_status === undefined) c.update({ move_status: null });
  c.mem.actions_generation = 0;

  // Answers are applied only where they were asked: same session, simulator and folders.
  c.watch(
    (s) => (s.session ? String(s.session.userId) : ""),
    () => {
      c.mem.actions_generation += 1;
    },
  );
  const place = () => {
    const d = c.derived();
    return `${c.mem.actions_generation}|${d.active_sim}|${d.community_folder}|${d.storage_folder}`;
  };

  const banner = (text) => c.ops.show_banner(text);

  /**
   * The refusal of switching, uninstalling and moving. An install that runs
   * counts even when a re-read has rebuilt the rows meanwhile and no row
   * shows it any more.
   */
  const blocked = () =>
    c.derived().blocked_reason ?? (c.state.running_slot ? "Wait until the running updates are done." : null);

  /** Replaces rows by id with fn(row); rows not in the list are left alone. */
  function patch_rows(ids, fn) {
    c.update((s) => ({ rows: (s.rows ?? []).map((r) => (ids.has(r.id) ? fn(r) : r)) }));
  }

  /**
   * switch_rows(rows, on) or switch_rows([{row, enabled}, ...]).
   * Refused while another switch runs or while switching is blocked.
   */
  c.ops.switch_rows = async (list, on) => {
    const changes = (list ?? []).map((x) => (typeof on === "boolean" ? { row: x, enabled: on } : x));
    const d = c.derived();
    if (!d.community_folder || changes.length === 0 || c.state.switching) return;
    if (blocked()) {
      banner(blocked());
      return;
    }
    const wire = changes.flatMap(({ row, enabled }) => row.folders.map((folder) => ({ folder, enabled })));
    if (wire.length === 0) return;
    const asked = place();
    c.update({ switching: true });
    let results;
    try {
      results = await apply_states(d.community_folder, d.storage_folder, wire);
    } catch (error) {
      c.update({ switching: false });
      if (asked === place()) banner(text_of(error));
      return;
    }
    c.update({ switching: false });
    if (asked !== place()) return;
    const { failed_ids, banner: text } = switch_outcome(changes, results);
    const wanted = new Map(changes.map(({ row, enabled }) => [row.id, enabled]));
    const done = new Set([...wanted.keys()].filter((id) => !failed_ids.has(id)));
    // The rows and the records take the switch's own result at once: whatever is read next
    // (a profile saved, the count of add-ons that are on) must not wait for the next re-read.
    c.update((s) => {
      const rows = (s.rows ?? []).map((r) => (done.has(r.id) ? switched_row(r, wanted.get(r.id)) : r));
      return { rows, records: records_after_switch(s.records ?? [], changes, rows) };
    });
    banner(text);
    if (failed_ids.size > 0) c.ops.request_sync();
  };

  c.ops.skip_row_update = async (row) => {
    if (row.fileId === null || row.fileId === undefined) return;
    const asked = place();
    const session = c.mem.actions_generation;
    try {
      await skip_update(row.fileId);
    } catch (e) {
      if (session !== c.mem.actions_generation) return;
      const error = to_command_error(e);
      if (c.ops.check_unauthorized(error)) return;
      banner(`The update could not be skipped. ${error.message}`);
      return;
    }
    if (asked !== place()) return;
    const marks = { ...(c.state.skipped ?? {}) };
    const ids = new Set();
    for (const r of c.state.rows ?? []) {
      if (r.fileId !== row.fileId || r.status !== "outdated" || r.folders.length === 0 || r.installed === "") continue;
      marks[r.id] = { version: r.latest, hashes: r.siteHashes };
      ids.add(r.id);
    }
    set_setting("skipped", marks, { deliberate: true });
    c.update({ skipped: marks });
    patch_rows(ids, (r) => ({ ...r, status: "current", skipped: r.latest }));
  };

  c.ops.offer_again = (row) => {
    const marks = { ...(c.state.skipped ?? {}) };
    delete marks[row.id];
    set_setting("skipped", marks, { deliberate: true });
    c.update({ skipped: marks });
    patch_rows(new Set([row.id]), (r) => ({ ...r, status: "outdated", skipped: null }));
  };

  c.ops.open_row_folder = async (row) => {
    const d = c.derived();
    const path = row_folder_path(row, d.community_folder, d.storage_folder);
    if (!path) return;
    try {
      await open_folder(path);
    } catch (error) {
      banner(text_of(error));
    }
  };

  c.ops.open_path = async (path) => {
    try {
      await open_folder(path);
    } catch (error) {
      banner(text_of(error));
    }
  };

  c.ops.open_log_folder = async () => {
    try {
      await open_log();
    } catch (error) {
      banner(text_of(error));
    }
  };

  c.ops.remove_from_downloads = async (fileId, title, after_uninstall) => {
    const session = c.mem.actions_generation;
    try {
      await remove_download(fileId);
    } catch (e) {
      // The answer of an earlier session must not end or trouble a later one.
      if (session !== c.mem.actions_generation) return;
      const error = to_command_error(e);
      if (c.ops.check_unauthorized(error)) return;
      banner(
        after_uninstall
          ? `${title} was removed from this PC, but not from your Skyloft downloads. ${error.message}`
          : `${title} could not be removed from your Skyloft downloads. ${error.message}`,
      );
      return;
    }
    if (session === c.mem.actions_generation) {
      c.update((s) => ({ library: (s.library ?? []).filter((e) => e.fileId !== fileId) }));
    }
  };

  c.ops.uninstall_row = async (row, also_remove) => {
    const d = c.derived();
    if (!d.community_folder) return;
    if (blocked()) {
      banner(blocked());
      return;
    }
    const asked = place();
    const session = c.mem.actions_generation;
    let problem = null;
    try {
      const results = await uninstall_addons(d.community_folder, d.storage_folder, row.folders);
      const bad = (results ?? []).find((r) => r && r.error !== null && r.error !== undefined);
      if (bad) problem = bad.error;
    } catch (error) {
      problem = text_of(error);
    }
    if (problem !== null) {
      banner(`${row.title} could not be removed completely. ${problem}`);
      if (asked === place()) c.ops.request_sync();
      return;
    }
    if (asked === place()) c.update((s) => ({ rows: (s.rows ?? []).filter((r) => r.id !== row.id) }));
    // The removal from the site downloads is for the account that asked for it.
    if (also_remove && row.fileId !== null && row.fileId !== undefined && session === c.mem.actions_generation) {
      await c.ops.remove_from_downloads(row.fileId, row.title, true);
    }
  };

  /** The uninstall dialog's decision: a row is uninstalled, a library entry removed from the downloads. */
  c.ops.uninstall = (target, also_remove) => {
    if (Array.isArray(target?.folders)) return c.ops.uninstall_row(target, !!also_remove);
    return c.ops.remove_from_downloads(target.fileId, target.title, false);
  };

  c.ops.answer_which_file = async (ref) => {
    const question = c.state.which_file;
    const d = c.derived();
    if (!question || !d.community_folder) return;
    c.update({ which_file: null });
    try {
      await choose_file(d.community_folder, d.storage_folder, question.ambiguous.folder, ref);
    } catch (error) {
      banner(text_of(error));
      return;
    }
    c.ops.request_sync();
    c.ops.set_view("updates");
  };

  // Folders ----------------------------------------------------------------------

  // Another simulator is refused while installs run or wait and while a move
  // runs: the waiting rows would be dropped with the list, and a running
  // install belongs to the simulator it was started for.
  const choose_sim = c.ops.set_active_sim;
  if (choose_sim) {
    c.ops.set_active_sim = (sim) => {
      if (sim === c.derived().active_sim) return choose_sim(sim);
      const d = c.derived();
      const refusal = d.moving
        ? "Wait until the add-ons are moved."
        : d.busy || c.state.running_slot
          ? "Wait until the running updates are done."
          : null;
      if (refusal) {
        banner(refusal);
        return;
      }
      return choose_sim(sim);
    };
  }

  /** Folder changes wait for a running move: it works on those very folders. */
  const folders_locked = () => c.derived().moving;

  c.ops.set_community_path = (sim, path) => {
    if (folders_locked()) return;
    const paths = { ...(c.state.community_paths ?? {}) };
    if (path) paths[sim] = path;
    else delete paths[sim];
    set_setting("communityPaths", paths, { deliberate: true });
    c.update({ community_paths: paths });
  };

  c.ops.set_storage_path = (sim, path) => {
    if (folders_locked()) return;
    const paths = { ...(c.state.library_paths ?? {}) };
    if (path) paths[sim] = path;
    else delete paths[sim];
    set_setting("libraryPaths", paths, { deliberate: true });
    c.update({ library_paths: paths });
  };

  // A failure of the folder dialog itself is left to the page's handler of
  // unhandled failures, which logs it.
  c.ops.choose_community_folder = async (sim) => {
    if (folders_locked()) return;
    const path = await pick_folder(`Community folder for ${sim_long_name(sim)}`);
    if (!path || folders_locked()) return;
    c.ops.set_community_path(sim, path);
    c.ops.set_active_sim(sim);
  };

  c.ops.choose_storage_folder = async (sim) => {
    if (folders_locked()) return;
    const path = await pick_folder(`Storage folder for ${sim_long_name(sim)} add-ons`);
    if (!path) return;
    const community = community_folder_of(sim, c.state.community_paths, c.state.detected);
    if (!community || folders_locked()) return;
    const refusal = await check_library(community, path);
    banner(refusal);
    if (refusal === null) c.ops.set_storage_path(sim, path);
  };

  // Moves ------------------------------------------------------------------------

  async function move(back) {
    const d = c.derived();
    const rows = back ? d.stored_rows : d.movable_rows;
    if (!d.community_folder || !d.storage_folder || rows.length === 0 || c.state.switching) return;
    // Installs and moves work on the same folders; neither starts while the
    // other runs or waits.
    if (blocked()) {
      banner(blocked());
      return;
    }
    const sim = d.active_sim;
    const folders = rows.flatMap((r) => r.folders);
    c.update({ move_status: move_start_text(rows.length, back) });
    const on_progress = (p) => {
      if (c.state.move_status !== null) c.update({ move_status: move_progress_text(p, rows, back) });
    };
    let results;
    try {
      results = back
        ? await move_to_community(d.community_folder, d.storage_folder, folders, on_progress)
        : await move_to_library(d.community_folder, d.storage_folder, folders, on_progress);
    } catch (error) {
      results = text_of(error);
    }
    const outcome = move_outcome(results, back);
    banner(outcome.banner);
    // The moved rows change with the end of the move, so the move line does not show the
    // add-ons as still on the Community folder's drive until the re-read.
    const same_place = sim === c.derived().active_sim;
    c.update((s) => ({ move_status: null, rows: same_place ? rows_after_move(s.rows ?? [], results, back) : s.rows }));
    if (back && !outcome.failed) c.ops.set_storage_path(sim, null);
    c.ops.request_sync();
  }

  c.ops.move_rows_to_storage = () => move(false);
  c.ops.move_rows_to_community = () => move(true);
}
