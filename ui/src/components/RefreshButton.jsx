import { use_app } from "../app/context.js";
import { RefreshIcon } from "./icons.jsx";

/** The round arrow after a page title: a quiet re-read of downloads and folders. */
export function RefreshButton() {
  const ctl = use_app();
  const syncing = !!ctl.syncing;
  const disabled =
    ctl.busy_or_moving || syncing || ctl.scan_state === "detecting" || ctl.scan_state === "no-folder";
  return (
    <button
      type="button"
      class={syncing ? "refresh is-running" : "refresh"}
      aria-label="Check again"
      title={syncing ? "Checking…" : "Check again: reads your downloads and folders now"}
      disabled={disabled}
      onClick={() => ctl.request_quiet_sync()}
    >
      <RefreshIcon />
    </button>
  );
}
