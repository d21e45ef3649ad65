// @ts-check
// The values the controller derives from its state on every change. Pure.
import {
  SIMULATORS,
  sim_long_name,
  library_candidates,
  library_count,
  library_kinds,
  store_update_count,
} from "../rules.js";

/** The Community folder of a simulator: chosen by hand, else the first detected one that exists. */
export function community_folder_of(sim, community_paths, detected) {
  const chosen = community_paths?.[sim];
  if (typeof chosen === "string" && chosen !== "") return chosen;
  const found = (detected ?? []).find((d) => d.sim === sim && d.exists);
  return found ? found.communityPath : null;
}

/** The simulators that have a Community folder, in the table's order. */
export function available_sims(community_paths, detected) {
  return SIMULATORS.map((s) => s.id).filter((id) => community_folder_of(id, community_paths, detected) !== null);
}

/** The simulator in use: the chosen one, or the first available one when it has no folder. */
export function effective_sim(state) {
  const { chosen_sim, community_paths, detected, scan_state } = state;
  if (scan_state === "detecting") return chosen_sim;
  if (community_folder_of(chosen_sim, community_paths, detected) !== null) return chosen_sim;
  return available_sims(community_paths, detected)[0] ?? chosen_sim;
}

const RUNNING = new Set(["queued", "downloading", "installing"]);
const EMPTY = Object.freeze([]);

/** The refusal of switching, profiles and uninstalling, first that applies; null when none. */
export function blocked_reason({ sim_running, active_sim, busy, moving }) {
  if (sim_running) return `Close ${sim_long_name(active_sim)} first. It only notices changed add-ons when it starts.`;
  if (busy) return "Wait until the running updates are done.";
  if (moving) return "Wait until the add-ons are moved.";
  return null;
}

/** Why the Store refuses installs; null when it does not (`busy` never refuses a purchase). */
export function install_refusal({ sim_running, active_sim, moving, community_folder }) {
  if (sim_running) return `Close ${sim_long_name(active_sim)} first. It only notices changed add-ons when it starts.`;
  if (moving) return "Wait until the add-ons are moved.";
  if (community_folder === null) return "Choose your Community folder in the settings first.";
  return null;
}

/** The rows of each list, by status and by place. */
function row_lists(rows) {
  const installed_rows = rows.filter((r) => r.folders.length > 0);
  return {
    updates: rows.filter((r) => r.status !== "current" && r.status !== "unmanaged"),
    up_to_date: rows.filter((r) => r.status === "current"),
    unrecognized: rows.filter((r) => r.status === "unmanaged"),
    installed_rows,
    movable_rows: installed_rows.filter((r) => r.location === "community" || r.location === "parked"),
    stored_rows: installed_rows.filter((r) => r.location === "library"),
  };
}

/**
 * The function remembering its last arguments and answer: called again with the same
 * arguments (Object.is), it answers without running.
 * @template {any[]} A, R
 * @param {(...args: A) => R} fn
 * @returns {(...args: A) => R}
 */
export function remember_last(fn) {
  /** @type {A | null} */
  let last = null;
  /** @type {R} */
  let answer;
  return (...args) => {
    if (last === null || args.some((a, i) => !Object.is(a, last[i]))) {
      answer = fn(...args);
      last = args;
    }
    return answer;
  };
}

/**
 * Whether the rows hold a read of the folders: once a sync has answered, and during the next
 * full one, which keeps them. At the start, after a failed read and without a Community folder
 * there are none, and nothing is known of what is on this PC.
 * @param {string} scan_state
 * @param {any[]} rows
 */
export function folders_read(scan_state, rows) {
  return scan_state === "ready" || (scan_state === "scanning" && rows.length > 0);
}

/**
 * What a page says in place of what it would show from the folders while they are not read:
 * that they are read now, that there is no Community folder, or why they could not be read;
 * null in any other scan state.
 * @param {string} scan_state
 * @param {string} scan_error
 */
export function unread_folders_text(scan_state, scan_error) {
  if (scan_state === "detecting" || scan_state === "scanning") return "Reading your add-ons…";
  if (scan_state === "no-folder") {
    return "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings.";
  }
  if (scan_state === "error") {
    const why = String(scan_error ?? "").trim();
    return why === "" ? "The Community folder could not be read." : `The Community folder could not be read: ${why}`;
  }
  return null;
}

/**
 * The counts of the sidebar; null where there is nothing known to count: the two lists and the
 * Library are counted against the site library, so only once the folders are read and the site
 * library with them (a 0 would claim that nothing waits). Unrecognized comes from the disk alone.
 * @param {{folders_read: boolean, library_unknown: boolean, updates: number, up_to_date: number,
 *   unrecognized: number, library_count: number}} known
 * @returns {{updates: number|null, current: number|null, other: number, library: number|null}}
 */
export function sidebar_counts({ folders_read, library_unknown, updates, up_to_date, unrecognized, library_count }) {
  const counted = folders_read && !library_unknown;
  return {
    updates: counted ? updates : null,
    current: counted ? up_to_date : null,
    other: unrecognized,
    library: counted ? library_count : null,
  };
}

/**
 * The candidates of the Library, by kind, with their count in the sidebar. Without a read of
 * the folders there are none: what may already be on this PC is never offered for installing.
 */
function library_of(sim, library, rows, read) {
  const candidates = read ? library_candidates(sim, library, rows) : EMPTY;
  return { candidates, library_kinds: library_kinds(candidates), library_count: library_count(candidates) };
}

/** The number of outdated purchases in the sidebar: counted only once the folders are read. */
function store_count_of(scan_state, purchases, records, sim) {
  return scan_state === "ready" ? store_update_count(purchases, records, sim) : 0;
}

/**
 * The derivation of a controller: the same as `derive`, but what is worked out from the
 * rows, the site library, the records and the purchases (the lists, the Library's
 * candidates and the Store's count) is worked out again only when one of those or the
 * simulator changes, that is once per sync answer (with thousands of add-ons they are the
 * costly part; every other change of the state, a view switch or a toast, reuses them).
 */
export function create_derive() {
  const remembered = {
    lists_of: remember_last(row_lists),
    library_of: remember_last(library_of),
    store_count_of: remember_last(store_count_of),
  };
  return (state) => derive_with(state, remembered);
}

/** Everything derived from the controller's state. */
export function derive(state) {
  return derive_with(state, { lists_of: row_lists, library_of, store_count_of });
}

function derive_with(state, { lists_of, library_of, store_count_of }) {
  const sim = effective_sim(state);
  const community_folder = community_folder_of(sim, state.community_paths, state.detected);
  const storage = state.library_paths?.[sim];
  const storage_folder = typeof storage === "string" && storage !== "" ? storage : null;
  const lists = lists_of(state.rows ?? EMPTY);
  const store_running = Object.values(state.store_jobs ?? {}).filter((j) => j.status !== "failed").length;
  const running_count = lists.updates.filter((r) => RUNNING.has(r.status)).length + store_running;
  // The taken slot counts too: a re-read can rebuild the rows while an install runs.
  const busy = running_count > 0 || (state.running_slot !== null && state.running_slot !== undefined);
  const moving = state.move_status !== null && state.move_status !== undefined;
  const sim_running = (state.running_sims ?? []).includes(sim);
  const read = folders_read(state.scan_state, state.rows ?? EMPTY);
  const { candidates, library_kinds, library_count } = library_of(sim, state.library ?? EMPTY, state.rows ?? EMPTY, read);
  return {
    active_sim: sim,
    community_folder,
    storage_folder,
    available_sims: available_sims(state.community_paths, state.detected),
    sim_running,
    folders_read: read,
    ...lists,
    running_count,
    busy,
    moving,
    busy_or_moving: busy || moving,
    blocked_reason: blocked_reason({ sim_running, active_sim: sim, busy, moving }),
    install_refusal: install_refusal({ sim_running, active_sim: sim, moving, community_folder }),
    candidates,
    library_kinds,
    library_count,
    store_count: store_count_of(state.scan_state, state.purchases ?? EMPTY, state.records ?? EMPTY, sim),
  };
}
