// @ts-check
// The controller's state: one immutable object replaced on every change, with
// subscribers (the App component re-renders) and watchers that run when a
// selected value changes (the controller's "whenever X changes" rules).

/**
 * The store's cells: the state, its subscribers and watchers, and whether a
 * notification runs now (`notifying`) and must go round once more (`again`).
 * @template S
 * @typedef {Object} StoreCells
 * @property {S} state
 * @property {Set<(state: S) => void>} subscribers
 * @property {{select: (s: S) => any, run: (now: any, before: any) => void, last: any}[]} watchers
 * @property {boolean} notifying
 * @property {boolean} again
 */

/**
 * @template S
 * @param {S} initial
 */
export function create_store(initial) {
  /** @type {StoreCells<S>} */
  const cells = { state: initial, subscribers: new Set(), watchers: [], notifying: false, again: false };
  return {
    /** The current state. */
    get: () => cells.state,
    /**
     * Lays a patch over the state (a function receives the current state).
     * Keys whose value is unchanged do not count as a change.
     * @param {Partial<S> | ((s: S) => Partial<S> | null | undefined)} patch
     */
    update(patch) {
      const p = typeof patch === "function" ? patch(cells.state) : patch;
      if (!p || !changes(cells.state, p)) return;
      cells.state = { ...cells.state, ...p };
      notify(cells);
    },
    /** @param {(state: S) => void} fn */
    subscribe(fn) {
      cells.subscribers.add(fn);
      return () => cells.subscribers.delete(fn);
    },
    /**
     * Runs `run(value, previous)` whenever `select(state)` changes (compared
     * with Object.is; return a string to compare composite values). Watchers
     * run in the order they were added, before the subscribers.
     * @param {(s: S) => any} select
     * @param {(now: any, before: any) => void} run
     */
    watch(select, run) {
      cells.watchers.push({ select, run, last: select(cells.state) });
    },
  };
}

/** Whether the patch changes any key of the state. */
function changes(state, patch) {
  return Object.keys(patch).some((key) => !Object.is(state[key], patch[key]));
}

/**
 * Runs the watchers whose value changed until none did, then the
 * subscribers. A change made while this runs (by a watcher) only asks for
 * one more round of the watchers.
 * @template S
 * @param {StoreCells<S>} cells
 */
function notify(cells) {
  if (cells.notifying) {
    cells.again = true;
    return;
  }
  cells.notifying = true;
  try {
    do {
      cells.again = false;
      run_watchers(cells);
    } while (cells.again);
    for (const s of [...cells.subscribers]) s(cells.state);
  } finally {
    cells.notifying = false;
  }
}

/** One round of the watchers, in the order they were added. @template S @param {StoreCells<S>} cells */
function run_watchers(cells) {
  for (const w of cells.watchers) {
    const now = w.select(cells.state);
    if (!Object.is(now, w.last)) {
      const before = w.last;
      w.last = now;
      w.run(now, before);
    }
  }
}
