import { use_app } from "../app/context.js";
import { RefreshButton } from "../components/RefreshButton.jsx";
import { RowList } from "./RowList.jsx";
import { UnreadFolders } from "./UnreadFolders.jsx";

/** The add-ons that match the latest versions. */
export function UpToDateView() {
  const ctl = use_app();
  return (
    <>
      <h1 class="page-title">
        Up to date
        <RefreshButton />
      </h1>
      {/* Until the folders are read there are no rows: why, instead of an empty page. */}
      {!ctl.folders_read ? (
        <UnreadFolders ctl={ctl} />
      ) : (
        <RowList name="up-to-date" ctl={ctl} rows={ctl.up_to_date} empty={<div class="empty">Nothing here yet.</div>} />
      )}
    </>
  );
}
