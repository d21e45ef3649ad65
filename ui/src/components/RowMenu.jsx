import { useEffect, useId, useRef, useState } from "preact/hooks";
import { menu_opens_up, menu_focus_step } from "./row_rules.js";
import { DotsIcon } from "./icons.jsx";

/**
 * The "More" menu of a row, entry or purchase. `items` are
 * {label, onClick, danger?, blocked?}; a blocked entry cannot be chosen and
 * says why: its text is the tooltip and the entry's description, shown under
 * it while it has the focus, so the reason is there without a mouse.
 *
 * Keys: Enter, Space or the down arrow on the button open the menu with the
 * focus on its first entry (the up arrow: on its last); in the menu the arrow
 * keys, Home and End move between the entries; Escape closes it and gives the
 * focus back to the button; Tab closes it and moves on.
 */
export function RowMenu({ label, items }) {
  const [open, set_open] = useState(/** @type {null|"down"|"up"} */ (null));
  const [focus_at, set_focus_at] = useState(/** @type {null|number} */ (null));
  const box = useRef(/** @type {HTMLDivElement|null} */ (null));
  const button = useRef(/** @type {HTMLButtonElement|null} */ (null));
  const list = useRef(/** @type {HTMLUListElement|null} */ (null));
  const id = useId();

  function close(back_to_button) {
    set_open(null);
    set_focus_at(null);
    if (back_to_button) button.current?.focus();
  }

  useEffect(() => {
    if (open === null) return undefined;
    const on_press = (event) => {
      if (box.current && event.target instanceof Node && box.current.contains(event.target)) return;
      close(false);
    };
    document.addEventListener("mousedown", on_press, true);
    return () => document.removeEventListener("mousedown", on_press, true);
  }, [open]);

  useEffect(() => {
    if (open === null || focus_at === null) return;
    const entries = list.current?.querySelectorAll('[role="menuitem"]');
    /** @type {HTMLElement|undefined} */ (entries?.[focus_at])?.focus();
  }, [open, focus_at]);

  if (!items || items.length === 0) return <div class="row-menu" />;

  function show(first) {
    const bottom = button.current ? button.current.getBoundingClientRect().bottom : 0;
    set_open(menu_opens_up(window.innerHeight, bottom, items.length) ? "up" : "down");
    set_focus_at(first === "last" ? items.length - 1 : 0);
  }

  function toggle() {
    if (open !== null) close(true);
    else show("first");
  }

  function on_button_key(event) {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      show(event.key === "ArrowUp" ? "last" : "first");
    }
  }

  function on_menu_key(event) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close(true);
      return;
    }
    if (event.key === "Tab") {
      close(false);
      return;
    }
    const next = menu_focus_step(event.key, focus_at ?? 0, items.length);
    if (next === null) return;
    event.preventDefault();
    set_focus_at(next);
  }

  function choose(item) {
    if (item.blocked) return;
    close(true);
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
        aria-controls={open !== null ? `${id}-menu` : undefined}
        onClick={toggle}
        onKeyDown={on_button_key}
      >
        <DotsIcon />
      </button>
      {open !== null ? (
        <ul
          id={`${id}-menu`}
          ref={list}
          class={open === "up" ? "row-menu-list is-up" : "row-menu-list"}
          role="menu"
          aria-label={label}
          onKeyDown={on_menu_key}
        >
          {items.map((item, i) => (
            <li key={item.label} role="none">
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                class={item.danger ? "row-menu-item is-danger" : "row-menu-item"}
                aria-disabled={item.blocked ? "true" : undefined}
                aria-describedby={item.blocked ? `${id}-why-${i}` : undefined}
                title={item.blocked || undefined}
                onClick={() => choose(item)}
              >
                {item.label}
              </button>
              {item.blocked ? (
                <span id={`${id}-why-${i}`} class="row-menu-reason">
                  {item.blocked}
                </span>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
