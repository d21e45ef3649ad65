// Uninstalling an add-on from this PC (with the option to remove it from the
// site downloads as well), or removing a download that is not on this PC.
import { useRef, useState } from "preact/hooks";
import { use_app } from "../../app/context.js";
import { Modal, LAYERS } from "./Modal.jsx";
import { uninstall_inputs, uninstall_texts } from "./decisions.js";

/** Shown while the uninstall target (a row or a library entry) is set. */
export function UninstallDialog() {
  const ctl = use_app();
  const target = ctl.uninstall_target;
  if (!target) return null;
  return <UninstallPanel target={target} />;
}

function UninstallPanel({ target }) {
  const ctl = use_app();
  const cancel_button = useRef(null);
  const [also_remove, set_also_remove] = useState(false);
  const input = uninstall_inputs(target, ctl.library ?? [], ctl.rows ?? []);
  const name = input.variant ? `${input.title} (${input.variant})` : input.title;
  const { heading, line } = uninstall_texts({ name, local: input.local });
  const on_pc = input.local !== null;
  const cancel = () => ctl.close_uninstall();
  const confirm = () => {
    ctl.uninstall(target, on_pc ? input.canRemoveFromDownloads && also_remove : true);
    ctl.close_uninstall();
  };

  return (
    <Modal layer={LAYERS.uninstall} labelledby="uninstall-title" onCancel={cancel} focus={cancel_button}>
      <div class="modal-head">
        <h2 id="uninstall-title">{heading}</h2>
        <p>{line}</p>
      </div>
      {on_pc && (input.canRemoveFromDownloads || input.downloadsNote) && (
        <div class="modal-body">
          {input.canRemoveFromDownloads ? (
            <div class="choices">
              <label class="choice">
                <input type="checkbox" checked={also_remove} onChange={(e) => set_also_remove(e.currentTarget.checked)} />
                <span>
                  <span class="choice-name">Also remove it from my Skyloft downloads</span>
                  <span class="choice-meta">
                    It then no longer appears in your library here or in My Downloads on Skyloft. You can download it
                    again from its page.
                  </span>
                </span>
              </label>
            </div>
          ) : (
            <p class="uninstall-note">{input.downloadsNote}</p>
          )}
        </div>
      )}
      <div class="modal-foot">
        <div class="modal-note" />
        <button type="button" class="btn" ref={cancel_button} onClick={cancel}>
          Cancel
        </button>
        <button type="button" class="btn btn-danger" onClick={confirm}>
          {on_pc ? "Uninstall" : "Remove"}
        </button>
      </div>
    </Modal>
  );
}
