import { AddonRowItem } from "../components/AddonRowItem.jsx";
import { WindowedList } from "../components/WindowedList.jsx";
import { row_item_props } from "./row_props.js";

/**
 * The rows of one list (`name`: which, one per view), or, when it is empty, `empty` while the
 * scan is ready and nothing while it is not.
 */
export function RowList({ ctl, rows, name = null, empty = null }) {
  if (rows.length === 0) return ctl.scan_state === "ready" ? empty : null;
  return (
    <WindowedList
      class="rows"
      kind="addons"
      name={name}
      items={rows}
      render={(row, place) => <AddonRowItem key={row.id} place={place} {...row_item_props(row, ctl)} />}
    />
  );
}
