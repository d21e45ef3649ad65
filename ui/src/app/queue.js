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
import {
  idle_status,
  is_new_row,
  entry_items,
  purchase_site_hashes,
  purchase_state,
  ascii_lower,
  thanks_key,
} from "../rules.js";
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
import { format_time } from "../format.js";

// Folder names -------------------------------------------------------------------

/** Lower-cases A to Z only: folder names compare ignoring ASCII case, as the back end does. */

/** The folders without repeats (ignoring ASCII case), first occurrence kept. */
export function unique_folders(folders) {
  const seen = new Set();
  const out = [];
  for (const f of folders ?? []) {
    if (typeof f !== "string" || f === "") continue;
    const key = ascii_lower(f);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(f);
  }
  return out;
}

// Pieces of the queue ---------------------------------------------------------------

const WAITING_OR_RUNNING = new Set(["queued", "downloading", "installing"]);
const RUNNING = new Set(["downloading", "installing"]);

/** Kinds of failure that a later automatic attempt at the same version would repeat. */
export const PERMANENT_KINDS = new Set(["format", "store_limit", "not_found"]);

/** The install id of a row's job. */
export const row_key = (row) => `${row.fileId}:${row.itemId}`;

export { thanks_key };

/** Folder to layout hash of the packages of the row's site item; empty when unknown. */
export function row_site_hashes(row, library) {
  const entry = (library ?? []).find((e) => e.fileId === row.fileId);
  const item = entry ? entry_items(entry).find((i) => i.itemId === row.itemId) : undefined;
  const hashes = {};
  for (const p of item?.packages ?? []) {
    if (p.folder && p.layoutHash) hashes[p.folder] = p.layoutHash;
  }
  return hashes;
}

/** The folder hint of a row: its first folder, else a name made from the slug. */
function row_folder_hint(row) {
  if (row.folders.length > 0) return row.folders[0];
  if (row.slug) return row.itemId === 0 ? row.slug : `${row.slug}-${row.itemId}`;
  return null;
}

/** Where an installed folder lies after an install. */
function placed_location(was_external, storage, enabled) {
  if (was_external) return "external";
  if (storage) return "library";
  return enabled ? "community" : "parked";
}

const without_error = (obj) => {
  const { error, ...rest } = obj;
  return rest;
};

function progress_of(done, total, previous) {
  if (typeof total === "number" && total !== 0) return Math.min(100, (done / total) * 100);
  return previous;
}

/**
 * The folders a store install replaces: the local records it was compared
 * with, except those of another site file. The comparison matches records by
 * the package folders the site names; a record that belongs to another site
 * file must never be handed over for replacement.
 */
export function store_replace_folders(purchase, records) {
  return unique_folders(
    (records ?? [])
      .filter((r) => r.fileId === null || r.fileId === undefined || r.fileId === purchase.fileId)
      .map((r) => r.folder),
  );
}

// The reducer -----------------------------------------------------------------------

/**
 * @typedef {Object} QueueState
 * @property {any[]} rows
 * @property {Record<string, any>} store_jobs   fileId -> StoreJob
 * @property {string|null} running_slot        a row id or "store:{fileId}"
 * @property {any[]} thanks                     ThanksCard list, newest first
 * @property {any[]} records                    the AddonRow records of the last sync
 * @property {any} quota                        the session's downloadQuota or null
 */

/**
 * What the controller does after a step: start a command, show a toast or
 * the banner, store a new quota, note that a store install ended.
 * @typedef {Object} QueueEffects
 * @property {{kind: "row"|"store", slot: string, job: any}} [start]
 * @property {{text: string, progress: boolean}} [toast]
 * @property {string} [banner]
 * @property {any} [quota]
 * @property {boolean} [store_ended]
 */

/**
 * One step of the queue. Pure: gives the new state and the effects.
 * @param {QueueState} q
 * @param {any} action
 * @returns {{q: QueueState, effects: QueueEffects}}
 */
export function reduce_queue(q, action) {
  /** @type {QueueEffects} */
  const effects = {};
  const next = { ...q };
  switch (action.type) {
    case "queue_rows": {
      const given = action.rows ?? [];
      const ids = new Set(given.map((r) => r.id));
      const newly = [];
      next.rows = q.rows.map((r) => {
        if (!ids.has(r.id) || (r.status !== "outdated" && r.status !== "failed")) return r;
        newly.push(r);
        return { ...without_error(r), status: "queued" };
      });
      // Only candidates (rows without folders) join the list. An installed row
      // that the list no longer holds was handed in from an earlier list
      // (another simulator, before a re-read); its folders must not be
      // replaced here.
      const present = new Set(q.rows.map((r) => r.id));
      for (const r of given) {
        if (present.has(r.id) || !is_new_row(r)) continue;
        present.add(r.id);
        next.rows.push({ ...without_error(r), status: "queued", progress: 0 });
        newly.push(r);
      }
      const fresh = newly.filter(is_new_row);
      if (fresh.length > 0) {
        const head =
          fresh.length === 1 ? `${fresh[0].title} was added to the queue.` : `${fresh.length} add-ons were added to the queue.`;
        const tail = action.sim_running ? " It starts when you close the simulator." : "";
        effects.toast = { text: head + tail, progress: true };
      }
      break;
    }
    case "cancel_queued": {
      const row = q.rows.find((r) => r.id === action.id);
      if (!row || row.status !== "queued") break;
      next.rows = is_new_row(row)
        ? q.rows.filter((r) => r.id !== row.id)
        : q.rows.map((r) => (r.id === row.id ? { ...r, status: idle_status(r), progress: 0 } : r));
      break;
    }
    case "queue_store": {
      const { purchase, records } = action;
      const fileId = purchase?.fileId;
      if (fileId === null || fileId === undefined) break;
      const old = q.store_jobs[fileId];
      if (old && old.status !== "failed") break;
      const hashes = purchase_site_hashes(purchase);
      const given = records ?? [];
      const replace = store_replace_folders(purchase, given);
      const hint = replace[0] ?? Object.keys(hashes)[0] ?? purchase.slug ?? null;
      next.store_jobs = {
        ...q.store_jobs,
        [fileId]: {
          status: "queued",
          progress: 0,
          name: purchase.name,
          replaceFolders: replace,
          folderHint: hint,
          enabled: given.length === 0 ? true : given.every((r) => r.enabled),
          version: purchase.version ?? null,
          siteHashes: hashes,
        },
      };
      break;
    }
    case "drop_store": {
      if (!(action.fileId in q.store_jobs)) break;
      const { [action.fileId]: _gone, ...rest } = q.store_jobs;
      next.store_jobs = rest;
      break;
    }
    case "unqueue_rows": {
      if (!q.rows.some((r) => r.status === "queued")) break;
      next.rows = q.rows
        .filter((r) => !(r.status === "queued" && is_new_row(r)))
        .map((r) => (r.status === "queued" ? { ...r, status: idle_status(r), progress: 0 } : r));
      break;
    }
    case "drop_waiting_store": {
      const kept = Object.entries(q.store_jobs).filter(([, j]) => RUNNING.has(j.status));
      if (kept.length !== Object.keys(q.store_jobs).length) next.store_jobs = Object.fromEntries(kept);
      break;
    }
    case "start": {
      if (q.running_slot !== null || !action.ready) break;
      const waiting = Object.entries(q.store_jobs)
        .filter(([, j]) => j.status === "queued")
        .sort((a, b) => Number(a[0]) - Number(b[0]));
      if (waiting.length > 0) {
        const [id, job] = waiting[0];
        const fileId = Number(id);
        const slot = `store:${fileId}`;
        next.running_slot = slot;
        next.store_jobs = { ...q.store_jobs, [id]: { ...without_error(job), status: "downloading", progress: 0 } };
        effects.start = {
          kind: "store",
          slot,
          job: {
            fileId,
            communityPath: action.community,
            libraryPath: action.storage ?? null,
            replaceFolders: unique_folders(job.replaceFolders),
            folderHint: job.folderHint,
            enabled: job.enabled,
            version: job.version,
            siteHashes: job.siteHashes,
          },
        };
        break;
      }
      const row = q.rows.find((r) => r.status === "queued" && r.fileId !== null && r.fileId !== undefined);
      if (!row) break;
      next.running_slot = row.id;
      next.rows = q.rows.map((r) =>
        r.id === row.id
          ? { ...without_error(r), status: "downloading", progress: 0, doneBytes: 0, totalBytes: null, attempt: 1 }
          : r,
      );
      effects.start = {
        kind: "row",
        slot: row.id,
        job: {
          fileId: row.fileId,
          itemId: row.itemId,
          expectedBytes: row.sizeBytes ?? null,
          communityPath: action.community,
          libraryPath: action.storage ?? null,
          replaceFolders: unique_folders(row.folders),
          folderHint: row_folder_hint(row),
          enabled: row.enabled,
          version: row.latest,
          siteHashes: row_site_hashes(row, action.library),
        },
      };
      break;
    }
    case "progress": {
      const ev = action.event ?? {};
      const id = String(ev.id ?? "");
      const downloading = ev.phase === "downloading";
      if (id.startsWith("store:")) {
        const key = id.slice("store:".length);
        const job = q.store_jobs[key];
        if (!job || !RUNNING.has(job.status)) break;
        next.store_jobs = {
          ...q.store_jobs,
          [key]: downloading
            ? { ...job, status: "downloading", progress: progress_of(ev.done, ev.total, job.progress) }
            : { ...job, status: "installing", progress: 100 },
        };
        break;
      }
      const row = q.rows.find(
        (r) => r.fileId !== null && r.fileId !== undefined && row_key(r) === id && RUNNING.has(r.status),
      );
      if (!row) break;
      const changed = downloading
        ? {
            ...row,
            status: "downloading",
            progress: progress_of(ev.done, ev.total, row.progress),
            doneBytes: ev.done,
            totalBytes: ev.total ?? null,
            attempt: ev.attempt,
          }
        : { ...row, status: "installing", progress: 100 };
      next.rows = q.rows.map((r) => (r === row ? changed : r));
      break;
    }
    case "row_done": {
      next.running_slot = null;
      const result = action.result ?? {};
      const rl = result.rateLimit;
      if (rl) {
        const has_both = typeof rl.limit === "number" && typeof rl.remaining === "number";
        effects.quota = {
          limit: rl.limit ?? null,
          remaining: rl.remaining ?? null,
          resetAt: rl.resetAt ?? null,
          used: has_both ? rl.limit - rl.remaining : null,
        };
      }
      const row = q.rows.find((r) => r.id === action.id);
      if (!row) break;
      const folders = Array.isArray(result.folders) ? result.folders : [];
      const version = result.version ? result.version : row.latest;
      const placed = new Set(folders.map(ascii_lower));
      if (row.creator && Array.isArray(row.creator.donation) && row.creator.donation.length > 0) {
        const key = thanks_key(row.creator);
        const old = q.thanks.find((t) => thanks_key(t.creator) === key);
        const titles = old ? [...old.titles] : [];
        if (!titles.includes(row.title)) titles.push(row.title);
        const card = { creator: row.creator, titles, fresh: is_new_row(row) && (old ? old.fresh : true) };
        next.thanks = [card, ...q.thanks.filter((t) => thanks_key(t.creator) !== key)];
      }
      next.rows = q.rows
        .filter((r) => r.id === row.id || !r.folders.some((f) => placed.has(ascii_lower(f))))
        .map((r) =>
          r.id === row.id
            ? {
                ...without_error(r),
                status: "current",
                folders,
                installed: version,
                latest: version,
                justUpdated: true,
                skipped: null,
                progress: 0,
                location: placed_location(r.location === "external", action.storage, r.enabled),
              }
            : r,
        );
      break;
    }
    case "row_failed": {
      next.running_slot = null;
      const row = q.rows.find((r) => r.id === action.id);
      if (!row) break;
      const error = action.error ?? {};
      if (error.kind === "cancelled") {
        next.rows = is_new_row(row)
          ? q.rows.filter((r) => r.id !== row.id)
          : q.rows.map((r) => (r.id === row.id ? { ...r, status: idle_status(r), progress: 0 } : r));
      } else if (error.kind === "rate_limited") {
        next.rows = q.rows
          .filter((r) => !(is_new_row(r) && (r.status === "queued" || r.id === row.id)))
          .map((r) => (r.status === "queued" || r.id === row.id ? { ...r, status: idle_status(r), progress: 0 } : r));
        const limit = q.quota?.limit ?? null;
        effects.quota = { limit, used: limit, remaining: 0, resetAt: error.resetAt ?? null };
        const when = error.resetAt ? `. The next one is possible from ${format_time(error.resetAt)}` : "";
        effects.banner = `Today's free downloads are used up${when}. Premium members have no limit.`;
      } else {
        next.rows = q.rows.map((r) =>
          r.id === row.id ? { ...r, status: "failed", progress: 0, error: error.message ?? "" } : r,
        );
      }
      break;
    }
    case "store_done": {
      next.running_slot = null;
      const job = q.store_jobs[action.fileId];
      if (!job) break;
      const { [action.fileId]: _done, ...rest } = q.store_jobs;
      next.store_jobs = rest;
      const result = action.result ?? {};
      const verb = (job.replaceFolders ?? []).length > 0 ? "was updated" : "was installed";
      const version = result.version ? ` (v${result.version})` : "";
      effects.toast = { text: `${job.name} ${verb}${version}.`, progress: false };
      if (!action.same_place) break;
      effects.store_ended = true;
      const folders = Array.isArray(result.folders) ? result.folders : [];
      const placed = new Set(folders.map(ascii_lower));
      const kept = q.records.filter((r) => !placed.has(ascii_lower(r.folder)));
      const added = folders.map((folder) => {
        const old = q.records.find((r) => ascii_lower(r.folder) === ascii_lower(folder));
        const hash = job.siteHashes?.[folder] ?? null;
        return {
          folder,
          title: old?.title ?? job.name,
          creator: old?.creator ?? null,
          version: old?.version ?? null,
          contentType: old?.contentType ?? null,
          sizeBytes: old?.sizeBytes ?? null,
          enabled: job.enabled,
          location: placed_location(old?.location === "external", action.storage, job.enabled),
          target: old?.target ?? null,
          layoutHash: hash,
          fileId: Number(action.fileId),
          itemId: 0,
          siteVersion: result.version ?? null,
          recordedHash: hash,
          recordedSiteHash: hash,
          linked: old?.linked ?? false,
        };
      });
      next.records = [...kept, ...added];
      break;
    }
    case "store_failed": {
      next.running_slot = null;
      const job = q.store_jobs[action.fileId];
      if (!job) break;
      const error = action.error ?? {};
      if (error.kind === "cancelled" || action.session_ended) {
        const { [action.fileId]: _gone, ...rest } = q.store_jobs;
        next.store_jobs = rest;
      } else {
        next.store_jobs = {
          ...q.store_jobs,
          [action.fileId]: { ...job, status: "failed", progress: 0, error: error.message ?? "" },
        };
      }
      break;
    }
    case "release": {
      // The answer is not applied; a row still shown as running under that
      // id returns to its idle state, so nothing stays busy for ever.
      next.running_slot = null;
      const row = q.rows.find((r) => r.id === action.id && RUNNING.has(r.status));
      if (!row) break;
      next.rows = is_new_row(row)
        ? q.rows.filter((r) => r !== row)
        : q.rows.map((r) => (r === row ? { ...r, status: idle_status(r), progress: 0 } : r));
      break;
    }
    case "dismiss_thanks":
      next.thanks = q.thanks.filter((t) => thanks_key(t.creator) !== action.key);
      break;
    default:
      throw new Error(`unknown queue action ${action.type}`);
  }
  return { q: next, effects };
}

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

/** What a permanent failure is remembered by: the site version and layout it failed at. */
export const failed_mark = (row) => `${row.latest}|${row.siteHashes}`;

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
