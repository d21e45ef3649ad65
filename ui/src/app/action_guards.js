// @ts-check
// What the actions on add-ons and folders share: the place an answer belongs
// to, the refusal while other work runs, the banner, and the report of a
// site command's failure.
import { to_command_error } from "../ipc.js";

/** @typedef {import("./controller.js").Controller} Controller */

/** Where an action is asked: its answer is applied only to the same session, simulator and folders. @param {Controller} c */
export function action_place(c) {
  const d = c.derived();
  return `${c.mem.actions_generation}|${d.active_sim}|${d.community_folder}|${d.storage_folder}`;
}

/** @param {Controller} c @param {string|null} text null clears the banner */
export const banner = (c, text) => c.ops.show_banner(text);

/**
 * The refusal of switching, uninstalling and moving. An install that runs
 * counts even when a re-read has rebuilt the rows meanwhile and no row
 * shows it any more.
 * @param {Controller} c
 */
export const blocked = (c) =>
  c.derived().blocked_reason ?? (c.state.running_slot ? "Wait until the running updates are done." : null);

/** Shows the refusal and answers true while an action is blocked. @param {Controller} c */
export function refused(c) {
  const reason = blocked(c);
  if (reason) banner(c, reason);
  return !!reason;
}

/** Replaces rows by id with fn(row); rows not in the list are left alone. @param {Controller} c */
export function patch_rows(c, ids, fn) {
  c.update((s) => ({ rows: (s.rows ?? []).map((r) => (ids.has(r.id) ? fn(r) : r)) }));
}

/**
 * Reports the failure of a site command asked in the account `session`: the
 * answer of an earlier session must not end or trouble a later one; an ended
 * sign-in ends the session; anything else goes to the banner as `text(message)`.
 * @param {Controller} c
 * @param {number} session
 * @param {(message: string) => string} text
 */
export function report_site_failure(c, session, failure, text) {
  if (session !== c.mem.actions_generation) return;
  const error = to_command_error(failure);
  if (c.ops.check_unauthorized(error)) return;
  banner(c, text(error.message));
}
