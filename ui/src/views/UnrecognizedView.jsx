import { use_app } from "../app/context.js";
import { RefreshButton } from "../components/RefreshButton.jsx";
import { RowList } from "./RowList.jsx";

/** The folders that match nothing in the user's Skyloft library. */
export function UnrecognizedView() {
  const ctl = use_app();
  return (
    <>
      <h1 class="page-title">
        Unrecognized
        <RefreshButton />
      </h1>
      <p class="page-intro">
        These are in your Community folder, but match nothing in your Skyloft library, so the app cannot check them
        for updates. You can switch them on and off. Where several of your downloads use the same folder, tell the app
        which file it is.
      </p>
      <RowList name="unrecognized" ctl={ctl} rows={ctl.unrecognized} empty={<div class="empty" />} />
    </>
  );
}
