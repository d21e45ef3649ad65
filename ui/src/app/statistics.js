// @ts-check
// The numbers of the Statistics view: counters and groups of the installed
// rows (by type, by storage place, by creator), the largest add-ons, what each
// profile loads, and the geometry and texts of the bar rows. Pure functions of
// the rows; the view recomputes them on every rendering.
import { count_phrase, format_size } from "../format.js";
import { LATEST_UNKNOWN } from "../components/row_rules.js";
import { covers, installed_rows, profile_folders } from "./profiles.js";
import { unread_folders_text } from "./derive.js";

/**
 * @typedef {Object} StatGroup
 * @property {string} key
 * @property {string} label
 * @property {number} total   rows in the group
 * @property {number} on      of those, switched on
 * @property {number} bytes   their size on disk, an unknown size counting 0
 * @property {number} onBytes the same over the switched-on rows
 */

/** The type groups in display order: [category, label]. */
export const CATEGORY_GROUPS = Object.freeze([
  ["Scenery", "Scenery and airports"],
  ["Aircraft", "Aircraft"],
  ["Livery", "Liveries"],
  ["Utility", "Utilities and other"],
]);

/** Creator groups shown before the rest is summed up in one line. */
export const CREATOR_LIMIT = 7;
/** Rows in "Largest add-ons". */
export const LARGEST_LIMIT = 8;

/** part / whole as a whole percentage, halves rounded up; 0 when whole is 0. */
export function percent_of(part, whole) {
  if (!whole) return 0;
  return Math.floor((part / whole) * 100 + 0.5);
}

const size = (row) => row.diskBytes ?? 0;

/**
 * Where a row's files are: the storage folder, the Community folder's disk, or
 * a folder of the user's own (an external link), named by what holds it: a
 * drive letter, else the mounted volume a Linux user knows it by (a folder
 * under /media/{user}/, /run/media/{user}/ or /mnt/). Other targets (none, a
 * network path, a folder of the system disk) are "elsewhere".
 * @returns {{key: string, label: string}}
 */
export function place_of(row) {
  if (row.location === "library") return { key: "library", label: "Storage folder" };
  if (row.location === "external") {
    const holder = volume_of(row.target);
    if (holder) return { key: "own:" + holder, label: `Your folders on ${holder}` };
    return { key: "own", label: "Your folders elsewhere" };
  }
  return { key: "community", label: "Community folder's drive" };
}

/** "D:" for a lettered drive, the mount point for a mounted volume, else null. */
export function volume_of(target) {
  if (typeof target !== "string") return null;
  const drive = /^([A-Za-z]):/.exec(target);
  if (drive) return drive[1].toUpperCase() + ":";
  const mount =
    /^(\/run\/media\/[^/]+\/[^/]+)(?:\/|$)/.exec(target) ??
    /^(\/media\/[^/]+\/[^/]+)(?:\/|$)/.exec(target) ??
    /^(\/mnt\/[^/]+)(?:\/|$)/.exec(target);
  return mount ? mount[1] : null;
}

/**
 * Groups rows by key, in the order of each group's first row, labelled as
 * that first row gives it.
 * @param {any[]} rows
 * @param {(row: any) => {key: string, label: string}} key_of
 * @returns {StatGroup[]}
 */
export function group_rows(rows, key_of) {
  /** @type {Map<string, StatGroup>} */
  const groups = new Map();
  for (const row of rows) {
    const { key, label } = key_of(row);
    let g = groups.get(key);
    if (!g) {
      g = { key, label, total: 0, on: 0, bytes: 0, onBytes: 0 };
      groups.set(key, g);
    }
    g.total += 1;
    g.bytes += size(row);
    if (row.enabled) {
      g.on += 1;
      g.onBytes += size(row);
    }
  }
  return [...groups.values()];
}

/** Largest first: by bytes, then by rows; ties keep their order (the sort is stable). */
export function sort_groups(groups) {
  return [...groups].sort((a, b) => b.bytes - a.bytes || b.total - a.total);
}

/** A row's creator: its author trimmed, compared without letter case. */
export function creator_of(row) {
  const name = String(row.author ?? "").trim();
  return name === "" ? { key: "", label: "Unknown creator" } : { key: name.toLowerCase(), label: name };
}

/** The largest creator groups, the rest summed up in one "others" group. */
export function creator_groups(rows) {
  const sorted = sort_groups(group_rows(rows, creator_of));
  if (sorted.length <= CREATOR_LIMIT) return sorted;
  const rest = sorted.slice(CREATOR_LIMIT);
  const n = rest.length;
  const others = {
    key: "others",
    label: `${n} other ${n === 1 ? "creator" : "creators"}`,
    total: 0,
    on: 0,
    bytes: 0,
    onBytes: 0,
  };
  for (const g of rest) {
    others.total += g.total;
    others.on += g.on;
    others.bytes += g.bytes;
    others.onBytes += g.onBytes;
  }
  return [...sorted.slice(0, CREATOR_LIMIT), others];
}

/** Everything the Statistics view shows about the installed rows. */
export function compute_statistics(rows) {
  const r = installed_rows(rows);
  const [all] = group_rows(r, () => ({ key: "all", label: "All add-ons" }));
  const by_category = group_rows(r, (row) => ({ key: row.category, label: row.category }));
  return {
    all: all ?? { key: "all", label: "All add-ons", total: 0, on: 0, bytes: 0, onBytes: 0 },
    checked: r.filter((row) => row.status !== "unmanaged").length,
    updates: r.filter((row) => row.status === "outdated" || row.status === "failed").length,
    unmatched: r.filter((row) => row.status === "unmanaged").length,
    unknownSize: r.filter((row) => row.diskBytes === null || row.diskBytes === undefined).length,
    byCategory: CATEGORY_GROUPS.flatMap(([category, label]) => {
      const g = by_category.find((x) => x.key === category);
      return g ? [{ ...g, label }] : [];
    }),
    byPlace: sort_groups(group_rows(r, place_of)),
    byCreator: creator_groups(r),
    largest: r
      .filter((row) => row.diskBytes !== null && row.diskBytes !== undefined)
      .sort((a, b) => b.diskBytes - a.diskBytes)
      .slice(0, LARGEST_LIMIT),
  };
}

/** What a profile loads: the installed rows it covers, all counted as on. */
export function profile_load(profile, rows) {
  const installed = installed_rows(rows);
  const { folders } = profile_folders(profile, installed);
  const covered = installed.filter((row) => covers(folders, row));
  const bytes = covered.reduce((sum, row) => sum + size(row), 0);
  return { key: profile.id, label: profile.name, total: covered.length, on: covered.length, bytes, onBytes: bytes };
}

/** Width of a bar's span in percent of the track: at least 2, or 0 without a reference. */
export function span_width(value, reference) {
  if (!(reference > 0)) return 0;
  return Math.max(2, (value / reference) * 100);
}

/**
 * @typedef {Object} BarRow
 * @property {string} key
 * @property {string} name
 * @property {string|null} sub   muted text after the name
 * @property {boolean} off       the whole row muted
 * @property {string} count
 * @property {string} size
 * @property {number} span       percent of the track
 * @property {number} fill       percent of the span
 * @property {string} tooltip
 */

/** The bar rows of a card of groups; M = the card's largest group. @returns {BarRow[]} */
export function group_bar_rows(groups) {
  const max = groups.reduce((m, g) => Math.max(m, g.bytes), 0);
  return groups.map((g) => ({
    key: g.key,
    name: g.label,
    sub: null,
    off: false,
    count: `${g.on} of ${g.total} on`,
    size: g.bytes === 0 ? "–" : format_size(g.bytes),
    span: span_width(g.bytes, max),
    fill: g.bytes > 0 ? (g.onBytes / g.bytes) * 100 : percent_of(g.on, g.total),
    tooltip: `${g.label}: ${g.on} of ${g.total} switched on, ${format_size(g.onBytes)} of ${format_size(g.bytes)} loaded`,
  }));
}

/** The rows of "Largest add-ons", measured against the first (largest). @returns {BarRow[]} */
export function size_bar_rows(largest) {
  const reference = largest[0]?.diskBytes ?? 0;
  return largest.map((row) => ({
    key: row.id,
    name: row.title,
    sub: row.variant ? row.variant : null,
    off: !row.enabled,
    count: row.enabled ? "On" : "Off",
    size: format_size(row.diskBytes),
    span: span_width(row.diskBytes, reference),
    fill: row.enabled ? 100 : 0,
    tooltip: `${row.title}: ${format_size(row.diskBytes)}, ${row.enabled ? "switched on" : "switched off"}`,
  }));
}

/** The rows of "What each profile loads", measured against all add-ons. @returns {BarRow[]} */
export function profile_bar_rows(loads, all_bytes) {
  return loads.map((g) => ({
    key: g.key,
    name: g.label,
    sub: null,
    off: false,
    count: count_phrase(g.total, "add-on", "add-ons"),
    size: format_size(g.bytes),
    span: span_width(g.bytes, all_bytes),
    fill: 100,
    tooltip: `${g.label}: ${count_phrase(g.total, "add-on", "add-ons")}, ${format_size(g.bytes)}`,
  }));
}

/**
 * The tile "Updates waiting": its value, whether it offers the Updates list and otherwise its
 * note. Waiting updates and the add-ons checked against Skyloft are known only from the site
 * library: while it could not be read the tile shows no number and says why, as the rows do.
 * @param {{updates: number, checked: number}} stats
 * @param {boolean} library_unknown the site library could not be read in this session
 * @returns {{value: string, show_updates: boolean, note: string|null}}
 */
export function updates_tile({ updates, checked }, library_unknown) {
  if (library_unknown) return { value: "–", show_updates: false, note: LATEST_UNKNOWN };
  if (updates > 0) return { value: String(updates), show_updates: true, note: null };
  return { value: "0", show_updates: false, note: `${count_phrase(checked, "add-on is", "add-ons are")} checked against Skyloft` };
}

/** The introduction above the numbers. */
export function statistics_intro(sim_name, unknown_size) {
  let text = `Your ${sim_name} add-ons on this PC. Sizes are space on disk`;
  if (unknown_size > 0) {
    const one = unknown_size === 1;
    text += `; ${unknown_size} ${one ? "add-on has" : "add-ons have"} no readable size and ${one ? "is" : "are"} left out of them`;
  }
  return text + ".";
}

/**
 * What the page says instead of numbers, or null when it shows them: while
 * the folders are read, when they could not be read, when there is no
 * Community folder, and when nothing is installed.
 */
export function statistics_placeholder(scan_state, scan_error, sim_name, total) {
  const unread = unread_folders_text(scan_state, scan_error);
  if (unread !== null) return unread;
  if (total === 0) return `No add-ons found for ${sim_name} yet. Numbers appear here once there are some.`;
  return null;
}
