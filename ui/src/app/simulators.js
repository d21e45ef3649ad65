// @ts-check
// The simulators: the one chosen, and the poll of those running now (while
// one runs, its add-ons stay as they are).
import { running_sims } from "../ipc.js";
import { set_setting } from "../settings.js";

export const RUNNING_POLL_MS = 4_000;

/** @typedef {import("./controller.js").Controller} Controller */

/** Operation `set_active_sim`. @param {Controller} c */
export function attach_simulators(c) {
  c.ops.set_active_sim = (sim) => {
    set_setting("sim", sim, { deliberate: true });
    c.update({ chosen_sim: sim });
  };
}

/** Reads which simulators run now; the state changes only when the list does. @param {Controller} c */
export function poll_running(c) {
  if (c.state.session === null) return;
  const { mem } = c;
  const epoch = mem.epoch;
  running_sims().then(
    (list) => {
      if (epoch !== mem.epoch || !Array.isArray(list)) return;
      if (list.join(",") !== c.state.running_sims.join(",")) c.update({ running_sims: list });
    },
    () => {},
  );
}
