// @ts-check
// The install queue in the controller: one reducer step at a time over the
// controller's state (its effects applied), and the jobs it starts, run one at
// a time through the back end. An answer is applied only to the place it was
// started for (the same account, simulator and folders).
import { install_row_job, install_store_job, to_command_error } from "../ipc.js";
import { reduce_queue, failed_mark, PERMANENT_KINDS } from "./queue_reducer.js";

/** @typedef {import("./controller.js").Controller} Controller */
/** @typedef {{generation: number, sim: string, community: string|null, storage: string|null}} InstallPlace */

const QUEUE_KEYS = ["rows", "store_jobs", "running_slot", "thanks", "records"];

/** The queue's part of the state. @param {Controller} c @returns {import("./queue_reducer.js").QueueState} */
function queue_slice(c) {
  const s = c.state;
  return {
    rows: s.rows ?? [],
    store_jobs: s.store_jobs ?? {},
    running_slot: s.running_slot ?? null,
    thanks: s.thanks ?? [],
    records: s.records ?? [],
    quota: s.session?.downloadQuota ?? null,
  };
}

/**
 * Runs one reducer step, stores what changed (with `extra`) and applies the effects.
 * @param {Controller} c
 * @returns {import("./queue_reducer.js").QueueEffects}
 */
export function queue_step(c, action, extra = {}) {
  const before = queue_slice(c);
  const { q, effects } = reduce_queue(before, action);
  const patch = { ...extra };
  for (const key of QUEUE_KEYS) {
    if (q[key] !== before[key]) patch[key] = q[key];
  }
  c.update(patch);
  if (effects.quota) c.ops.update_session({ downloadQuota: effects.quota });
  if (effects.banner) c.ops.show_banner(effects.banner);
  if (effects.toast) c.ops.show_toast(effects.toast.text, { progress: effects.toast.progress });
  if (effects.store_ended) c.mem.store_install_ended = true;
  return effects;
}

/** Where an install started now would go. @param {Controller} c @returns {InstallPlace} */
function install_place(c) {
  const d = c.derived();
  return {
    generation: c.mem.queue_generation,
    sim: d.active_sim,
    community: d.community_folder,
    storage: d.storage_folder,
  };
}

/** @param {InstallPlace} a @param {InstallPlace} b */
const same_place = (a, b) =>
  a.generation === b.generation && a.sim === b.sim && a.community === b.community && a.storage === b.storage;

/**
 * Queues rows; refused (false) while signed out, with nothing to queue, or while a move runs.
 * @param {Controller} c
 */
export function enqueue(c, rows, { automatic = false } = {}) {
  const d = c.derived();
  if (!c.state.session || !rows || rows.length === 0) return false;
  if (d.moving) {
    // A move works on the same folders; an install now could land in a
    // folder that the move is emptying.
    if (!automatic) c.ops.show_banner("Wait until the add-ons are moved.");
    return false;
  }
  queue_step(c, { type: "queue_rows", rows, sim_running: d.sim_running });
  return true;
}

/** The state's count of ended jobs, one more. @param {Controller} c */
const finished = (c) => ({ job_finished_count: (c.state.job_finished_count ?? 0) + 1 });

/** Runs a command and gives its outcome as a value. */
async function outcome_of(run) {
  try {
    return { ok: true, result: await run() };
  } catch (error) {
    return { ok: false, error: to_command_error(error) };
  }
}

/** @param {Controller} c @param {string} slot @param {InstallPlace} started */
async function run_row(c, slot, job, started) {
  const outcome = await outcome_of(() => install_row_job(job));
  if (!same_place(started, install_place(c))) {
    // The session, the simulator or a folder changed meanwhile: the rows
    // now shown belong elsewhere, even when one has the same id.
    queue_step(c, { type: "release", id: slot }, finished(c));
    return;
  }
  if (outcome.ok) {
    delete c.mem.failed_marks[slot];
    queue_step(c, { type: "row_done", id: slot, result: outcome.result, storage: started.storage }, finished(c));
    return;
  }
  if (c.ops.check_unauthorized(outcome.error)) {
    queue_step(c, { type: "release", id: slot }, finished(c));
    return;
  }
  const row = c.state.rows?.find((r) => r.id === slot);
  if (row && PERMANENT_KINDS.has(outcome.error.kind)) c.mem.failed_marks[slot] = failed_mark(row);
  queue_step(c, { type: "row_failed", id: slot, error: outcome.error }, finished(c));
}

/** @param {Controller} c @param {string} fileId @param {InstallPlace} started */
async function run_store(c, fileId, job, started) {
  const outcome = await outcome_of(() => install_store_job(job));
  const now = install_place(c);
  if (outcome.ok) {
    const action = { type: "store_done", fileId, result: outcome.result, same_place: same_place(started, now), storage: started.storage };
    queue_step(c, action, finished(c));
    return;
  }
  // An unauthorized answer of an earlier session must not end a later one;
  // the job of an ended session is dropped with it.
  const ended = started.generation !== now.generation || c.ops.check_unauthorized(outcome.error);
  queue_step(c, { type: "store_failed", fileId, error: outcome.error, session_ended: ended }, finished(c));
}

/** Starts the next job when the slot is free and installing is possible now. @param {Controller} c */
export function take_next(c) {
  const d = c.derived();
  const s = c.state;
  if ((s.running_slot ?? null) !== null) return;
  const ready = !!s.session && !d.sim_running && d.community_folder !== null && !d.moving;
  const started = install_place(c);
  const { start } = queue_step(c, {
    type: "start",
    ready,
    community: d.community_folder,
    storage: d.storage_folder,
    library: s.library ?? [],
  });
  if (!start) return;
  if (start.kind === "store") run_store(c, String(start.job.fileId), start.job, started);
  else run_row(c, start.slot, start.job, started);
}
