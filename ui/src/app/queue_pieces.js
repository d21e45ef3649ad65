// @ts-check
// The pieces the install queue's handlers share: folder names, the rows' and
// store jobs' small rules, the queue's state and effects, and the step that
// lays a patch over the state.
import { idle_status, is_new_row, entry_items } from "../rules.js";

// Folder names -------------------------------------------------------------------

/** The folders without repeats (names compared exactly: `alpha` and `ALPHA` are two), first occurrence kept. */
export function unique_folders(folders) {
  const seen = new Set();
  const out = [];
  for (const f of folders ?? []) {
    if (typeof f !== "string" || f === "" || seen.has(f)) continue;
    seen.add(f);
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
export function row_folder_hint(row) {
  if (row.folders.length > 0) return row.folders[0];
  if (row.slug) return row.itemId === 0 ? row.slug : `${row.slug}-${row.itemId}`;
  return null;
}

/** Where an installed folder lies after an install. */
export function placed_location(was_external, storage, enabled) {
  if (was_external) return "external";
  if (storage) return "library";
  return enabled ? "community" : "parked";
}

export const without_error = (obj) => {
  const { error, ...rest } = obj;
  return rest;
};

export function progress_of(done, total, previous) {
  if (typeof total === "number" && total !== 0) return Math.min(100, (done / total) * 100);
  return previous;
}

export const has_file_id = (row) => row.fileId !== null && row.fileId !== undefined;

/** A row back in its idle state (outdated, current or failed as before it was queued). */
export const idle_row = (row) => ({ ...row, status: idle_status(row), progress: 0 });

/**
 * The rows once `row` no longer waits or runs: a new row (a candidate) leaves the
 * list, an installed one returns to its idle state. `is_it` tells the row's entry.
 */
export function give_back(rows, row, is_it) {
  return is_new_row(row) ? rows.filter((r) => !is_it(r)) : rows.map((r) => (is_it(r) ? idle_row(r) : r));
}

/** The store jobs without the one of `fileId`. */
export function without_job(store_jobs, fileId) {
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
export const step_to = (q, patch = {}, effects = {}) => ({ q: { ...q, ...patch }, effects });
