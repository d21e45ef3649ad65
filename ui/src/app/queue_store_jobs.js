// @ts-check
// The install queue's handlers for store purchases: queueing and dropping
// their jobs, starting one, its progress, and its result (the records of the
// folders it placed).
import { purchase_site_hashes, folder_lookup } from "../rules.js";
import {
  unique_folders,
  RUNNING,
  store_replace_folders,
  placed_location,
  without_error,
  progress_of,
  without_job,
  step_to,
} from "./queue_pieces.js";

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

export function on_queue_store(q, action) {
  const { purchase, records } = action;
  const fileId = purchase?.fileId;
  if (fileId === null || fileId === undefined) return step_to(q);
  const old = q.store_jobs[fileId];
  if (old && old.status !== "failed") return step_to(q);
  return step_to(q, { store_jobs: { ...q.store_jobs, [fileId]: store_job(purchase, records ?? []) } });
}

export function on_drop_store(q, action) {
  if (!(action.fileId in q.store_jobs)) return step_to(q);
  return step_to(q, { store_jobs: without_job(q.store_jobs, action.fileId) });
}

export function on_drop_waiting_store(q) {
  const kept = Object.entries(q.store_jobs).filter(([, j]) => RUNNING.has(j.status));
  if (kept.length === Object.keys(q.store_jobs).length) return step_to(q);
  return step_to(q, { store_jobs: Object.fromEntries(kept) });
}

/** Takes the slot for the store job `id`. */
export function start_store_job(q, action, id, job) {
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

export function store_progress(q, key, ev) {
  const job = q.store_jobs[key];
  if (!job || !RUNNING.has(job.status)) return step_to(q);
  const changed =
    ev.phase === "downloading"
      ? { ...job, status: "downloading", progress: progress_of(ev.done, ev.total, job.progress) }
      : { ...job, status: "installing", progress: 100 };
  return step_to(q, { store_jobs: { ...q.store_jobs, [key]: changed } });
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

/**
 * The records after a store install: the folders it placed and those it replaced (all moved
 * away, names compared exactly) give way to the placed ones. A placed folder keeps what the
 * record of the folder it took the place of knew: the one of its name, else a lone replaced
 * one spelled otherwise.
 */
function records_after_store(records, job, action, result) {
  const folders = Array.isArray(result.folders) ? result.folders : [];
  const gone = new Set([...folders, ...(job.replaceFolders ?? [])]);
  const kept = records.filter((r) => !gone.has(r.folder));
  const replaced = records.filter((r) => gone.has(r.folder));
  const old_of = folder_lookup(replaced.map((r) => r.folder));
  const added = folders.map((folder) => {
    const old = replaced.find((r) => r.folder === old_of(folder));
    return store_record(folder, old, job, action, result);
  });
  return [...kept, ...added];
}

export function on_store_done(q, action) {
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

export function on_store_failed(q, action) {
  const job = q.store_jobs[action.fileId];
  if (!job) return step_to(q, { running_slot: null });
  const error = action.error ?? {};
  if (error.kind === "cancelled" || action.session_ended) {
    return step_to(q, { running_slot: null, store_jobs: without_job(q.store_jobs, action.fileId) });
  }
  const failed = { ...job, status: "failed", progress: 0, error: error.message ?? "" };
  return step_to(q, { running_slot: null, store_jobs: { ...q.store_jobs, [action.fileId]: failed } });
}
