// Which site file an unrecognized folder belongs to, when several of the
// user's downloads unpack into a folder of that name.
import { useState } from "preact/hooks";
import { use_app } from "../../app/context.js";
import { item_name } from "../../rules.js";
import { Modal, LAYERS } from "./Modal.jsx";
import { which_file_choices } from "./decisions.js";

/** Shown while a which-file question is set. */
export function WhichFileDialog() {
  const ctl = use_app();
  const open = ctl.which_file;
  if (!open) return null;
  return <WhichFilePanel row={open.row} question={open.ambiguous} library={ctl.library ?? []} />;
}

const same_ref = (a, b) => !!a && !!b && a.fileId === b.fileId && a.itemId === b.itemId;

function WhichFilePanel({ row, question, library }) {
  const ctl = use_app();
  const { choices, show_entry_title, initial } = which_file_choices(question, library);
  const [selected, set_selected] = useState(initial);
  const cancel = () => ctl.close_which_file();

  return (
    <Modal layer={LAYERS.which_file} labelledby="variant-title" onCancel={cancel}>
      <div class="modal-head">
        <h2 id="variant-title">{`Which file is ${row.title}?`}</h2>
        <p>{`Several of your Skyloft downloads unpack into the folder "${question.folder}". Choose the one you installed, so updates replace it with the same one.`}</p>
      </div>
      <div class="modal-body">
        <div class="choices" role="radiogroup" aria-labelledby="variant-title">
          {choices.map(({ ref, entry, item }) => (
            <label class="choice" key={`${ref.fileId}:${ref.itemId}`}>
              <input
                type="radio"
                name="which-file"
                checked={same_ref(ref, selected)}
                onChange={() => set_selected(ref)}
              />
              <span>
                <span class="choice-name">
                  {show_entry_title ? `${entry.title}: ` : ""}
                  {item_name(entry, item)}
                </span>
                <span class="choice-meta">
                  {item.size && <span>{item.size}</span>}
                  {item.downloadedVersion && <span>{`You downloaded v${item.downloadedVersion} on Skyloft`}</span>}
                </span>
              </span>
            </label>
          ))}
        </div>
      </div>
      <div class="modal-foot">
        <div class="modal-note">Nothing is downloaded now. The add-on then appears under Updates.</div>
        <button type="button" class="btn" onClick={cancel}>
          Cancel
        </button>
        <button
          type="button"
          class="btn btn-primary"
          disabled={!selected}
          onClick={() => selected && ctl.answer_which_file(selected)}
        >
          Use this file
        </button>
      </div>
    </Modal>
  );
}
