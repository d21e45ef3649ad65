import { use_app } from "../app/context.js";

/** The one alert banner of the content area. */
export function AlertBanner() {
  const ctl = use_app();
  if (!ctl.banner) return null;
  return (
    <div class="notice notice-alert" role="alert">
      <span>{ctl.banner}</span>
      <button type="button" class="link-button" onClick={() => ctl.show_banner(null)}>
        Dismiss
      </button>
    </div>
  );
}
