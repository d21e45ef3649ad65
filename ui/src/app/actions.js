// @ts-check
// The actions on installed add-ons and on the folders: switching add-ons on
// and off, skipping an update and offering it again, opening a row's folder,
// uninstalling and removing a site download, answering which file a folder
// is, choosing the Community and storage folders and moving all add-ons to the
// storage folder and back. Each action patches the rows or the settings at
// once, reports failures in the banner and asks for a full re-read where the
// disk may now differ from the rows.
import { attach_switching } from "./switching.js";
import { attach_addon_actions } from "./addon_actions.js";
import { attach_uninstall } from "./uninstall.js";
import { attach_folder_settings } from "./folder_settings.js";
import { attach_moves } from "./moves.js";

export { row_folder_path } from "./addon_actions.js";
export { switched_row, switch_outcome } from "./switching.js";
export { move_start_text, move_progress_text, move_outcome, rows_after_move } from "./moves.js";

/**
 * Adds the actions to the controller: state `switching`; operations
 * `switch_rows`, `skip_row_update`, `offer_again`, `open_row_folder`,
 * `uninstall`, `uninstall_row`, `remove_from_downloads`,
 * `answer_which_file`, `set_community_path`, `set_storage_path`,
 * `choose_community_folder`, `choose_storage_folder`,
 * `move_rows_to_storage`, `move_rows_to_community`, `open_path`,
 * `open_log_folder`.
 * @param {import("./controller.js").Controller} c
 */
export function attach_actions(c) {
  if (c.mem.actions_attached) return;
  c.mem.actions_attached = true;
  if (c.state.switching === undefined) c.update({ switching: false });
  if (c.state.move_status === undefined) c.update({ move_status: null });
  // Answers are applied only where they were asked: same session, simulator and folders.
  c.watch(
    (s) => (s.session ? String(s.session.userId) : ""),
    () => {
      c.mem.actions_generation += 1;
    },
  );
  attach_switching(c);
  attach_addon_actions(c);
  attach_uninstall(c);
  attach_folder_settings(c);
  attach_moves(c);
}
