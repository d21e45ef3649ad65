// @ts-check
// Switching add-ons on and off: the folders' states sent in one command, the
// rows and records updated from its per-folder results at once.
import { apply_states, text_of } from "../ipc.js";
import { records_after_switch } from "./profiles.js";
import { action_place, banner, refused } from "./action_guards.js";

/** @typedef {import("./controller.js").Controller} Controller */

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
  const bad = new Set(errors.map((r) => r.folder));
  const failed_ids = new Set(
    changes.filter(({ row }) => row.folders.some((f) => bad.has(f))).map(({ row }) => row.id),
  );
  let banner = null;
  if (failed_ids.size === 1) banner = errors[0].error;
  else if (failed_ids.size > 1) {
    banner = `${failed_ids.size} add-ons could not be switched. First problem: ${errors[0].error}`;
  }
  return { failed_ids, banner };
}

/** Operation `switch_rows`. @param {Controller} c */
export function attach_switching(c) {
  /**
   * switch_rows(rows, on) or switch_rows([{row, enabled}, ...]).
   * Refused while another switch runs or while switching is blocked.
   */
  c.ops.switch_rows = async (list, on) => {
    const changes = (list ?? []).map((x) => (typeof on === "boolean" ? { row: x, enabled: on } : x));
    const d = c.derived();
    if (!d.community_folder || changes.length === 0 || c.state.switching) return;
    if (refused(c)) return;
    const wire = changes.flatMap(({ row, enabled }) => row.folders.map((folder) => ({ folder, enabled })));
    if (wire.length === 0) return;
    const asked = action_place(c);
    c.update({ switching: true });
    let results;
    try {
      results = await apply_states(d.community_folder, d.storage_folder, wire);
    } catch (error) {
      c.update({ switching: false });
      if (asked === action_place(c)) banner(c, text_of(error));
      return;
    }
    c.update({ switching: false });
    if (asked === action_place(c)) apply_switch(c, changes, results);
  };
}

/** The rows and records after the switch's results; a failure asks for a re-read. @param {Controller} c */
function apply_switch(c, changes, results) {
  const { failed_ids, banner: text } = switch_outcome(changes, results);
  const wanted = new Map(changes.map(({ row, enabled }) => [row.id, enabled]));
  const done = new Set([...wanted.keys()].filter((id) => !failed_ids.has(id)));
  // The rows and the records take the switch's own result at once: whatever is read next
  // (a profile saved, the count of add-ons that are on) must not wait for the next re-read.
  c.update((s) => {
    const rows = (s.rows ?? []).map((r) => (done.has(r.id) ? switched_row(r, wanted.get(r.id)) : r));
    return { rows, records: records_after_switch(s.records ?? [], changes, rows) };
  });
  banner(c, text);
  if (failed_ids.size > 0) c.ops.request_sync();
}
