// The frame every dialog shares: a native modal dialog element, so the page
// behind it is inert and the keyboard's focus stays inside; the dimmed
// backdrop below the title bar, the press on the backdrop, Escape, the focus
// on opening and its return to where it was once the dialog is gone.
import { useLayoutEffect, useRef } from "preact/hooks";

// Dialogs lie on fixed layers, a higher one above a lower one (the quit
// question above everything). A modal dialog element lies above those opened
// before it; Escape reaches the topmost one only, so one key press never
// closes two dialogs at once.
export const LAYERS = Object.freeze({ licenses: 1, which_file: 1, uninstall: 2, confirm: 3, quit: 4 });

/** The open dialogs, lowest first, as the web view stacks them. */
const stack = /** @type {{layer: number, element: HTMLDialogElement}[]} */ ([]);

/** The dialog element that is on top (the one Escape reaches), or null. */
export const topmost_dialog = () => stack.at(-1)?.element ?? null;

/**
 * Shows the dialog on top, then brings every open dialog of a higher layer above it again
 * (a modal dialog element lies above those shown before it, whatever its layer).
 */
function show_on_layer(layer, element) {
  const focused = document.activeElement;
  element.showModal();
  stack.push({ layer, element });
  const higher = stack.filter((d) => d.layer > layer);
  for (const above of higher) {
    stack.splice(stack.indexOf(above), 1);
    above.element.close();
    above.element.showModal();
    stack.push(above);
  }
  // The focus stays in the dialog on top when it had it.
  if (focused instanceof HTMLElement && higher.some((d) => d.element.contains(focused))) focused.focus();
}

function forget(element) {
  const at = stack.findIndex((d) => d.element === element);
  if (at >= 0) stack.splice(at, 1);
}

/**
 * @param {{
 *   layer: number, labelledby: string, alert?: boolean, wide?: boolean,
 *   onCancel: () => void, escape?: boolean, focus?: import("preact").RefObject<HTMLElement>,
 *   children?: any,
 * }} props
 */
export function Modal({ layer, labelledby, alert = false, wide = false, onCancel, escape = true, focus, children }) {
  const cancel = useRef(onCancel);
  cancel.current = onCancel;
  const dialog = useRef(/** @type {HTMLDialogElement|null} */ (null));
  // Set while the dialog closes because it goes away, so its close event is not a cancel.
  const leaving = useRef(false);

  useLayoutEffect(() => {
    const element = dialog.current;
    const before = document.activeElement;
    if (element && !element.open) show_on_layer(layer, element);
    // A dialog opened under a higher one waits there; the one on top keeps the focus.
    if (element && topmost_dialog() === element) focus?.current?.focus();
    return () => {
      leaving.current = true;
      if (element) forget(element);
      if (element?.open) element.close();
      // Back to where the focus was, unless something else took it meanwhile.
      const now = document.activeElement;
      const lost = now === null || now === document.body || (element !== null && element.contains(now));
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  return (
    <dialog
      ref={dialog}
      class="modal-layer"
      role={alert ? "alertdialog" : "dialog"}
      aria-modal="true"
      aria-labelledby={labelledby}
      onCancel={(e) => {
        // Escape: the dialog's owner decides; a dialog that must be answered stays.
        e.preventDefault();
        if (escape) cancel.current();
      }}
      onClose={() => {
        // Shown again at once (brought back on top) or going away: not a cancel.
        if (leaving.current || dialog.current?.open) return;
        // Closed by the web view itself (a second Escape it does not let the page refuse).
        if (escape) cancel.current();
        else dialog.current?.showModal();
      }}
    >
      <div
        class="modal-backdrop"
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) cancel.current();
        }}
      >
        <div class={wide ? "modal modal-wide" : "modal"}>{children}</div>
      </div>
    </dialog>
  );
}
