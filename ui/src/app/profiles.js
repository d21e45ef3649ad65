// @ts-check
// Profiles: named sets of switched-on add-ons per simulator, kept in the
// settings key "profiles" ({simulator id: [Profile]}, creation order), and the
// controller operations that save, activate, rename and delete them.
//
// Folder names are compared exactly: `alpha` and `ALPHA` are two folders and
// two add-ons. A profile saved by an older version may spell a folder otherwise;
// its names find their folders by `folder_lookup` (a lone other spelling counts,
// a name that could mean either of two twins means neither).
//
// A row whose folders are partly switched on (one on, one off) counts as on:
// saving puts all its folders into the profile, and activating a profile that
// does not cover it switches it off, so nothing outside the profile stays
// loaded. The per-folder states come from the records of the last sync.
import { folder_lookup } from "../rules.js";
import { get_setting, set_setting } from "../settings.js";
import { is_object } from "./decisions.js";

/** The longest profile name, in characters (Unicode code points). */
export const PROFILE_NAME_MAX = 40;

/**
 * @typedef {Object} Profile
 * @property {string} id        random UUID made at creation
 * @property {string} name      trimmed, 1 to 40 characters
 * @property {string[]} enabled the folders that were on when the profile was saved
 */

/** @typedef {Record<string, Profile[]>} ProfileMap */

/** The text cut to at most `max` code points (a surrogate pair is never split). */
export function clip_name(text, max = PROFILE_NAME_MAX) {
  const chars = Array.from(String(text ?? ""));
  return chars.length <= max ? String(text ?? "") : chars.slice(0, max).join("");
}

/**
 * The name field's text held to 40 characters of name: blanks before the name do not count
 * (they are trimmed when it is saved), so a name typed after them is not cut short.
 */
export function clip_name_field(text) {
  const value = String(text ?? "");
  const lead = /^\s*/.exec(value)?.[0] ?? "";
  return lead + clip_name(value.slice(lead.length));
}

/** A profile name as stored: trimmed and cut to 40 characters; "" when nothing is left. */
export function profile_name(text) {
  return clip_name(String(text ?? "").trim()).trim();
}

/**
 * The stored value of "profiles" as a map of well-formed profiles. Values of
 * older versions (migrated as they were from the page's local storage) may lack
 * ids or hold stray entries: a profile without an id gets a new one, entries
 * that are not profiles are dropped. `changed` tells whether anything was
 * mended, so the caller stores the result once.
 * @param {any} value
 * @param {() => string} new_id
 * @returns {{profiles: ProfileMap, changed: boolean}}
 */
export function read_profiles(value, new_id) {
  /** @type {ProfileMap} */
  const profiles = {};
  if (!is_object(value)) return { profiles, changed: value !== null && value !== undefined };
  let changed = false;
  for (const [sim, list] of Object.entries(value)) {
    if (!Array.isArray(list)) {
      changed = true;
      continue;
    }
    const kept = [];
    for (const p of list) {
      const name = is_object(p) && typeof p.name === "string" ? profile_name(p.name) : "";
      if (name === "" || !Array.isArray(p.enabled)) {
        changed = true;
        continue;
      }
      const enabled = p.enabled.filter((f) => typeof f === "string" && f !== "");
      const has_id = typeof p.id === "string" && p.id !== "";
      if (!has_id || name !== p.name || enabled.length !== p.enabled.length) changed = true;
      kept.push({ id: has_id ? p.id : new_id(), name, enabled });
    }
    profiles[sim] = kept;
  }
  return { profiles, changed };
}

/** The rows that are on disk (candidate rows of the queue have no folders). */
export const installed_rows = (rows) => (rows ?? []).filter((r) => r.folders.length > 0);

/**
 * The switched-on state of each folder of the last sync's records.
 * @param {{folder: string, enabled: boolean}[]} records
 * @returns {Map<string, boolean>} folder name -> on
 */
export function folder_states(records) {
  const states = new Map();
  for (const r of records ?? []) states.set(r.folder, !!r.enabled);
  return states;
}

/** A row is on when all its folders are on (`enabled`), or when some of them are (partly on). */
export function row_is_on(row, states) {
  if (row.enabled) return true;
  return row.folders.some((f) => states?.get(f) === true);
}

/** The folders of the installed rows that are on, all folders of each such row. */
export function enabled_folders(rows, states) {
  return installed_rows(rows)
    .filter((r) => row_is_on(r, states))
    .flatMap((r) => r.folders);
}

/**
 * The installed folders the profile's list names, and how many of its names name none
 * (no longer installed, or spelled otherwise by an older version where twins make the
 * name ambiguous).
 * @returns {{folders: Set<string>, gone: number}}
 */
export function profile_folders(profile, rows) {
  const folder_of = folder_lookup(installed_rows(rows).flatMap((r) => r.folders));
  const folders = new Set();
  let gone = 0;
  for (const name of profile.enabled) {
    const folder = folder_of(name);
    if (folder === null) gone += 1;
    else folders.add(folder);
  }
  return { folders, gone };
}

/** Whether every folder of the row is one of the profile's `folders` (`profile_folders`). */
export function covers(folders, row) {
  return row.folders.length > 0 && row.folders.every((f) => folders.has(f));
}

/**
 * What a profile means for the installed rows: the covered rows, those it
 * would switch on and off, how many of its folders are no longer installed,
 * and whether it is active (nothing to switch).
 */
export function profile_summary(profile, rows, states) {
  const installed = installed_rows(rows);
  const { folders, gone } = profile_folders(profile, installed);
  const covered = installed.filter((r) => covers(folders, r));
  // A partly switched-on row that is covered still needs its other folders on.
  const to_on = covered.filter((r) => !r.enabled);
  const to_off = installed.filter((r) => row_is_on(r, states) && !covers(folders, r));
  return { covered, to_on, to_off, gone, active: to_on.length === 0 && to_off.length === 0 };
}

/** The changes that make the rows follow the profile: [{row, enabled}], list order. */
export function activation_changes(profile, rows, states) {
  const { to_on, to_off } = profile_summary(profile, rows, states);
  const off = new Set(to_off);
  return installed_rows(rows)
    .filter((r) => off.has(r) || to_on.includes(r))
    .map((row) => ({ row, enabled: !off.has(row) }));
}

/** The map with a new profile appended to the simulator's list. */
export function add_profile(map, sim, profile) {
  return { ...map, [sim]: [...(map[sim] ?? []), profile] };
}

/** The map with one profile of the simulator changed (by id); the map itself when there is none. */
function change_profile(map, sim, id, change) {
  const list = map[sim] ?? [];
  if (!list.some((p) => p.id === id)) return map;
  return { ...map, [sim]: list.map((p) => (p.id === id ? { ...p, ...change } : p)) };
}

/** The profile's list replaced (name and id kept). */
export const overwrite_profile = (map, sim, id, enabled) => change_profile(map, sim, id, { enabled: [...enabled] });

/** The profile renamed; a name that is empty after trimming changes nothing. */
export function rename_profile(map, sim, id, name) {
  const clean = profile_name(name);
  return clean === "" ? map : change_profile(map, sim, id, { name: clean });
}

/** The map without that profile. */
export function delete_profile(map, sim, id) {
  const list = map[sim] ?? [];
  if (!list.some((p) => p.id === id)) return map;
  return { ...map, [sim]: list.filter((p) => p.id !== id) };
}

/**
 * The records after a switch: folders of the rows that now show the wanted
 * state take that state, so a row that was partly on stops counting as on
 * once it has been switched off. Rows that failed keep their records (a
 * failed switch asks for a full re-read anyway).
 * @param {any[]} records
 * @param {{row: any, enabled: boolean}[]} changes
 * @param {any[]} rows_now the rows after the switch
 */
export function records_after_switch(records, changes, rows_now) {
  const wanted = new Map();
  for (const { row, enabled } of changes) {
    const now = rows_now.find((r) => r.id === row.id);
    if (!now || now.enabled !== enabled) continue;
    for (const f of row.folders) wanted.set(f, enabled);
  }
  if (wanted.size === 0) return records;
  let changed = false;
  const next = records.map((r) => {
    const on = wanted.get(r.folder);
    if (on === undefined || r.enabled === on) return r;
    changed = true;
    return { ...r, enabled: on };
  });
  return changed ? next : records;
}

/** @typedef {import("./controller.js").Controller} Controller */

/**
 * Adds the profiles to the controller: the state `profiles` (from the
 * settings, mended once when an older version left it malformed) and the
 * operations `enabled_folders`, `save_profile` (name), `overwrite_profile`,
 * `rename_profile` (profile, name), `delete_profile` and `activate_profile`
 * (profile). Saving and overwriting need the rows of a finished read
 * (scan state "ready"): during a read the rows may be empty or belong to the
 * simulator shown before. Activating is refused while `blocked_reason` is
 * set. Each returns whether it did something (activation: a promise).
 * @param {Controller} c the controller object
 */
export function attach_profiles(c) {
  load_profiles(c);
  add_editing_operations(c);
  // One activation at a time: a second click before the first switch has
  // answered would send the same changes for folders already being moved.
  c.mem.activating_profile = false;
  c.ops.activate_profile = (profile) => activate(c, profile);
}

/** The stored profiles into the state; a malformed value is stored mended, once. @param {Controller} c */
function load_profiles(c) {
  const { profiles, changed } = read_profiles(c.state.profiles ?? get_setting("profiles", null), () =>
    c.env.random_uuid(),
  );
  c.update({ profiles });
  if (changed) set_setting("profiles", profiles);
}

/** The simulator whose profiles are shown. @param {Controller} c */
const shown_sim = (c) => c.derived().active_sim;
/** The folders' switched-on states of the last sync. @param {Controller} c */
const states_of = (c) => folder_states(c.state.records);
/** The rows are those of a finished read. @param {Controller} c */
const rows_ready = (c) => c.state.scan_state === "ready";

/** Stores and shows a changed map; false when nothing changed. @param {Controller} c @param {ProfileMap} map */
function store_profiles(c, map) {
  if (map === c.state.profiles) return false;
  set_setting("profiles", map, { deliberate: true });
  c.update({ profiles: map });
  return true;
}

/** Operations `enabled_folders`, `save_profile`, `overwrite_profile`, `rename_profile`, `delete_profile`. @param {Controller} c */
function add_editing_operations(c) {
  const { ops } = c;
  ops.enabled_folders = () => enabled_folders(c.state.rows, states_of(c));
  ops.save_profile = (name) => {
    const clean = profile_name(name);
    if (clean === "" || !rows_ready(c)) return false;
    const profile = { id: c.env.random_uuid(), name: clean, enabled: ops.enabled_folders() };
    return store_profiles(c, add_profile(c.state.profiles, shown_sim(c), profile));
  };
  ops.overwrite_profile = (profile) => {
    if (!rows_ready(c)) return false;
    return store_profiles(c, overwrite_profile(c.state.profiles, shown_sim(c), profile.id, ops.enabled_folders()));
  };
  ops.rename_profile = (profile, name) =>
    store_profiles(c, rename_profile(c.state.profiles, shown_sim(c), profile.id, name));
  ops.delete_profile = (profile) => store_profiles(c, delete_profile(c.state.profiles, shown_sim(c), profile.id));
}

/** Switches the rows to follow the profile; false when refused or nothing changes. @param {Controller} c */
async function activate(c, profile) {
  if (c.mem.activating_profile || c.derived().blocked_reason || !rows_ready(c)) return false;
  const switch_rows = c.ops.switch_rows;
  if (typeof switch_rows !== "function") return false;
  const changes = activation_changes(profile, c.state.rows, states_of(c));
  if (changes.length === 0) return false;
  c.mem.activating_profile = true;
  try {
    await switch_rows(changes);
  } finally {
    c.mem.activating_profile = false;
  }
  return true;
}
