// @ts-check
// What the window tells the user besides its lists: the view shown, the
// banner, the toast (which clears itself after a while), and addresses
// opened in the browser. Banners and read failures reach the log too.
import { open_url } from "../ipc.js";

export const TOAST_MS = 6_000;

/** @typedef {import("./controller.js").Controller} Controller */

/** Clears the toast after TOAST_MS; a new toast starts the time again. @param {Controller} c */
function restart_toast_timer(c) {
  const { env, mem } = c;
  if (mem.toast_timer !== null) env.clear_timeout(mem.toast_timer);
  mem.toast_timer = null;
  if (c.state.toast === null) return;
  mem.toast_timer = env.set_timeout(() => {
    mem.toast_timer = null;
    c.update({ toast: null, toast_progress: false });
  }, TOAST_MS);
}

/** Operations `set_view`, `show_banner`, `show_toast`, `clear_toast`, `open_url`. @param {Controller} c */
export function attach_feedback(c) {
  const { ops } = c;
  ops.set_view = (view) => c.update({ view });
  ops.show_banner = (text) => c.update({ banner: text ?? null });
  ops.show_toast = (text, options = {}) => {
    c.update({ toast: text, toast_progress: !!options.progress });
    restart_toast_timer(c);
  };
  ops.clear_toast = () => c.update({ toast: null, toast_progress: false });
  ops.open_url = (url) => {
    open_url(url).catch(() => {}); // the shell refuses addresses it will not open; nothing to show
  };

  c.watch(
    (s) => s.banner,
    (text) => {
      if (text) c.log("error", text);
    },
  );
  c.watch(
    (s) => s.scan_error,
    (text) => {
      if (text) c.log("error", `folders could not be read: ${text}`);
    },
  );
}

/** Ends the toast's timer with the controller. @param {Controller} c */
export function stop_toast_timer(c) {
  if (c.mem.toast_timer !== null) c.env.clear_timeout(c.mem.toast_timer);
}
