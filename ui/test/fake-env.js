// A controller environment with a hand-driven clock: timers run only when a
// test calls `advance(ms)`, in the order they fall due.
export function fake_env({ now = Date.UTC(2026, 11, 14, 12), hidden = false } = {}) {
  let clock = now;
  let next_id = 1;
  const timers = new Map();
  const storage = new Map();
  let uuid = 0;
  const env = {
    hidden,
    now: () => clock,
    set_timeout(fn, ms) {
      const id = next_id++;
      timers.set(id, { fn, at: clock + ms, every: null });
      return id;
    },
    clear_timeout: (id) => timers.delete(id),
    set_interval(fn, ms) {
      const id = next_id++;
      timers.set(id, { fn, at: clock + ms, every: ms });
      return id;
    },
    clear_interval: (id) => timers.delete(id),
    local_storage: {
      getItem: (k) => (storage.has(k) ? storage.get(k) : null),
      setItem: (k, v) => storage.set(k, String(v)),
      removeItem: (k) => storage.delete(k),
    },
    random_uuid: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, "0")}`,
    page_hidden: async () => env.hidden,
    /** Moves the clock on, running every timer that falls due (awaiting each). */
    async advance(ms) {
      const end = clock + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) if (t.at <= end && (due === null || t.at < due[1].at)) due = [id, t];
        if (due === null) break;
        const [id, t] = due;
        clock = t.at;
        if (t.every === null) timers.delete(id);
        else t.at += t.every;
        t.fn();
        await new Promise((r) => setImmediate(r));
      }
      clock = end;
      await new Promise((r) => setImmediate(r));
    },
    pending_timers: () => timers.size,
  };
  return env;
}

/**
 * A controller environment that stands still: the clock at 0 and timers that
 * never run, the page's local storage, numbered ids ("uuid-1", ...). Give the
 * fields a test needs.
 */
export function still_env(fields = {}) {
  let uuid = 0;
  return {
    now: () => 0,
    set_timeout: () => 0,
    clear_timeout: () => {},
    set_interval: () => 0,
    clear_interval: () => {},
    local_storage: globalThis.localStorage,
    random_uuid: () => `uuid-${++uuid}`,
    page_hidden: async () => false,
    ...fields,
  };
}
