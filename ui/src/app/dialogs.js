// @ts-check
// The dialogs' state: the install confirmation, "which file is this folder",
// the uninstall question and the quit question; and the user's preferences.
import { text_of, quit_app, enable_autostart } from "../ipc.js";
import { write_preferences } from "../settings.js";

/** @typedef {import("./controller.js").Controller} Controller */

/** Operations that open and close the dialogs, and `quit_anyway`. @param {Controller} c */
export function attach_dialogs(c) {
  const { ops } = c;
  ops.open_confirm = (rows) => c.update({ confirm_rows: rows });
  ops.close_confirm = () => c.update({ confirm_rows: null });
  ops.open_which_file = (row, ambiguous) => c.update({ which_file: { row, ambiguous } });
  ops.close_which_file = () => c.update({ which_file: null });
  ops.open_uninstall = (target) => c.update({ uninstall_target: target });
  ops.close_uninstall = () => c.update({ uninstall_target: null });
  ops.close_quit_dialog = () => c.update({ quit_open: false });
  ops.quit_anyway = () => {
    c.update({ quit_open: false });
    quit_app().catch((error) => c.log("error", "the program could not quit: " + text_of(error)));
  };
}

/** Operations `set_preferences` and `set_autostart`. @param {Controller} c */
export function attach_preferences(c) {
  c.ops.set_preferences = (preferences) => {
    write_preferences(preferences);
    c.update({ preferences: { ...preferences } });
  };
  c.ops.set_autostart = async (on) => {
    await enable_autostart(on);
    c.update({ autostart: on });
  };
}
