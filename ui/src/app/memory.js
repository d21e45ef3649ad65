// @ts-check
// The controller's memory: cells that do not re-render (counters that tell an
// old answer from a current one, baselines, flags). Every part of the
// controller reads and writes them through `c.mem`, typed here.

/**
 * @typedef {Object} StampMemory
 * @property {string|null} baseline   the folders' stamp the last sync or poll round saw
 * @property {boolean} changed        the stamp differed once and waits for one more round
 */

/**
 * @typedef {Object} SelfUpdateMemory
 * @property {import("./self_update.js").UpdateModel} model  the self-update's model
 * @property {any} found              the shell's update object of the running check, then of the pending update
 * @property {number} last_check      when the timer last checked (milliseconds since the epoch)
 * @property {import("./self_update.js").UpdateShell} shell  the shell operations the self-update uses
 */

/**
 * @typedef {Object} ControllerMemory
 * @property {number} epoch                 the session's number: answers of an earlier session are dropped
 * @property {number} sync_seq              the number of the latest sync: older answers are dropped
 * @property {number} site_round            the number of the latest round of site loads
 * @property {boolean} quiet                the next sync keeps the lists shown (a re-read)
 * @property {StampMemory} stamp            the folder-change poll's memory
 * @property {any[]|null} good_library      the site library of the last sync of this session that could read it
 * @property {string|null} library_banner   the banner a failed read of the site library raised, until a read succeeds
 * @property {any} toast_timer              the timer that clears the toast, or null
 * @property {boolean} stamp_polling        a poll round reads the stamp now
 * @property {boolean} queue_attached       the queue's rules are in place (they are added once)
 * @property {number} queue_generation      the account's number for the queue's answers
 * @property {string[]} outdated_ids        rows known as outdated after the last sync
 * @property {string[]|null} auto_batch     the row ids of the automatic batch that runs
 * @property {boolean} store_install_ended  a store install ended: one quiet re-read once the queue is empty
 * @property {Record<string, string>} failed_marks  per row id, the version that failed for good
 * @property {boolean} auto_waiting         automatic updates wait for the simulator to close
 * @property {boolean} actions_attached     the actions are in place (they are added once)
 * @property {number} actions_generation    the account's number for the actions' answers
 * @property {boolean} activating_profile   a profile's switch runs
 * @property {SelfUpdateMemory|null} self_update  the self-update's memory (set when it is attached)
 */

/** @returns {ControllerMemory} */
export function initial_memory() {
  return {
    epoch: 0,
    sync_seq: 0,
    site_round: 0,
    quiet: false,
    stamp: { baseline: null, changed: false },
    good_library: null,
    library_banner: null,
    toast_timer: null,
    stamp_polling: false,
    queue_attached: false,
    queue_generation: 0,
    outdated_ids: [],
    auto_batch: null,
    store_install_ended: false,
    failed_marks: {},
    auto_waiting: false,
    actions_attached: false,
    actions_generation: 0,
    activating_profile: false,
    self_update: null,
  };
}
