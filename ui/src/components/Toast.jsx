import { use_app } from "../app/context.js";

/** The short message at the bottom left; the queue's toast links to the Updates view. */
export function Toast() {
  const ctl = use_app();
  if (!ctl.toast) return null;
  const show_progress = ctl.toast_progress && ctl.view !== "updates";
  return (
    <div class="toast" role="status">
      <span>{ctl.toast}</span>
      {show_progress ? (
        <button
          type="button"
          class="link-button"
          onClick={() => {
            ctl.set_view("updates");
            ctl.clear_toast();
          }}
        >
          Show progress
        </button>
      ) : null}
    </div>
  );
}
