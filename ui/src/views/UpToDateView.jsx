import { use_app } from "../app/context.js";
import { RefreshButton } from "../components/RefreshButton.jsx";
import { RowList } from "./RowList.jsx";
import { unread_folders_text } from "../app/derive.js";

/** The add-ons that match the latest versions. */
export function UpToDateView() {
  const ctl = use_app();
  // Until the folders are read there are no rows: why, instead of an empty page.
  const unread = ctl.folders_read ? null : unread_folders_text(ctl.scan_state, ctl.scan_error);
  return (
    <>
      <h1 class="page-title">
        Up to date
        <RefreshButton />
      </h1>
      {unread !== null ? (
        <div class="notice" role="status">
          {unread}
        </div>
      ) : (
        <RowList name="up-to-date" ctl={ctl} rows={ctl.up_to_date} empty={<div class="empty">Nothing here yet.</div>} />
      )}
    </>
  );
}
