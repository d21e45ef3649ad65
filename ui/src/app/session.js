// @ts-check
// The session: the signed-in user, stored between starts; its beginning
// (detection, the first sync, the site lists) and its end, also when the site
// answers that the sign-in is no longer valid. Every session gets a new
// number (`mem.epoch`): answers of an earlier one are dropped.
import { CommandError, text_of, sign_out, current_user, detect_sims } from "../ipc.js";
import { set_setting } from "../settings.js";
import { is_object } from "./decisions.js";
import { load_site_lists, no_site_lists } from "./site_lists.js";
import { poll_running } from "./simulators.js";

export const SESSION_EXPIRED = "Your sign-in is no longer valid. Sign in again.";

/** @typedef {import("./controller.js").Controller} Controller */

/** @param {Controller} c */
const is_signed_in = (c) => c.state.session !== null;

/** What the window shows once the session ends (nothing of the old account stays). */
const signed_out_state = () => ({
  session: null,
  rows: [],
  library: [],
  library_unknown: false,
  ambiguous: [],
  ...no_site_lists(),
  view: "home",
});

/** @param {Controller} c */
function store_user(c, user) {
  set_setting("user", user);
  c.update({ session: user });
}

/** Operations `check_unauthorized`, `end_session`, `reload_user`, `update_session`, `signed_in`. @param {Controller} c */
export function attach_session(c) {
  const { ops, mem } = c;
  ops.check_unauthorized = (error) => {
    const kind = error instanceof CommandError ? error.kind : is_object(error) ? error.kind : null;
    if (kind !== "unauthorized") return false;
    ops.end_session(SESSION_EXPIRED);
    return true;
  };
  ops.end_session = (notice = null) => {
    sign_out().catch((error) => c.log("warn", "signing out failed: " + text_of(error)));
    set_setting("user", null, { deliberate: notice === null });
    mem.epoch += 1;
    c.update({ ...signed_out_state(), sign_in_notice: notice ?? null });
  };
  ops.reload_user = async () => {
    const epoch = mem.epoch;
    const user = await current_user();
    if (epoch === mem.epoch && is_signed_in(c)) store_user(c, user);
    return user;
  };
  ops.update_session = (change) => {
    const session = c.state.session;
    if (session === null) return;
    store_user(c, typeof change === "function" ? change(session) : { ...session, ...change });
  };
  ops.signed_in = (user) => {
    set_setting("user", user, { deliberate: true });
    c.update({ session: user, sign_in_notice: null });
    begin_session(c);
  };
}

/** A new session: the simulators are detected, then the folders read; the site lists load. @param {Controller} c */
export function begin_session(c) {
  const { mem } = c;
  mem.epoch += 1;
  const epoch = mem.epoch;
  mem.stamp = { baseline: null, changed: false };
  mem.good_library = null;
  c.update({ scan_state: "detecting", scan_error: "", library_unknown: false });
  detect_sims()
    .catch(() => [])
    .then((found) => {
      if (epoch !== mem.epoch || !is_signed_in(c)) return;
      c.update({ detected: Array.isArray(found) ? found : [], scan_state: "scanning" });
    });
  load_site_lists(c);
  poll_running(c);
}

/** The user stored from an earlier start is asked for again; an ended sign-in ends the session. @param {Controller} c */
export function check_stored_user(c) {
  const { mem } = c;
  const epoch = mem.epoch;
  current_user().then(
    (user) => {
      if (epoch === mem.epoch && is_signed_in(c)) store_user(c, user);
    },
    (error) => {
      if (epoch === mem.epoch && is_signed_in(c)) c.ops.check_unauthorized(error);
    },
  );
}
