// @ts-check
// The install queue's decisions: one pure reducer over the rows, the store
// jobs, the running slot, the thank-you cards and the records. It is a table
// of small handlers, one per message; each answers the new state and the
// effects the controller applies (see queue.js).
import {
  idle_status,
  is_new_row,
  entry_items,
  purchase_site_hashes,
  ascii_lower,
  thanks_key,
} from "../rules.js";
import { format_time } from "../format.js";

// Folder names -------------------------------------------------------------------

/** The folders without repeats (ignoring ASCII case, as the back end does), first occurrence kept. */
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

export const RUNNING = new Set(["downloading", "installing"]);

/** Kinds of failure that a later automatic attempt at the same version would repeat. */
export const PERMANENT_KINDS = new Set(["format", "store_limit", "not_found"]);

/** The install id of a row's job. */
export const row_key = (row) => `${row.fileId}:${row.itemId}`;

/** What a permanent failure is remembered by: the site version and layout it failed at. */
export const failed_mark = (row) => `${row.latest}|${row.siteHashes}`;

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

const has_file_id = (row) => row.fileId !== null && row.fileId !== undefined;

/** A row back in its idle state (outdated, current or failed as before it was queued). */
const idle_row = (row) => ({ ...row, status: idle_status(row), progress: 0 });

/**
 * The rows once `row` no longer waits or runs: a new row (a candidate) leaves the
 * list, an installed one returns to its idle state. `is_it` tells the row's entry.
 */
function give_back(rows, row, is_it) {
  return is_new_row(row) ? rows.filter((r) => !is_it(r)) : rows.map((r) => (is_it(r) ? idle_row(r) : r));
}

/** The store jobs without the one of `fileId`. */
function without_job(store_jobs, fileId) {
  const { [fileId]: _gone, ...rest } = store_jobs;
  return rest;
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

// State and effects -------------------------------------------------------------------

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

/** @typedef {{q: QueueState, effects: QueueEffects}} QueueStep */

/**
 * A step that lays `patch` over the state.
 * @param {QueueState} q
 * @param {Partial<QueueState>} [patch]
 * @param {QueueEffects} [effects]
 * @returns {QueueStep}
 */
const step_to = (q, patch = {}, effects = {}) => ({ q: { ...q, ...patch }, effects });

// Queueing rows -----------------------------------------------------------------------

/** The toast for rows newly added to the queue; null when none is new. */
function queued_toast(fresh, sim_running) {
  if (fresh.length === 0) return null;
  const head =
    fresh.length === 1 ? `${fresh[0].title} was added to the queue.` : `${fresh.length} add-ons were added to the queue.`;
  const tail = sim_running ? " It starts when you close the simulator." : "";
  return { text: head + tail, progress: true };
}

function on_queue_rows(q, action) {
  const given = action.rows ?? [];
  const ids = new Set(given.map((r) => r.id));
  const newly = [];
  const rows = q.rows.map((r) => {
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
    rows.push({ ...without_error(r), status: "queued", progress: 0 });
    newly.push(r);
  }
  const toast = queued_toast(newly.filter(is_new_row), action.sim_running);
  return step_to(q, { rows }, toast ? { toast } : {});
}

function on_cancel_queued(q, action) {
  const row = q.rows.find((r) => r.id === action.id);
  if (!row || row.status !== "queued") return step_to(q);
  return step_to(q, { rows: give_back(q.rows, row, (r) => r.id === row.id) });
}

function on_unqueue_rows(q) {
  if (!q.rows.some((r) => r.status === "queued")) return step_to(q);
  const rows = q.rows
    .filter((r) => !(r.status === "queued" && is_new_row(r)))
    .map((r) => (r.status === "queued" ? idle_row(r) : r));
  return step_to(q, { rows });
}

// Queueing store purchases ----------------------------------------------------------------

/** The job of a store purchase, compared with its local records. */
function store_job(purchase, records) {
  const hashes = purchase_site_hashes(purchase);
  const replace = store_replace_folders(purchase, records);
  return {
    status: "queued",
    progress: 0,
    name: purchase.name,
    replaceFolders: replace,
    folderHint: replace[0] ?? Object.keys(hashes)[0] ?? purchase.slug ?? null,
    enabled: records.length === 0 ? true : records.every((r) => r.enabled),
    version: purchase.version ?? null,
    siteHashes: hashes,
  };
}

function on_queue_store(q, action) {
  const { purchase, records } = action;
  const fileId = purchase?.fileId;
  if (fileId === null || fileId === undefined) return step_to(q);
  const old = q.store_jobs[fileId];
  if (old && old.status !== "failed") return step_to(q);
  return step_to(q, { store_jobs: { ...q.store_jobs, [fileId]: store_job(purchase, records ?? []) } });
}

function on_drop_store(q, action) {
  if (!(action.fileId in q.store_jobs)) return step_to(q);
  return step_to(q, { store_jobs: without_job(q.store_jobs, action.fileId) });
}

function on_drop_waiting_store(q) {
  const kept = Object.entries(q.store_jobs).filter(([, j]) => RUNNING.has(j.status));
  if (kept.length === Object.keys(q.store_jobs).length) return step_to(q);
  return step_to(q, { store_jobs: Object.fromEntries(kept) });
}

// Starting the next job ---------------------------------------------------------------------

/** Takes the slot for the store job `id`. */
function start_store_job(q, action, id, job) {
  const fileId = Number(id);
  const slot = `store:${fileId}`;
  const store_jobs = { ...q.store_jobs, [id]: { ...without_error(job), status: "downloading", progress: 0 } };
  const command = {
    fileId,
    communityPath: action.community,
    libraryPath: action.storage ?? null,
    replaceFolders: unique_folders(job.replaceFolders),
    folderHint: job.folderHint,
    enabled: job.enabled,
    version: job.version,
    siteHashes: job.siteHashes,
  };
  return step_to(q, { running_slot: slot, store_jobs }, { start: { kind: "store", slot, job: command } });
}

/** Takes the slot for the row. */
function start_row_job(q, action, row) {
  const rows = q.rows.map((r) =>
    r.id === row.id
      ? { ...without_error(r), status: "downloading", progress: 0, doneBytes: 0, totalBytes: null, attempt: 1 }
      : r,
  );
  const command = {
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
  };
  return step_to(q, { running_slot: row.id, rows }, { start: { kind: "row", slot: row.id, job: command } });
}

/** Store jobs go first, lowest file id first; then rows in list order. */
function on_start(q, action) {
  if (q.running_slot !== null || !action.ready) return step_to(q);
  const waiting = Object.entries(q.store_jobs)
    .filter(([, j]) => j.status === "queued")
    .sort((a, b) => Number(a[0]) - Number(b[0]));
  if (waiting.length > 0) return start_store_job(q, action, waiting[0][0], waiting[0][1]);
  const row = q.rows.find((r) => r.status === "queued" && has_file_id(r));
  return row ? start_row_job(q, action, row) : step_to(q);
}

// Progress ------------------------------------------------------------------------------------

function store_progress(q, key, ev) {
  const job = q.store_jobs[key];
  if (!job || !RUNNING.has(job.status)) return step_to(q);
  const changed =
    ev.phase === "downloading"
      ? { ...job, status: "downloading", progress: progress_of(ev.done, ev.total, job.progress) }
      : { ...job, status: "installing", progress: 100 };
  return step_to(q, { store_jobs: { ...q.store_jobs, [key]: changed } });
}

function row_progress(q, id, ev) {
  const row = q.rows.find((r) => has_file_id(r) && row_key(r) === id && RUNNING.has(r.status));
  if (!row) return step_to(q);
  const changed =
    ev.phase === "downloading"
      ? {
          ...row,
          status: "downloading",
          progress: progress_of(ev.done, ev.total, row.progress),
          doneBytes: ev.done,
          totalBytes: ev.total ?? null,
          attempt: ev.attempt,
        }
      : { ...row, status: "installing", progress: 100 };
  return step_to(q, { rows: q.rows.map((r) => (r === row ? changed : r)) });
}

function on_progress(q, action) {
  const ev = action.event ?? {};
  const id = String(ev.id ?? "");
  if (id.startsWith("store:")) return store_progress(q, id.slice("store:".length), ev);
  return row_progress(q, id, ev);
}

// A row's result --------------------------------------------------------------------------

/** The session's quota from an answer's rate limit. */
function quota_of(rate_limit) {
  const has_both = typeof rate_limit.limit === "number" && typeof rate_limit.remaining === "number";
  return {
    limit: rate_limit.limit ?? null,
    remaining: rate_limit.remaining ?? null,
    resetAt: rate_limit.resetAt ?? null,
    used: has_both ? rate_limit.limit - rate_limit.remaining : null,
  };
}

/** The thank-you cards after `row` was installed: its creator's card first; unchanged without donation links. */
function thanks_after(thanks, row) {
  if (!(row.creator && Array.isArray(row.creator.donation) && row.creator.donation.length > 0)) return thanks;
  const key = thanks_key(row.creator);
  const old = thanks.find((t) => thanks_key(t.creator) === key);
  const titles = old ? [...old.titles] : [];
  if (!titles.includes(row.title)) titles.push(row.title);
  const card = { creator: row.creator, titles, fresh: is_new_row(row) && (old ? old.fresh : true) };
  return [card, ...thanks.filter((t) => thanks_key(t.creator) !== key)];
}

/** The rows after the row's install placed `folders`: rows whose folders were replaced leave. */
function rows_after_install(rows, row, folders, version, storage) {
  const placed = new Set(folders.map(ascii_lower));
  return rows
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
            location: placed_location(r.location === "external", storage, r.enabled),
          }
        : r,
    );
}

function on_row_done(q, action) {
  const result = action.result ?? {};
  /** @type {QueueEffects} */
  const effects = result.rateLimit ? { quota: quota_of(result.rateLimit) } : {};
  const row = q.rows.find((r) => r.id === action.id);
  if (!row) return step_to(q, { running_slot: null }, effects);
  const folders = Array.isArray(result.folders) ? result.folders : [];
  const version = result.version ? result.version : row.latest;
  const patch = { running_slot: null, rows: rows_after_install(q.rows, row, folders, version, action.storage) };
  const thanks = thanks_after(q.thanks, row);
  return step_to(q, thanks === q.thanks ? patch : { ...patch, thanks }, effects);
}

/** The daily download limit was reached: every waiting row goes back, the quota is used up. */
function row_rate_limited(q, row, error) {
  const waits = (r) => r.status === "queued" || r.id === row.id;
  const rows = q.rows.filter((r) => !(is_new_row(r) && waits(r))).map((r) => (waits(r) ? idle_row(r) : r));
  const limit = q.quota?.limit ?? null;
  const when = error.resetAt ? `. The next one is possible from ${format_time(error.resetAt)}` : "";
  return step_to(
    q,
    { running_slot: null, rows },
    {
      quota: { limit, used: limit, remaining: 0, resetAt: error.resetAt ?? null },
      banner: `Today's free downloads are used up${when}. Premium members have no limit.`,
    },
  );
}

function on_row_failed(q, action) {
  const row = q.rows.find((r) => r.id === action.id);
  if (!row) return step_to(q, { running_slot: null });
  const error = action.error ?? {};
  if (error.kind === "cancelled") {
    return step_to(q, { running_slot: null, rows: give_back(q.rows, row, (r) => r.id === row.id) });
  }
  if (error.kind === "rate_limited") return row_rate_limited(q, row, error);
  const rows = q.rows.map((r) => (r.id === row.id ? { ...r, status: "failed", progress: 0, error: error.message ?? "" } : r));
  return step_to(q, { running_slot: null, rows });
}

/**
 * The answer is not applied; a row still shown as running under that id
 * returns to its idle state, so nothing stays busy for ever.
 */
function on_release(q, action) {
  const row = q.rows.find((r) => r.id === action.id && RUNNING.has(r.status));
  if (!row) return step_to(q, { running_slot: null });
  return step_to(q, { running_slot: null, rows: give_back(q.rows, row, (r) => r === row) });
}

// A store job's result ---------------------------------------------------------------------

/** The record a store install leaves for `folder`, keeping what the old record knew. */
function store_record(folder, old, job, action, result) {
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
}

/** The records after a store install: the folders it placed replace their records. */
function records_after_store(records, job, action, result) {
  const folders = Array.isArray(result.folders) ? result.folders : [];
  const placed = new Set(folders.map(ascii_lower));
  const kept = records.filter((r) => !placed.has(ascii_lower(r.folder)));
  const added = folders.map((folder) => {
    const old = records.find((r) => ascii_lower(r.folder) === ascii_lower(folder));
    return store_record(folder, old, job, action, result);
  });
  return [...kept, ...added];
}

function on_store_done(q, action) {
  const job = q.store_jobs[action.fileId];
  if (!job) return step_to(q, { running_slot: null });
  const result = action.result ?? {};
  const verb = (job.replaceFolders ?? []).length > 0 ? "was updated" : "was installed";
  const version = result.version ? ` (v${result.version})` : "";
  const toast = { text: `${job.name} ${verb}${version}.`, progress: false };
  const patch = { running_slot: null, store_jobs: without_job(q.store_jobs, action.fileId) };
  // An answer for another simulator or folder leaves the records of this one alone.
  if (!action.same_place) return step_to(q, patch, { toast });
  const records = records_after_store(q.records, job, action, result);
  return step_to(q, { ...patch, records }, { toast, store_ended: true });
}

function on_store_failed(q, action) {
  const job = q.store_jobs[action.fileId];
  if (!job) return step_to(q, { running_slot: null });
  const error = action.error ?? {};
  if (error.kind === "cancelled" || action.session_ended) {
    return step_to(q, { running_slot: null, store_jobs: without_job(q.store_jobs, action.fileId) });
  }
  const failed = { ...job, status: "failed", progress: 0, error: error.message ?? "" };
  return step_to(q, { running_slot: null, store_jobs: { ...q.store_jobs, [action.fileId]: failed } });
}

function on_dismiss_thanks(q, action) {
  return step_to(q, { thanks: q.thanks.filter((t) => thanks_key(t.creator) !== action.key) });
}

// The reducer -------------------------------------------------------------------------------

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
