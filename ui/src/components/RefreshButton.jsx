import { use_app } from "../app/context.js";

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
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
        <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" fill="none" stroke="currentColor" stroke-width="1.5" />
      </svg>
    </button>
  );
}
