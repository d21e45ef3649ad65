import { use_app } from "../app/context.js";
import { restart_blocked_reason } from "../app/self_update.js";

/** The notice of a downloaded new version of the app, with its install button. */
export function UpdateNotice() {
  const ctl = use_app();
  const update = ctl.app_update;
  if (!update || (update.stage !== "ready" && update.stage !== "installing")) return null;
  const installing = update.stage === "installing";
  // The install refuses while installs or a move run; the button says why.
  const blocked = restart_blocked_reason({ busy: ctl.busy, moving: ctl.moving });
  return (
    <div class="notice notice-update" role="status">
      <span>
        <b>Skyloft Manager {update.version}</b>
        {" is ready."}
        {ctl.busy
          ? " It can be installed when the running installs are done."
          : " The app restarts for it; that takes a few seconds."}
      </span>
      <button
        type="button"
        class="btn btn-primary"
        disabled={blocked !== null || installing}
        title={!installing && blocked ? blocked : undefined}
        onClick={() => ctl.install_app_update()}
      >
        {installing ? "Installing" : "Restart and update"}
      </button>
    </div>
  );
}
