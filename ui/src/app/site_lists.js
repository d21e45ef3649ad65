// @ts-check
// The lists read from the site for a session: follows, the feed, the store's
// lists and the user's purchases. Each loads on its own; a failure is logged
// (the purchases show theirs) and an ended sign-in ends the session.
import { text_of, fetch_follows, fetch_feed, fetch_store, fetch_purchases } from "../ipc.js";

/** @typedef {import("./controller.js").Controller} Controller */

const list_or_empty = (v) => (Array.isArray(v) ? v : []);

/** The site lists before they are loaded (and once the session has ended). */
export const no_site_lists = () => ({
  follows: null,
  feed: [],
  store_new: [],
  store_bestsellers: [],
  purchases: null,
  purchases_problem: null,
});

/**
 * @type {{run: () => Promise<any>, name: string, apply: (v: any) => Record<string, any>,
 *         failed?: (message: string) => Record<string, any>}[]}
 */
const SITE_LOADS = [
  { run: fetch_follows, name: "follows", apply: (v) => ({ follows: v }) },
  { run: fetch_feed, name: "feed", apply: (v) => ({ feed: list_or_empty(v) }) },
  { run: () => fetch_store("new"), name: "store: new releases", apply: (v) => ({ store_new: list_or_empty(v) }) },
  {
    run: () => fetch_store("bestsellers"),
    name: "store: bestsellers",
    apply: (v) => ({ store_bestsellers: list_or_empty(v) }),
  },
  {
    run: fetch_purchases,
    name: "store purchases",
    apply: (v) => ({ purchases: list_or_empty(v), purchases_problem: null }),
    failed: (message) => ({ purchases_problem: message }),
  },
];

/** Loads every site list; answers of an earlier round or session are dropped. @param {Controller} c */
export function load_site_lists(c) {
  const { mem } = c;
  const round = ++mem.site_round;
  const epoch = mem.epoch;
  const current = () => round === mem.site_round && epoch === mem.epoch && c.state.session !== null;
  for (const load of SITE_LOADS) {
    load.run().then(
      (value) => {
        if (current()) c.update(load.apply(value));
      },
      (error) => {
        if (!current()) return;
        if (c.ops.check_unauthorized(error)) return;
        c.log("warn", `${load.name} could not be loaded: ${text_of(error)}`);
        if (load.failed) c.update(load.failed(text_of(error)));
      },
    );
  }
}

/** Every refresh asked for loads the site lists again. @param {Controller} c */
export function attach_site_lists(c) {
  c.watch(
    (s) => s.refresh_count,
    () => {
      if (c.state.session !== null) load_site_lists(c);
    },
  );
}
