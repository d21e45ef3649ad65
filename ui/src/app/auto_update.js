// @ts-check
// Automatic updates: after each sync, outdated rows are queued by themselves
// when the user wants that (within the day's free downloads), else newly
// outdated rows are announced; the end of an automatic batch is announced
// too. Notices are only for a window without the keyboard focus.
import { is_new_row } from "../rules.js";
import { notify } from "../ipc.js";
import { failed_mark } from "./queue_reducer.js";
import { enqueue } from "./queue_runner.js";

/** @typedef {import("./controller.js").Controller} Controller */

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

/** Whether the window has the keyboard focus. @param {Controller} c */
function window_focused(c) {
  if (typeof c.env.has_focus === "function") return c.env.has_focus();
  const doc = globalThis.document;
  return doc && typeof doc.hasFocus === "function" ? doc.hasFocus() : true;
}

/**
 * The rule after a sync. While the simulator runs it waits and runs once it
 * has closed: rows queued now would only wait, and keep the Manager busy for
 * the whole flight.
 * @param {Controller} c
 */
function auto_update(c) {
  const { mem } = c;
  if (!c.state.session) return;
  if (c.derived().sim_running) {
    mem.auto_waiting = true;
    return;
  }
  mem.auto_waiting = false;
  const s = c.state;
  const plan = plan_auto_update({
    rows: s.rows ?? [],
    remembered_ids: mem.outdated_ids,
    auto_install: !!s.preferences?.autoInstall,
    premium: !!s.session.premium,
    quota: s.session.downloadQuota ?? null,
    focused: window_focused(c),
    failed_marks: mem.failed_marks,
  });
  mem.outdated_ids = plan.outdated_ids;
  if (plan.batch.length > 0) {
    if (enqueue(c, plan.batch, { automatic: true })) mem.auto_batch = plan.batch.map((r) => r.id);
  } else if (plan.notice) {
    notify(plan.notice.title, plan.notice.body);
  }
}

/** The rules that run the automatic updates and announce a batch's end. @param {Controller} c */
export function watch_auto_updates(c) {
  c.watch((s) => s.sync_done_count, () => auto_update(c));
  c.watch(
    () => c.derived().sim_running,
    (running) => {
      if (!running && c.mem.auto_waiting) auto_update(c);
    },
  );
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
}
