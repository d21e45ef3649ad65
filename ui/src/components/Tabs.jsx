import { useRef } from "preact/hooks";
import { menu_focus_step } from "./row_rules.js";

const tab_id = (group, id) => `${group}-tab-${id}`;
const panel_id = (group) => `${group}-panel`;

/**
 * A tab group. `group` names it in the page (the ids of its tabs and of its panel, see
 * `TabPanel`); `tabs` are {id, label (text or elements)}; `selected` is the chosen tab's id,
 * `onSelect(id)` chooses one. Only the chosen tab is in the Tab order; the left and right
 * arrows (round at either end), Home and End choose the next one and move the focus to it.
 * @param {{group: string, label: string, tabs: {id: string, label: any}[], selected: string,
 *          onSelect: (id: string) => void}} props
 */
export function TabList({ group, label, tabs, selected, onSelect }) {
  const list = useRef(/** @type {HTMLDivElement|null} */ (null));

  function on_key(event) {
    const key = { ArrowRight: "ArrowDown", ArrowLeft: "ArrowUp", Home: "Home", End: "End" }[event.key];
    if (!key) return;
    const next = menu_focus_step(key, Math.max(0, tabs.findIndex((t) => t.id === selected)), tabs.length);
    if (next === null) return;
    event.preventDefault();
    onSelect(tabs[next].id);
    /** @type {HTMLElement|undefined} */ (list.current?.querySelectorAll('[role="tab"]')[next])?.focus();
  }

  return (
    <div class="pills" role="tablist" aria-label={label} ref={list} onKeyDown={on_key}>
      {tabs.map((t) => {
        const chosen = t.id === selected;
        return (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={tab_id(group, t.id)}
            aria-selected={chosen}
            aria-controls={panel_id(group)}
            tabIndex={chosen ? 0 : -1}
            class={chosen ? "is-active" : ""}
            onClick={() => onSelect(t.id)}
          >
            {t.label}
          </button>
        );
      })}
    </div>
  );
}

/** The panel of the chosen tab of the group; its contents are what that tab shows. */
export function TabPanel({ group, selected, children }) {
  return (
    <div class="tab-panel" role="tabpanel" id={panel_id(group)} aria-labelledby={tab_id(group, selected)}>
      {children}
    </div>
  );
}
