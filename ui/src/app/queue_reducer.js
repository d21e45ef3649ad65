// @ts-check
// The install queue's decisions: one pure reducer over the rows, the store
// jobs, the running slot, the thank-you cards and the records. It is a table
// of small handlers, one per message; each answers the new state and the
// effects the controller applies (see queue.js). The handlers live by what
// they work on: the rows (queue_rows.js) and the store purchases
// (queue_store_jobs.js), over the pieces they share (queue_pieces.js).
import { has_file_id, step_to } from "./queue_pieces.js";
import {
  on_queue_rows,
  on_cancel_queued,
  on_unqueue_rows,
  start_row_job,
  row_progress,
  on_row_done,
  on_row_failed,
  on_release,
  on_dismiss_thanks,
} from "./queue_rows.js";
import {
  on_queue_store,
  on_drop_store,
  on_drop_waiting_store,
  start_store_job,
  store_progress,
  on_store_done,
  on_store_failed,
} from "./queue_store_jobs.js";

export {
  unique_folders,
  RUNNING,
  PERMANENT_KINDS,
  row_key,
  failed_mark,
  row_site_hashes,
  store_replace_folders,
} from "./queue_pieces.js";

/** @typedef {import("./queue_pieces.js").QueueState} QueueState */
/** @typedef {import("./queue_pieces.js").QueueEffects} QueueEffects */
/** @typedef {import("./queue_pieces.js").QueueStep} QueueStep */

/** The next job: store jobs go first, lowest file id first; then rows in list order. */
function on_start(q, action) {
  if (q.running_slot !== null || !action.ready) return step_to(q);
  const waiting = Object.entries(q.store_jobs)
    .filter(([, j]) => j.status === "queued")
    .sort((a, b) => Number(a[0]) - Number(b[0]));
  if (waiting.length > 0) return start_store_job(q, action, waiting[0][0], waiting[0][1]);
  const row = q.rows.find((r) => r.status === "queued" && has_file_id(r));
  return row ? start_row_job(q, action, row) : step_to(q);
}

/** The progress of the running job, a store job's id starting with "store:". */
function on_progress(q, action) {
  const ev = action.event ?? {};
  const id = String(ev.id ?? "");
  if (id.startsWith("store:")) return store_progress(q, id.slice("store:".length), ev);
  return row_progress(q, id, ev);
}

/**
 * One handler per message type.
 * @type {Readonly<Record<string, (q: QueueState, action: any) => QueueStep>>}
 */
export const QUEUE_HANDLERS = Object.freeze({
  queue_rows: on_queue_rows,
  cancel_queued: on_cancel_queued,
  queue_store: on_queue_store,
  drop_store: on_drop_store,
  unqueue_rows: on_unqueue_rows,
  drop_waiting_store: on_drop_waiting_store,
  start: on_start,
  progress: on_progress,
  row_done: on_row_done,
  row_failed: on_row_failed,
  store_done: on_store_done,
  store_failed: on_store_failed,
  release: on_release,
  dismiss_thanks: on_dismiss_thanks,
});

/**
 * One step of the queue. Pure: gives the new state and the effects.
 * @param {QueueState} q
 * @param {any} action
 * @returns {QueueStep}
 */
export function reduce_queue(q, action) {
  const handler = Object.hasOwn(QUEUE_HANDLERS, action.type) ? QUEUE_HANDLERS[action.type] : undefined;
  if (!handler) throw new Error(`unknown queue action ${action.type}`);
  return handler(q, action);
}
