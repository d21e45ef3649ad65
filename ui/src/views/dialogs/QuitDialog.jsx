// Quitting while installs or a move still run. It lies above every other
// dialog and does not go away on Escape: quitting by accident drops work.
import { useRef } from "preact/hooks";
import { use_app } from "../../app/context.js";
import { Modal, LAYERS } from "./Modal.jsx";
import { quit_line } from "./decisions.js";

// A re-read can rebuild the rows while an install runs; the running slot
// still counts it.
const running = (ctl) => Math.max(ctl.running_count ?? 0, ctl.running_slot ? 1 : 0);

/** Shown while the quit request is open. */
export function QuitDialog() {
  const ctl = use_app();
  if (!ctl.quit_open) return null;
  return <QuitPanel />;
}

function QuitPanel() {
  const ctl = use_app();
  const keep = useRef(null);
  const close = () => ctl.close_quit_dialog();
  return (
    <Modal layer={LAYERS.quit} labelledby="quit-title" alert escape={false} onCancel={close} focus={keep}>
      <div class="modal-head">
        <h2 id="quit-title">Quit while the Manager is still working?</h2>
        <p>{quit_line(running(ctl), !!ctl.moving)}</p>
      </div>
      <div class="modal-foot">
        <div class="modal-note" />
        <button type="button" class="btn" ref={keep} onClick={close}>
          Keep running
        </button>
        <button type="button" class="btn btn-danger" onClick={() => ctl.quit_anyway()}>
          Quit anyway
        </button>
      </div>
    </Modal>
  );
}
