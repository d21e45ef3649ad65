// @ts-check
// The install queue: rows and store purchases waiting to be installed, run
// one at a time in a single slot through "install_from_site", with their
// progress, their results, the download quota, the thank-you cards and the
// automatic updates after each sync.
//
// The decisions are one pure reducer (`reduce_queue`) over the rows, the store
// jobs, the running slot, the thank-you cards and the records; `attach_queue`
// wires it to the controller: it sends the commands, applies the reducer's
// effects (toast, banner, quota) and watches the state for the next job.
import { is_new_row, purchase_state, thanks_key } from "../rules.js";
import { reduce_queue, failed_mark, PERMANENT_KINDS, RUNNING } from "./queue_reducer.js";
import {
  install_row_job,
  install_store_job,
  cancel_row_install,
  cancel_store_install,
  on_install_progress,
  notify,
  to_command_error,
  text_of,
} from "../ipc.js";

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
export { thanks_key };

// Automatic updates -------------------------------------------------------------------

function titles_text(rows) {
  const first = rows.slice(0, 3).map((r) => r.title).join(", ");
  return rows.length > 3 ? `${first} and ${rows.length - 3} more` : first;
}

/**
 * The automatic-update rule after a sync. `failed_marks` holds, per row id,
 * the version that failed for good last time; such a row is not queued again
 * automatically until its site version changes.
 * @returns {{outdated_ids: string[], batch: any[], notice: {title: string, body: string}|null}}
 */
export function plan_auto_update({ rows, remembered_ids, auto_install, premium, quota, focused, failed_marks }) {
  const t = rows.filter((r) => r.status === "outdated" && !is_new_row(r));
  const known = new Set(remembered_ids ?? []);
  const n = t.filter((r) => !known.has(r.id));
  const outdated_ids = t.map((r) => r.id);
  if (t.length === 0) return { outdated_ids, batch: [], notice: null };
  if (auto_install) {
    const marks = failed_marks ?? {};
    const c = t.filter((r) => !r.unchecked && marks[r.id] !== failed_mark(r));
    const remaining = quota?.remaining;
    const limited = !premium && typeof remaining === "number";
    const batch = limited ? c.slice(0, Math.max(0, remaining)) : c;
    if (batch.length > 0) return { outdated_ids, batch, notice: null };
  }
  if (n.length === 0 || focused) return { outdated_ids, batch: [], notice: null };
  const title = n.length === 1 ? "1 add-on update available" : `${n.length} add-on updates available`;
  return { outdated_ids, batch: [], notice: { title, body: titles_text(n) } };
}

/** The notice at the end of an automatic batch; null when nothing is to be said. */
export function batch_end_notice(batch_ids, rows, focused) {
  const ids = new Set(batch_ids);
  const mine = rows.filter((r) => ids.has(r.id));
  const done = mine.filter((r) => r.status === "current");
  const failed = mine.filter((r) => r.status === "failed");
  if (focused || (done.length === 0 && failed.length === 0)) return null;
  const title =
    done.length > 0 ? `${done.length} ${done.length === 1 ? "add-on" : "add-ons"} updated` : "Updates could not be installed";
  const body = failed.length > 0 ? `${failed.length} failed. Open the Manager for details.` : titles_text(done);
  return { title, body };
}

// The controller part ----------------------------------------------------------------------

/** Whether the window has the keyboard focus (notices are only for an unfocused window). */
function window_focused(c) {
  if (typeof c.env.has_focus === "function") return c.env.has_focus();
  const doc = globalThis.document;
  return doc && typeof doc.hasFocus === "function" ? doc.hasFocus() : true;
}

/**
 * Adds the install queue to the controller: state `store_jobs`, `thanks`,
 * `running_slot`; operations `queue_rows`, `cancel_row`, `queue_store`,
 * `cancel_store`, `dismiss_thanks`; the rules that start the next job, apply
 * the results and run the automatic updates.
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
  c.mem.queue_generation = 0;
  c.mem.outdated_ids = [];
  c.mem.auto_batch = null;
  c.mem.store_install_ended = false;
  c.mem.failed_marks = {};
  c.mem.auto_waiting = false;

  const slice = () => {
    const s = c.state;
    return {
      rows: s.rows ?? [],
      store_jobs: s.store_jobs ?? {},
      running_slot: s.running_slot ?? null,
      thanks: s.thanks ?? [],
      records: s.records ?? [],
      quota: s.session?.downloadQuota ?? null,
    };
  };

  /** Runs one reducer step, stores what changed and applies the effects. */
  function step(action, extra = {}) {
    const before = slice();
    const { q, effects } = reduce_queue(before, action);
    const patch = { ...extra };
    for (const key of ["rows", "store_jobs", "running_slot", "thanks", "records"]) {
      if (q[key] !== before[key]) patch[key] = q[key];
    }
    c.update(patch);
    if (effects.quota) c.ops.update_session({ downloadQuota: effects.quota });
    if (effects.banner) c.ops.show_banner(effects.banner);
    if (effects.toast) c.ops.show_toast(effects.toast.text, { progress: effects.toast.progress });
    if (effects.store_ended) c.mem.store_install_ended = true;
    return effects;
  }

  /** Where an install started now would go; answers are applied only to the same place. */
  function place() {
    const d = c.derived();
    return {
      generation: c.mem.queue_generation,
      sim: d.active_sim,
      community: d.community_folder,
      storage: d.storage_folder,
    };
  }
  const same_place = (a, b) =>
    a.generation === b.generation && a.sim === b.sim && a.community === b.community && a.storage === b.storage;

  function enqueue(rows, { automatic = false } = {}) {
    const d = c.derived();
    if (!c.state.session || !rows || rows.length === 0) return false;
    if (d.moving) {
      // A move works on the same folders; an install now could land in a
      // folder that the move is emptying.
      if (!automatic) c.ops.show_banner("Wait until the add-ons are moved.");
      return false;
    }
    step({ type: "queue_rows", rows, sim_running: d.sim_running });
    return true;
  }

  function finished() {
    return { job_finished_count: (c.state.job_finished_count ?? 0) + 1 };
  }

  async function run_row(slot, job, started) {
    let outcome;
    try {
      outcome = { ok: true, result: await install_row_job(job) };
    } catch (error) {
      outcome = { ok: false, error: to_command_error(error) };
    }
    if (!same_place(started, place())) {
      // The session, the simulator or a folder changed meanwhile: the rows
      // now shown belong elsewhere, even when one has the same id.
      step({ type: "release", id: slot }, finished());
      return;
    }
    if (outcome.ok) {
      delete c.mem.failed_marks[slot];
      step({ type: "row_done", id: slot, result: outcome.result, storage: started.storage }, finished());
      return;
    }
    if (c.ops.check_unauthorized(outcome.error)) {
      step({ type: "release", id: slot }, finished());
      return;
    }
    const row = c.state.rows?.find((r) => r.id === slot);
    if (row && PERMANENT_KINDS.has(outcome.error.kind)) c.mem.failed_marks[slot] = failed_mark(row);
    step({ type: "row_failed", id: slot, error: outcome.error }, finished());
  }

  async function run_store(fileId, job, started) {
    let outcome;
    try {
      outcome = { ok: true, result: await install_store_job(job) };
    } catch (error) {
      outcome = { ok: false, error: to_command_error(error) };
    }
    const now = place();
    if (outcome.ok) {
      step(
        { type: "store_done", fileId, result: outcome.result, same_place: same_place(started, now), storage: started.storage },
        finished(),
      );
      return;
    }
    // An unauthorized answer of an earlier session must not end a later one;
    // the job of an ended session is dropped with it.
    const ended =
      started.generation !== now.generation || c.ops.check_unauthorized(outcome.error);
    step({ type: "store_failed", fileId, error: outcome.error, session_ended: ended }, finished());
  }

  /** Starts the next job when the slot is free and installing is possible now. */
  function take_next() {
    const d = c.derived();
    const s = c.state;
    if ((s.running_slot ?? null) !== null) return;
    const ready = !!s.session && !d.sim_running && d.community_folder !== null && !d.moving;
    const started = place();
    const effects = step({
      type: "start",
      ready,
      community: d.community_folder,
      storage: d.storage_folder,
      library: s.library ?? [],
    });
    const start = effects.start;
    if (!start) return;
    if (start.kind === "store") run_store(String(start.job.fileId), start.job, started);
    else run_row(start.slot, start.job, started);
  }

  c.ops.queue_rows = (rows) => {
    // A retry by hand lifts the stop on automatic attempts.
    for (const r of rows ?? []) delete c.mem.failed_marks[r.id];
    enqueue(rows);
  };

  c.ops.cancel_row = (row) => {
    const current = (c.state.rows ?? []).find((r) => r.id === row.id);
    if (!current) return;
    if (current.status === "queued") step({ type: "cancel_queued", id: current.id });
    else if (RUNNING.has(current.status) && current.fileId !== null && current.fileId !== undefined) {
      cancel_row_install(current.fileId, current.itemId).catch((error) => c.log("warn", "the install could not be cancelled: " + text_of(error)));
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
    step({ type: "queue_store", purchase, records });
  };

  c.ops.cancel_store = (fileId) => {
    const job = (c.state.store_jobs ?? {})[fileId];
    if (!job) return;
    if (RUNNING.has(job.status)) cancel_store_install(Number(fileId)).catch((error) => c.log("warn", "the install could not be cancelled: " + text_of(error)));
    else step({ type: "drop_store", fileId: String(fileId) });
  };

  c.ops.dismiss_thanks = (key_or_creator) => {
    const key = typeof key_or_creator === "string" ? key_or_creator : thanks_key(key_or_creator);
    step({ type: "dismiss_thanks", key });
  };

  // Rows wait for the simulator and the folders they were queued for. When
  // those change, the list still shows the earlier rows until the re-read
  // replaces them; none of them may start for the new place. This watcher
  // runs before the one that starts jobs.
  c.watch(
    () => {
      const d = c.derived();
      return `${d.active_sim}|${d.community_folder}|${d.storage_folder}`;
    },
    () => step({ type: "unqueue_rows" }),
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
  }, take_next);

  // A session that ends or changes: waiting store jobs belong to the old account.
  c.watch(
    (s) => (s.session ? String(s.session.userId) : ""),
    () => {
      c.mem.queue_generation += 1;
      c.mem.outdated_ids = [];
      c.mem.auto_batch = null;
      c.mem.auto_waiting = false;
      step({ type: "drop_waiting_store" });
    },
  );

  // Another simulator: waiting and failed store jobs go; a running one finishes.
  c.watch(
    () => c.derived().active_sim,
    () => step({ type: "drop_waiting_store" }),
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

  // Automatic updates and the notice of newly outdated rows, after each sync.
  // While the simulator runs the rule waits and runs once it has closed:
  // rows queued now would only wait, and keep the Manager busy for the whole
  // flight.
  function auto_update() {
    if (!c.state.session) return;
    if (c.derived().sim_running) {
      c.mem.auto_waiting = true;
      return;
    }
    c.mem.auto_waiting = false;
    const s = c.state;
    const plan = plan_auto_update({
      rows: s.rows ?? [],
      remembered_ids: c.mem.outdated_ids,
      auto_install: !!s.preferences?.autoInstall,
      premium: !!s.session.premium,
      quota: s.session.downloadQuota ?? null,
      focused: window_focused(c),
      failed_marks: c.mem.failed_marks,
    });
    c.mem.outdated_ids = plan.outdated_ids;
    if (plan.batch.length > 0) {
      if (enqueue(plan.batch, { automatic: true })) c.mem.auto_batch = plan.batch.map((r) => r.id);
    } else if (plan.notice) {
      notify(plan.notice.title, plan.notice.body);
    }
  }
  c.watch((s) => s.sync_done_count, auto_update);
  c.watch(
    () => c.derived().sim_running,
    (running) => {
      if (!running && c.mem.auto_waiting) auto_update();
    },
  );

  // The end of an automatic batch.
  c.watch(
    () => c.derived().busy,
    (busy) => {
      if (busy || !c.mem.auto_batch) return;
      const ids = c.mem.auto_batch;
      c.mem.auto_batch = null;
      const notice = batch_end_notice(ids, c.state.rows ?? [], window_focused(c));
      if (notice) notify(notice.title, notice.body);
    },
  );

  c.on_start(() => {
    on_install_progress((event) => step({ type: "progress", event })).then(
      (end) => (typeof c.on_stop === "function" ? c.on_stop(end) : undefined),
      () => {},
    );
  });
}
