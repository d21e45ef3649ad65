// @ts-check
// What the Settings page shows on each folder line, and the licences search.
// Pure functions of their arguments.
import { sim_short_name } from "../rules.js";

/**
 * The Community folder line of a simulator: the folder set by hand, else the
 * detected installation whose folder exists, else the first detected one.
 * @returns {{path: string|null, hint: string, hand: boolean}}
 */
export function community_line(sim, custom_paths, detected) {
  const hand = custom_paths?.[sim];
  if (typeof hand === "string" && hand !== "") return { path: hand, hint: "Set by you.", hand: true };
  const mine = (detected ?? []).filter((d) => d.sim === sim);
  const found = mine.find((d) => d.exists) ?? mine[0];
  if (found && found.exists) {
    return { path: found.communityPath, hint: `Found automatically (${found.store}).`, hand: false };
  }
  if (found) {
    return {
      path: null,
      hint: `The ${found.store} installation points to ${found.communityPath}, but that folder does not exist.`,
      hand: false,
    };
  }
  return {
    path: null,
    hint: "No installation found on this PC. If you use this simulator, choose its Community folder.",
    hand: false,
  };
}

const MOVE_BACK_HINT =
  "Copies each add-on back to the Community folder's drive, removes it from the storage folder, and stops using the storage folder";

/**
 * The storage line of a simulator. Its add-ons are known only while it is the
 * active simulator and its folders were read; dropping the storage folder
 * while add-ons may still live in it would leave them behind, so "Use
 * Community folder" is offered only when the rows are known to hold none.
 * @param {{sim: string, storage: string|null, active: boolean, scan_ready: boolean, stored: number,
 *          busy: boolean, move_blocked: string|null, community_path: string|null}} input
 * @returns {{hint: string, buttons: {id: string, label: string, disabled: boolean, title: string|null}[]}}
 *   buttons in order; id "move_back", "use_community" or "choose"
 */
export function storage_line({ sim, storage, active, scan_ready, stored, busy, move_blocked, community_path }) {
  const count = active ? stored : 0;
  const buttons = [];
  let hint;
  if (storage) {
    hint =
      "New and updated add-ons are stored here. The Community folder only gets a link to each one, so they take no space on its drive.";
    if (count > 0) hint += ` ${count} ${count === 1 ? "add-on is" : "add-ons are"} stored here.`;
    if (count > 0) {
      buttons.push({
        id: "move_back",
        label: "Move back to Community folder",
        disabled: busy || move_blocked !== null,
        title: move_blocked ?? MOVE_BACK_HINT,
      });
    } else {
      let unknown = null;
      if (!active) unknown = `Switch to ${sim_short_name(sim)} first, so its add-ons can be read.`;
      else if (!scan_ready) unknown = "Wait until your folders are read.";
      buttons.push({ id: "use_community", label: "Use Community folder", disabled: busy || unknown !== null, title: unknown });
    }
  } else {
    hint =
      "Add-ons are stored in the Community folder itself. Choose a folder on another drive to keep the simulator's drive free.";
  }
  buttons.push({ id: "choose", label: "Choose folder", disabled: busy || community_path === null, title: null });
  return { hint, buttons };
}

/**
 * The move line of the active simulator, or null when it shows none.
 * @returns {{label: string, hint: string|null, button: {disabled: boolean}|null}|null}
 */
export function move_line({ storage, movable, move_status, move_blocked }) {
  const moving = move_status !== null && move_status !== undefined;
  if (!storage) return moving ? { label: move_status, hint: null, button: null } : null;
  if (movable <= 0 && !moving) return null;
  const label = moving
    ? move_status
    : `${movable} ${movable === 1 ? "add-on is" : "add-ons are"} still on the Community folder's drive`;
  let hint;
  if (moving) hint = "Keep the app open until this is done.";
  else if (move_blocked) hint = move_blocked;
  else
    hint =
      "Moving copies each add-on to the storage folder, then replaces the original with a link. Add-ons that are on stay on.";
  return { label, hint, button: movable > 0 ? { disabled: moving || !!move_blocked } : null };
}

/** The hint of "Install updates automatically" for the account's kind. */
export function auto_install_hint(premium) {
  return premium
    ? "Updates are downloaded as soon as they are found and installed when the simulator is closed."
    : "Updates are installed as they are found, as far as your free downloads for the day reach; the rest follows on the next days. Premium has no limit.";
}

export const BACKGROUND_HINT =
  "Closing the window leaves the app in the notification area. It checks for updates every 30 minutes and tells you when there are new ones. Quit it from the icon's menu.";
export const NO_TRAY_HINT =
  "This desktop has no notification area to keep the app's icon in, so closing the window quits the app.";

/**
 * The "Keep running in the background" switch: {on, disabled, hint}. Without
 * a notification area the app cannot stay in the background (its hidden
 * window could not be reached again): the switch shows off, cannot be changed
 * and says why; the stored preference is kept for a desktop that has one.
 */
export function background_switch(tray, background) {
  if (!tray) return { on: false, disabled: true, hint: NO_TRAY_HINT };
  return { on: !!background, disabled: false, hint: BACKGROUND_HINT };
}

/** The search text as lower-case words; blanks of any kind separate them. */
export function search_words(text) {
  return String(text ?? "")
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
}

/** Whether a licensed package passes the search: every word is in its name and licence. */
export function package_passes(pkg, words) {
  const haystack = `${pkg.name} ${pkg.license}`.toLowerCase();
  return words.every((w) => haystack.includes(w));
}

/** The key a package keeps its expanded state under, whatever the search. */
export const package_key = (pkg) => `${pkg.name}@${pkg.version}`;

/** The head paragraph's count sentence once the file is loaded. */
export function licenses_count_sentence(count) {
  return ` These ${count} packages are part of it; choose one to read its licence.`;
}
