// @ts-check
// The simulator and its folders: the Community folder and the storage folder
// of each simulator, chosen in a folder dialog or set directly. Another
// simulator and other folders wait for the work that runs on the present ones.
import { pick_folder, check_library } from "../ipc.js";
import { set_setting } from "../settings.js";
import { sim_long_name } from "../rules.js";
import { community_folder_of } from "./derive.js";
import { banner } from "./action_guards.js";

/** @typedef {import("./controller.js").Controller} Controller */

/** Folder changes wait for a running move: it works on those very folders. @param {Controller} c */
const folders_locked = (c) => c.derived().moving;

/**
 * Operations `set_community_path`, `set_storage_path`, `choose_community_folder`,
 * `choose_storage_folder`; `set_active_sim` refuses while work runs.
 * @param {Controller} c
 */
export function attach_folder_settings(c) {
  guard_sim_choice(c);
  c.ops.set_community_path = (sim, path) => set_sim_path(c, "community_paths", "communityPaths", sim, path);
  c.ops.set_storage_path = (sim, path) => set_sim_path(c, "library_paths", "libraryPaths", sim, path);
  // A failure of the folder dialog itself is left to the page's handler of
  // unhandled failures, which logs it.
  c.ops.choose_community_folder = async (sim) => {
    if (folders_locked(c)) return;
    const path = await pick_folder(`Community folder for ${sim_long_name(sim)}`);
    if (!path || folders_locked(c)) return;
    c.ops.set_community_path(sim, path);
    c.ops.set_active_sim(sim);
  };
  c.ops.choose_storage_folder = async (sim) => {
    if (folders_locked(c)) return;
    const path = await pick_folder(`Storage folder for ${sim_long_name(sim)} add-ons`);
    if (!path) return;
    const community = community_folder_of(sim, c.state.community_paths, c.state.detected);
    if (!community || folders_locked(c)) return;
    const refusal = await check_library(community, path);
    banner(c, refusal);
    if (refusal === null) c.ops.set_storage_path(sim, path);
  };
}

/**
 * Another simulator is refused while installs run or wait and while a move
 * runs: the waiting rows would be dropped with the list, and a running
 * install belongs to the simulator it was started for.
 * @param {Controller} c
 */
function guard_sim_choice(c) {
  const choose_sim = c.ops.set_active_sim;
  if (!choose_sim) return;
  c.ops.set_active_sim = (sim) => {
    if (sim === c.derived().active_sim) return choose_sim(sim);
    const d = c.derived();
    const refusal = d.moving
      ? "Wait until the add-ons are moved."
      : d.busy || c.state.running_slot
        ? "Wait until the running updates are done."
        : null;
    if (refusal) {
      banner(c, refusal);
      return;
    }
    return choose_sim(sim);
  };
}

/**
 * Sets (or with no path clears) a simulator's folder in the state key and the stored setting.
 * @param {Controller} c
 * @param {"community_paths"|"library_paths"} key
 * @param {"communityPaths"|"libraryPaths"} setting
 */
function set_sim_path(c, key, setting, sim, path) {
  if (folders_locked(c)) return;
  const paths = { ...(c.state[key] ?? {}) };
  if (path) paths[sim] = path;
  else delete paths[sim];
  set_setting(setting, paths, { deliberate: true });
  c.update({ [key]: paths });
}
