// @ts-check
// What the three add-on lists hand each row: its handlers, wired to the
// controller's operations, or null where an operation is not available.
import { row_menu_items } from "../components/row_rules.js";

/** The ambiguous folder a row of an unrecognized folder answers (its first folder, exactly), or null. */
export function ambiguous_of(row, ambiguous) {
  if (row.status !== "unmanaged" || row.folders.length === 0) return null;
  return (ambiguous ?? []).find((a) => a.folder === row.folders[0]) ?? null;
}

/** The props of `AddonRowItem` for one row. */
export function row_item_props(row, ctl) {
  const missing = (name) => !!ctl.unavailable?.has(name);
  // Every update ends in the queue; the confirmation cannot start one without it.
  const can_queue = !missing("queue_rows");
  let onUpdate = null;
  if (row.status === "failed") {
    if (can_queue) onUpdate = (r) => ctl.queue_rows([r]);
  } else if (can_queue && !missing("open_confirm")) {
    onUpdate = (r) => ctl.open_confirm([r]);
  }
  const question = ambiguous_of(row, ctl.ambiguous);
  return {
    row,
    simulatorRunning: !!ctl.sim_running,
    onUpdate,
    onCancel: missing("cancel_row") ? null : (r) => ctl.cancel_row(r),
    onToggle: missing("switch_rows") ? null : (r) => ctl.switch_rows([r], !r.enabled),
    onIdentify: question ? (r) => ctl.open_which_file(r, question) : null,
    identifyUnavailable: !!question && (missing("open_which_file") || missing("answer_which_file")),
    toggleBlocked: ctl.blocked_reason ?? null,
    menu: row_menu_items(row, ctl),
  };
}
