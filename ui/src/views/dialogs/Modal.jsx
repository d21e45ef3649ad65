// The frame every dialog shares: the dimmed backdrop below the title bar, the
// panel marked as a modal dialog and labelled by its heading, the press on the
// backdrop, Escape and the focus on opening.
import { useEffect, useRef } from "preact/hooks";

// Dialogs lie on fixed layers, a higher one above a lower one (the quit
// question above everything). Escape is for the topmost open dialog only, so
// one key press never closes two dialogs at once.
export const LAYERS = Object.freeze({ which_file: 1, uninstall: 2, confirm: 3, quit: 4 });
const open_layers = new Set();
const topmost = () => Math.max(0, ...open_layers);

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

  useEffect(() => {
    open_layers.add(layer);
    focus?.current?.focus();
    const on_key = (/** @type {KeyboardEvent} */ e) => {
      if (e.key !== "Escape" || !escape || topmost() !== layer) return;
      e.preventDefault();
      cancel.current();
    };
    window.addEventListener("keydown", on_key);
    return () => {
      window.removeEventListener("keydown", on_key);
      open_layers.delete(layer);
    };
  }, []);

  return (
    <div
      class={layer === LAYERS.quit ? "modal-backdrop modal-backdrop-top" : "modal-backdrop"}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) cancel.current();
      }}
    >
      <div
        class={wide ? "modal modal-wide" : "modal"}
        role={alert ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-labelledby={labelledby}
      >
        {children}
      </div>
    </div>
  );
}
