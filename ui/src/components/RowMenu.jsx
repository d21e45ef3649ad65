import { useEffect, useRef, useState } from "preact/hooks";

/**
 * The "More" menu of a row, entry or purchase. `items` are
 * {label, onClick, danger?, blocked?}; a blocked entry is disabled with its
 * text as tooltip.
 */
export function RowMenu({ label, items }) {
  const [open, set_open] = useState(false);
  const box = useRef(/** @type {HTMLDivElement|null} */ (null));

  useEffect(() => {
    if (!open) return undefined;
    const on_press = (event) => {
      if (box.current && event.target instanceof Node && box.current.contains(event.target)) return;
      set_open(false);
    };
    const on_key = (event) => {
      if (event.key === "Escape") set_open(false);
    };
    document.addEventListener("mousedown", on_press, true);
    document.addEventListener("keydown", on_key, true);
    return () => {
      document.removeEventListener("mousedown", on_press, true);
      document.removeEventListener("keydown", on_key, true);
    };
  }, [open]);

  if (!items || items.length === 0) return <div class="row-menu" />;
  return (
    <div class="row-menu" ref={box}>
      <button
        type="button"
        class={open ? "row-menu-button is-open" : "row-menu-button"}
        title="More"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => set_open(!open)}
      >
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
          <circle cx="3" cy="8" r="1.4" fill="currentColor" />
          <circle cx="8" cy="8" r="1.4" fill="currentColor" />
          <circle cx="13" cy="8" r="1.4" fill="currentColor" />
        </svg>
      </button>
      {open && (
        <ul class="row-menu-list" role="menu" aria-label={label}>
          {items.map((item) => (
            <li key={item.label} role="none">
              <button
                type="button"
                role="menuitem"
                class={item.danger ? "row-menu-item is-danger" : "row-menu-item"}
                disabled={!!item.blocked}
                title={item.blocked || undefined}
                onClick={() => {
                  set_open(false);
                  item.onClick();
                }}
              >
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
