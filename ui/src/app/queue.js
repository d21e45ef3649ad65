// @ts-check
// The install queue: rows and store purchases waiting to be installed, run
// one at a time in a single slot through "install_from_site", with their
// progress, their results, the download quota, the thank-you cards and the
// automatic updates after each sync.
//
// The decisions are one pure reducer (`reduce_queue`, queue_reducer.js) over
// the rows, the store jobs, the running slot, the thank-you cards and the
// records; queue_runner.js applies its steps to the controller and runs the
// jobs; `attach_queue` adds the operations and the rules that watch the state
// for the next job.
import { purchase_state, thanks_key } from "../rules.js";
import { cancel_row_install, cancel_store_install, on_install_progress, text_of } from "../ipc.js";
import { RUNNING } from "./queue_reducer.js";
import { queue_step, enqueue, take_next } from "./queue_runner.js";
import { watch_auto_updates } from "./auto_update.js";

export {
  unique_folders,
  PERMANENT_KINDS,
  row_key,
  failed_mark,
  row_site_hashes,
  store_replace_folders,
  QUEUE_HANDLERS,
  reduce_queue,
} from "./queue_reducer.js";
export { plan_auto_update, batch_end_notice } from "./auto_update.js";
export { thanks_key };

/** @typedef {import("./controller.js").Controller} Controller */

/**
 * Adds the install queue to the controller: state `store_jobs`, `thanks`,
 * `running_slot`; operations `queue_rows`, `cancel_row`, `queue_store`,
 * `cancel_store`, `dismiss_thanks`; the rules that start the next job, apply
 * the results and run the automatic updates.
 * @param {Controller} c
 */
export function attach_queue(c) {
  // Attached once: a second set of watchers would start every job twice.
  if (c.mem.queue_attached) return;
  c.mem.queue_attached = true;
  const initial = {};
  if (c.state.store_jobs === undefined) initial.store_jobs = {};
  if (c.state.thanks === undefined) initial.thanks = [];
  if (c.state.running_slot === undefined) initial.running_slot = null;
  if (c.state.job_finished_count === undefined) initial.job_finished_count = 0;
  c.update(initial);
  add_queue_operations(c);
  watch_queue(c);
  watch_auto_updates(c);
  c.on_start(() => {
    on_install_progress((event) => queue_step(c, { type: "progress", event })).then(
      (end) => (typeof c.on_stop === "function" ? c.on_stop(end) : undefined),
      () => {},
    );
  });
}

const log_cancel_failure = (c) => (error) => c.log("warn", "the install could not be cancelled: " + text_of(error));

/** @param {Controller} c */
function add_queue_operations(c) {
  c.ops.queue_rows = (rows) => {
    // A retry by hand lifts the stop on automatic attempts.
    for (const r of rows ?? []) delete c.mem.failed_marks[r.id];
    enqueue(c, rows);
  };
  c.ops.cancel_row = (row) => {
    const current = (c.state.rows ?? []).find((r) => r.id === row.id);
    if (!current) return;
    if (current.status === "queued") queue_step(c, { type: "cancel_queued", id: current.id });
    else if (RUNNING.has(current.status) && current.fileId !== null && current.fileId !== undefined) {
      cancel_row_install(current.fileId, current.itemId).catch(log_cancel_failure(c));
    }
  };
  /** queue_store(purchase, records?): the records of its comparison, else those of the last sync. */
  c.ops.queue_store = (purchase, given) => {
    if (!c.state.session) return;
    if (c.derived().moving) {
      c.ops.show_banner("Wait until the add-ons are moved.");
      return;
    }
    const records = Array.isArray(given)
      ? given
      : c.state.scan_state === "ready"
        ? purchase_state(purchase, c.state.records ?? []).folders
        : [];
    queue_step(c, { type: "queue_store", purchase, records });
  };
  c.ops.cancel_store = (fileId) => {
    const job = (c.state.store_jobs ?? {})[fileId];
    if (!job) return;
    if (RUNNING.has(job.status)) cancel_store_install(Number(fileId)).catch(log_cancel_failure(c));
    else queue_step(c, { type: "drop_store", fileId: String(fileId) });
  };
  c.ops.dismiss_thanks = (key_or_creator) => {
    const key = typeof key_or_creator === "string" ? key_or_creator : thanks_key(key_or_creator);
    queue_step(c, { type: "dismiss_thanks", key });
  };
}

/** The rules that return waiting rows, start the next job and end what an account or simulator leaves. @param {Controller} c */
function watch_queue(c) {
  // Rows wait for the simulator and the folders they were queued for. When
  // those change, the list still shows the earlier rows until the re-read
  // replaces them; none of them may start for the new place. This watcher
  // runs before the one that starts jobs.
  c.watch(
    () => {
      const d = c.derived();
      return `${d.active_sim}|${d.community_folder}|${d.storage_folder}`;
    },
    () => queue_step(c, { type: "unqueue_rows" }),
  );
  // The next job: whenever anything that decides it changes.
  c.watch((s) => {
    const d = c.derived();
    const jobs = Object.values(s.store_jobs ?? {}).some((j) => j.status === "queued");
    const rows = (s.rows ?? []).some((r) => r.status === "queued");
    return [
      s.running_slot ?? "", jobs, rows, d.sim_running, d.community_folder, d.storage_folder,
      s.job_finished_count, d.moving, !!s.session,
    ].join("|");
  }, () => take_next(c));
  watch_account_and_simulator(c);
}

/** @param {Controller} c */
function watch_account_and_simulator(c) {
  // A session that ends or changes: waiting store jobs belong to the old account.
  c.watch(
    (s) => (s.session ? String(s.session.userId) : ""),
    () => {
      c.mem.queue_generation += 1;
      c.mem.outdated_ids = [];
      c.mem.auto_batch = null;
      c.mem.auto_waiting = false;
      queue_step(c, { type: "drop_waiting_store" });
    },
  );
  // Another simulator: waiting and failed store jobs go; a running one finishes.
  c.watch(
    () => c.derived().active_sim,
    () => queue_step(c, { type: "drop_waiting_store" }),
  );
  // After a store install: one quiet re-read once the queue is empty.
  c.watch(
    (s) => `${c.derived().busy}|${s.job_finished_count}`,
    () => {
      if (!c.derived().busy && c.mem.store_install_ended) {
        c.mem.store_install_ended = false;
        c.ops.request_quiet_sync();
      }
    },
  );
}
