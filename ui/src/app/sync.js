// @ts-check
// The sync: the add-on folders read and compared with the site library,
// whenever the session, the simulator, its folders or a refresh ask for it;
// the folder-change poll that asks for a quiet re-read when the folders
// changed on disk; and the tick that re-reads and asks for the user now and then.
import { text_of, sync_addons, folders_stamp } from "../ipc.js";
import { build_rows } from "../rules.js";
import { stamp_poll_gate, stamp_poll_step } from "./decisions.js";

export const STAMP_POLL_MS = 10_000;
export const TICK_MS = 1_800_000;

/** @typedef {import("./controller.js").Controller} Controller */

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

/**
 * The banner after a sync's answer, and the banner text that a failed read of the site library
 * raised and that is still to be taken back. A libraryProblem raises its banner; a read of the
 * site that succeeds clears the banner the failure raised, unless it was dismissed or a newer
 * banner replaced it (that one stays).
 * @param {string|null|undefined} problem the answer's libraryProblem
 * @param {string|null} shown the banner shown now
 * @param {string|null} raised the banner text an earlier failure raised, or null
 * @returns {{banner: string|null, raised: string|null}}
 */
export function banner_after_sync(problem, shown, raised) {
  if (problem) {
    const text = `${problem} Your installed add-ons are shown, but updates cannot be checked right now.`;
    return { banner: text, raised: text };
  }
  return { banner: raised !== null && shown === raised ? null : shown, raised: null };
}

/** Operations `request_sync`, `request_quiet_sync`; the rule that starts a sync. @param {Controller} c */
export function attach_sync(c) {
  const { ops } = c;
  ops.request_sync = () => c.update((s) => ({ refresh_count: s.refresh_count + 1 }));
  ops.request_quiet_sync = () => {
    c.mem.quiet = true;
    ops.request_sync();
  };
  c.watch(
    (s) => {
      const d = c.derived();
      return [s.session !== null, s.scan_state === "detecting", d.community_folder, d.storage_folder, d.active_sim, s.refresh_count].join("\u0000");
    },
    () => {
      if (c.state.session !== null && c.state.scan_state !== "detecting") run_sync(c);
    },
  );
}

/** @param {Controller} c */
function run_sync(c) {
  const { mem } = c;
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
  const current = () => seq === mem.sync_seq && epoch === mem.epoch;
  stamp_then_sync.then(
    ({ stamp, answer }) => {
      if (current()) sync_answered(c, stamp, answer);
    },
    (error) => {
      if (current()) sync_failed(c, error, quiet);
    },
  );
}

/** Applies a sync's answer: the records, the library and the rows built from them. @param {Controller} c */
function sync_answered(c, stamp, answer) {
  const { mem } = c;
  mem.stamp = { baseline: stamp ?? null, changed: false };
  const records = Array.isArray(answer?.installed) ? answer.installed : [];
  const ambiguous = Array.isArray(answer?.ambiguous) ? answer.ambiguous : [];
  const { library, library_unknown } = library_after_sync(answer, mem.good_library);
  if (!answer?.libraryProblem) mem.good_library = library;
  const { banner, raised } = banner_after_sync(answer?.libraryProblem, c.state.banner, mem.library_banner);
  mem.library_banner = raised;
  if (banner !== c.state.banner) c.ops.show_banner(banner);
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
}

/** A failed sync: a quiet re-read only logs it, any other shows the read error. @param {Controller} c */
function sync_failed(c, error, quiet) {
  c.update({ syncing: false });
  if (c.ops.check_unauthorized(error)) return;
  if (quiet) c.log("warn", `re-read failed: ${text_of(error)}`);
  else c.update({ rows: [], scan_error: text_of(error), scan_state: "error" });
}

/**
 * One round of the folder-change poll: reads the folders' stamp and asks for a
 * quiet re-read once a change has settled (see stamp_poll_step).
 * @param {Controller} c
 */
export async function poll_stamp(c) {
  const { mem } = c;
  if (c.state.session === null || mem.stamp_polling) return;
  if (c.derived().community_folder === null) return;
  const hidden = await c.env.page_hidden();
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
  if (seq !== mem.sync_seq || c.state.session === null) return;
  const step = stamp_poll_step(mem.stamp, stamp);
  mem.stamp = step.memory;
  if (step.reread) c.ops.request_quiet_sync();
}

/** Now and then: a quiet re-read (unless work runs) and the user asked for again. @param {Controller} c */
export function tick(c) {
  if (c.state.session === null) return;
  if (!c.derived().busy_or_moving) c.ops.request_quiet_sync();
  c.ops.reload_user().catch(() => {}); // offline: the next tick asks again, and a sync reports an ended session
}
