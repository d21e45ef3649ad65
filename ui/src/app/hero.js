// @ts-check
// The head of the Updates view: what it says and which buttons it offers,
// decided from the controller's state.
import { is_new_row, sim_short_name } from "../rules.js";

const plural = (n, one, many) => (n === 1 ? one : many);

/**
 * @typedef {Object} HeroInput
 * @property {string} scan_state
 * @property {string} scan_error
 * @property {string|null} community_folder
 * @property {any[]} updates       the Updates list, in list order
 * @property {any[]} up_to_date    the Up-to-date list
 * @property {number} library_count
 * @property {boolean} [library_unknown] the site library could not be read in this session
 * @property {string} active_sim
 * @property {boolean} busy
 * @property {boolean} busy_or_moving
 * @property {boolean} sim_running
 * @property {any} running_slot    null while no install runs
 * @property {number} running_count
 */

/** The heading and line while the folders are read or cannot be; null once they are read. */
function reading_texts(/** @type {HeroInput} */ s) {
  if (s.scan_state === "detecting" || s.scan_state === "scanning") {
    return {
      heading: "Checking your add-ons",
      line: s.community_folder ? `Reading ${s.community_folder}` : "Looking for your simulator",
    };
  }
  if (s.scan_state === "no-folder") {
    return {
      heading: "No Community folder found",
      line: "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings.",
    };
  }
  if (s.scan_state === "error") {
    return { heading: "The Community folder could not be read", line: s.scan_error };
  }
  return null;
}

/** The heading and line when the Updates list is empty. */
function no_update_texts(/** @type {HeroInput} */ s) {
  const short = sim_short_name(s.active_sim);
  const current = s.up_to_date.length;
  if (current === 0) {
    const n = s.library_count;
    return {
      heading: "No Skyloft add-ons found on this PC",
      line:
        n > 0
          ? `Your Skyloft library has ${n} ${plural(n, "file", "files")} for ${short} that ${plural(n, "is", "are")} not on this PC. Install them from the Library and the app keeps them up to date.`
          : "Add-ons you download on Skyloft appear in the Library. Install them from there and the app keeps them up to date.",
    };
  }
  if (s.library_unknown) {
    return {
      heading: "Updates cannot be checked right now",
      line: `Skyloft could not be read. Your ${current} ${plural(current, "add-on", "add-ons")} for ${short} ${plural(current, "is", "are")} shown as installed; check again later.`,
    };
  }
  return {
    heading: "Everything is current.",
    line:
      current === 1
        ? `The one add-on this app manages for ${short} matches the latest version.`
        : `All ${current} add-ons this app manages for ${short} match the latest versions.`,
  };
}

/** The heading and line when the Updates list holds rows: waiting, installing, outdated or failed. */
function update_texts(/** @type {HeroInput} */ s) {
  const running = s.running_count;
  const current = s.up_to_date.length;
  if (s.busy && s.sim_running && (s.running_slot === null || s.running_slot === undefined)) {
    return {
      heading: `${running} ${plural(running, "download is", "downloads are")} waiting`,
      line: "They start when you close the simulator.",
    };
  }
  if (s.busy) {
    return {
      heading: `Installing ${running} ${plural(running, "add-on", "add-ons")}`,
      line: "Installed versions stay in place until each download is complete and unpacked.",
    };
  }
  const outdated = s.updates.filter((r) => r.status === "outdated").length;
  if (outdated > 0) {
    return {
      heading: `${outdated} ${plural(outdated, "add-on has", "add-ons have")} a new version`,
      line: `${current} other ${plural(current, "add-on is", "add-ons are")} current.`,
    };
  }
  const failed = s.updates.filter((r) => r.status === "failed").length;
  return {
    heading: `${failed} ${plural(failed, "update", "updates")} failed`,
    line: "The installed versions were not changed. Try again when your connection is stable.",
  };
}

/** The heading and line: the first case that applies. */
function hero_texts(/** @type {HeroInput} */ s) {
  return reading_texts(s) ?? (s.updates.length === 0 ? no_update_texts(s) : update_texts(s));
}

/**
 * The Updates hero: {calm, heading, line, update_all (rows or null),
 * open_library, open_settings, check_again ({label, disabled} or null)}.
 * @param {HeroInput} s
 */
export function updates_hero(s) {
  const ready = s.scan_state === "ready";
  const reading = s.scan_state === "detecting" || s.scan_state === "scanning";
  const to_update = s.updates.filter((r) => r.status === "outdated" && !is_new_row(r));
  return {
    calm: !(ready && s.updates.length > 0),
    ...hero_texts(s),
    update_all: ready && to_update.length > 0 ? to_update : null,
    open_library: ready && s.updates.length === 0 && s.up_to_date.length === 0 && s.library_count > 0,
    open_settings: s.scan_state === "no-folder" || s.scan_state === "error",
    check_again:
      s.scan_state === "no-folder"
        ? null
        : { label: reading ? "Checking…" : "Check again", disabled: s.busy_or_moving || reading },
  };
}
