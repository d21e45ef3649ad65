// @ts-check
// What the three add-on lists hand each row: its handlers, wired to the
// controller's operations.
import { row_menu_items } from "../components/row_rules.js";

/** The ambiguous folder a row of an unrecognized folder answers (its first folder, exactly), or null. */
export function ambiguous_of(row, ambiguous) {
  if (row.status !== "unmanaged" || row.folders.length === 0) return null;
  return (ambiguous ?? []).find((a) => a.folder === row.folders[0]) ?? null;
}

/** The props of `AddonRowItem` for one row. */
export function row_item_props(row, ctl) {
  // A failed update is tried again at once; any other goes through the confirmation.
  const onUpdate = row.status === "failed" ? (r) => ctl.queue_rows([r]) : (r) => ctl.open_confirm([r]);
  const question = ambiguous_of(row, ctl.ambiguous);
  return {
    row,
    simulatorRunning: !!ctl.sim_running,
    onUpdate,
    onCancel: (r) => ctl.cancel_row(r),
    onToggle: (r) => ctl.switch_rows([r], !r.enabled),
    onIdentify: question ? (r) => ctl.open_which_file(r, question) : null,
    toggleBlocked: ctl.blocked_reason ?? null,
    menu: row_menu_items(row, ctl),
  };
}
