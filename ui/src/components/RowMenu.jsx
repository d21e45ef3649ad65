import { useEffect, useRef, useState } from "preact/hooks";
import { menu_opens_up } from "./row_rules.js";
import { DotsIcon } from "./icons.jsx";

/**
 * The "More" menu of a row, entry or purchase. `items` are
 * {label, onClick, danger?, blocked?}; a blocked entry is disabled with its
 * text as tooltip.
 */
export function RowMenu({ label, items }) {
  const [open, set_open] = useState(/** @type {null|"down"|"up"} */ (null));
  const box = useRef(/** @type {HTMLDivElement|null} */ (null));
  const button = useRef(/** @type {HTMLButtonElement|null} */ (null));

  useEffect(() => {
    if (open === null) return undefined;
    const on_press = (event) => {
      if (box.current && event.target instanceof Node && box.current.contains(event.target)) return;
      set_open(null);
    };
    const on_key = (event) => {
      if (event.key === "Escape") set_open(null);
    };
    document.addEventListener("mousedown", on_press, true);
    document.addEventListener("keydown", on_key, true);
    return () => {
      document.removeEventListener("mousedown", on_press, true);
      document.removeEventListener("keydown", on_key, true);
    };
  }, [open]);

  if (!items || items.length === 0) return <div class="row-menu" />;

  function toggle() {
    if (open !== null) {
      set_open(null);
      return;
    }
    const bottom = button.current ? button.current.getBoundingClientRect().bottom : 0;
    set_open(menu_opens_up(window.innerHeight, bottom, items.length) ? "up" : "down");
  }

  function choose(item) {
    set_open(null);
    item.onClick();
  }

  return (
    <div class="row-menu" ref={box}>
      <button
        type="button"
        ref={button}
        class={open !== null ? "row-menu-button is-open" : "row-menu-button"}
        title="More"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={toggle}
      >
        <DotsIcon />
      </button>
      {open !== null ? (
        <ul class={open === "up" ? "row-menu-list is-up" : "row-menu-list"} role="menu" aria-label={label}>
          {items.map((item) => (
            <li key={item.label} role="none">
              <button
                type="button"
                role="menuitem"
                class={item.danger ? "row-menu-item is-danger" : "row-menu-item"}
                disabled={!!item.blocked}
                title={item.blocked || undefined}
                onClick={() => choose(item)}
              >
                {item.label}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
