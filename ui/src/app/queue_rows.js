// @ts-check
// The install queue's handlers for the rows of the lists: queueing and
// unqueueing them, starting one, its progress, its result (the rows it
// replaced, the quota, the thank-you cards) and the cards' dismissal.
import { is_new_row, thanks_key } from "../rules.js";
import { format_time } from "../format.js";
import {
  unique_folders,
  RUNNING,
  row_key,
  row_site_hashes,
  row_folder_hint,
  placed_location,
  without_error,
  progress_of,
  has_file_id,
  idle_row,
  give_back,
  step_to,
} from "./queue_pieces.js";

/** @typedef {import("./queue_pieces.js").QueueState} QueueState */
/** @typedef {import("./queue_pieces.js").QueueEffects} QueueEffects */

// Queueing rows -----------------------------------------------------------------------

/** The toast for rows newly added to the queue; null when none is new. */
function queued_toast(fresh, sim_running) {
  if (fresh.length === 0) return null;
  const head =
    fresh.length === 1 ? `${fresh[0].title} was added to the queue.` : `${fresh.length} add-ons were added to the queue.`;
  const tail = sim_running ? " It starts when you close the simulator." : "";
  return { text: head + tail, progress: true };
}

export function on_queue_rows(q, action) {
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

export function on_cancel_queued(q, action) {
  const row = q.rows.find((r) => r.id === action.id);
  if (!row || row.status !== "queued") return step_to(q);
  return step_to(q, { rows: give_back(q.rows, row, (r) => r.id === row.id) });
}

export function on_unqueue_rows(q) {
  if (!q.rows.some((r) => r.status === "queued")) return step_to(q);
  const rows = q.rows
    .filter((r) => !(r.status === "queued" && is_new_row(r)))
    .map((r) => (r.status === "queued" ? idle_row(r) : r));
  return step_to(q, { rows });
}

/** Takes the slot for the row. */
export function start_row_job(q, action, row) {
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

export function row_progress(q, id, ev) {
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

/**
 * The rows after the row's install placed `folders`: rows whose folders were replaced leave.
 * Placement replaces the folders of exactly the placed names; a twin that differs only in
 * case stays.
 */
function rows_after_install(rows, row, folders, version, storage) {
  const placed = new Set(folders);
  return rows
    .filter((r) => r.id === row.id || !r.folders.some((f) => placed.has(f)))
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

export function on_row_done(q, action) {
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

export function on_row_failed(q, action) {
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
export function on_release(q, action) {
  const row = q.rows.find((r) => r.id === action.id && RUNNING.has(r.status));
  if (!row) return step_to(q, { running_slot: null });
  return step_to(q, { running_slot: null, rows: give_back(q.rows, row, (r) => r === row) });
}

export function on_dismiss_thanks(q, action) {
  return step_to(q, { thanks: q.thanks.filter((t) => thanks_key(t.creator) !== action.key) });
}
