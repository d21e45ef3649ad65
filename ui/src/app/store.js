// @ts-check
// The controller's state: one immutable object replaced on every change, with
// subscribers (the App component re-renders) and watchers that run when a
// selected value changes (the controller's "whenever X changes" rules).

/**
 * @template S
 * @param {S} initial
 */
export function create_store(initial) {
  let state = initial;
  /** @type {Set<(state: S) => void>} */
  const subscribers = new Set();
  /** @type {{select: (s: S) => any, run: (now: any, before: any) => void, last: any}[]} */
  const watchers = [];
  let notifying = false;
  let again = false;

  function notify() {
    if (notifying) {
      again = true;
      return;
    }
    notifying = true;
    try {
      do {
        again = false;
        for (const w of watchers) {
          const now = w.select(state);
          if (!Object.is(now, w.last)) {
            const before = w.last;
            w.last = now;
            w.run(now, before);
          }
        }
      } while (again);
      for (const s of [...subscribers]) s(state);
    } finally {
      notifying = false;
    }
  }

  return {
    /** The current state. */
    get: () => state,
    /**
     * Lays a patch over the state (a function receives the current state).
     * Keys whose value is unchanged do not count as a change.
     * @param {Partial<S> | ((s: S) => Partial<S> | null | undefined)} patch
     */
    update(patch) {
      const p = typeof patch === "function" ? patch(state) : patch;
      if (!p) return;
      let changed = false;
      for (const key of Object.keys(p)) {
        if (!Object.is(state[key], p[key])) changed = true;
      }
      if (!changed) return;
      state = { ...state, ...p };
      notify();
    },
    /** @param {(state: S) => void} fn */
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    /**
     * Runs `run(value, previous)` whenever `select(state)` changes (compared
     * with Object.is; return a string to compare composite values). Watchers
     * run in the order they were added, before the subscribers.
     * @param {(s: S) => any} select
     * @param {(now: any, before: any) => void} run
     */
    watch(select, run) {
      watchers.push({ select, run, last: select(state) });
    },
  };
}
