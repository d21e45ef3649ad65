// @ts-check
// The decisions of the Home page: the status line, the creators of the
// installed add-ons, the feed and the store shelf. Pure.
import { format_count } from "../format.js";

/**
 * The status line under the greeting, first that applies. A failed read is
 * shown as such: with no rows known, "Nothing is installed" would be wrong.
 */
export function home_status({ loading, scan_state, scan_error, update_count, installed_count, sim_name, library_unknown = false }) {
  if (loading) return "Looking at your add-ons…";
  if (scan_state === "error") return `The Community folder could not be read. ${scan_error}`.trimEnd();
  if (update_count > 0) {
    return `${update_count} ${update_count === 1 ? "add-on has" : "add-ons have"} a new version.`;
  }
  if (installed_count > 0 && library_unknown) {
    return `Updates cannot be checked right now. ${installed_count} ${installed_count === 1 ? "add-on is" : "add-ons are"} installed for ${sim_name}.`;
  }
  if (installed_count > 0) return `All ${installed_count} add-ons for ${sim_name} are up to date.`;
  return `Nothing is installed for ${sim_name} yet. Your Skyloft downloads are in the Library.`;
}

/** Same creator: equal ids when both have one, else equal names. */
export function same_creator(a, b) {
  const has_id = (c) => c.id !== null && c.id !== undefined;
  if (has_id(a) && has_id(b)) return a.id === b.id;
  return a.name === b.name;
}

/**
 * The creators of the installed add-ons and the followed ones, most installs
 * first, then pro creators: [{creator, installed, followed}].
 */
export function merge_creators(rows, follows) {
  const list = [];
  for (const row of rows ?? []) {
    if (!row.creator || !(row.folders?.length > 0)) continue;
    const found = list.find((e) => same_creator(e.creator, row.creator));
    if (found) found.installed += 1;
    else list.push({ creator: row.creator, installed: 1, followed: false });
  }
  for (const creator of follows?.creators ?? []) {
    const found = list.find((e) => same_creator(e.creator, creator));
    if (found) {
      const donation = found.creator.donation?.length > 0 ? found.creator.donation : creator.donation;
      found.creator = { ...found.creator, ...creator, donation };
      found.followed = true;
    } else {
      list.push({ creator, installed: 0, followed: true });
    }
  }
  return list
    .map((e, index) => ({ e, index }))
    .sort(
      (a, b) =>
        b.e.installed - a.e.installed ||
        (b.e.creator.proCreator ? 1 : 0) - (a.e.creator.proCreator ? 1 : 0) ||
        a.index - b.index,
    )
    .map((x) => x.e);
}

/** The lines of a creator tile: what of theirs is here, and their counts. */
export function creator_tile_lines({ creator, installed, followed }) {
  let yours;
  if (installed > 0) {
    yours = `${installed} ${installed === 1 ? "add-on" : "add-ons"} on this PC`;
    if (followed) yours += " · following";
  } else {
    yours = "You follow this creator";
  }
  const facts = [];
  if (creator.addonCount !== null && creator.addonCount !== undefined) facts.push(`${format_count(creator.addonCount)} add-ons`);
  if (creator.followerCount !== null && creator.followerCount !== undefined) {
    facts.push(`${format_count(creator.followerCount)} followers`);
  }
  return { yours, facts: facts.length > 0 ? facts.join(" · ") : null };
}

/** The feed without what the user downloaded already and without other simulators' items. */
export function home_feed(feed, library, sim) {
  // The feed is short and the library may hold thousands of downloads: only the feed's
  // files are looked for in it.
  const wanted = new Set((feed ?? []).map((item) => item.fileId));
  const have = new Set();
  for (const e of library ?? []) if (wanted.has(e.fileId)) have.add(e.fileId);
  return (feed ?? []).filter(
    (item) => !have.has(item.fileId) && (!(item.simulator?.length > 0) || item.simulator.includes(sim)),
  );
}

/**
 * Which store list the shelf shows: null when both are empty; else
 * {list: "new"|"bestsellers", tabs: whether both lists have items}.
 */
export function store_shelf(fresh, bestsellers, tab) {
  const has_new = fresh.length > 0;
  const has_best = bestsellers.length > 0;
  if (!has_new && !has_best) return null;
  const tabs = has_new && has_best;
  const showing_new = tabs ? tab === "new" : has_new;
  return { list: showing_new ? "new" : "bestsellers", tabs };
}

/** "4.5": a rating with one decimal. */
export const rating_text = (rating) => Number(rating).toFixed(1);
