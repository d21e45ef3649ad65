// A list of many items that draws only those in view (see window_rules.js). The list keeps
// the height of all its items, so the scroll bar and the keys that scroll behave as with
// every item drawn; each drawn item carries its place among all (aria-posinset and
// aria-setsize, given to `render`), so a screen reader counts the whole list; a focus
// moving onto an item near the edge brings it into view, which draws the items after it,
// so Tab and Shift+Tab walk the whole list in order.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { window_range, WINDOW_FROM, first_estimate, guessed_view, guess_holds } from "./window_rules.js";

/**
 * The item height last measured in a list of each kind: a list shown again (a view
 * switched back to) starts from it and is not drawn a second time to correct an estimate.
 * Kinds whose items differ in height keep apart: one never starts from the other's.
 * @type {Map<string, number>}
 */
const measured_heights = new Map();

/**
 * The view a list of each name had when it was last shown, as first read: shown again (a
 * view switched back to), it draws from it, the rows it will show and no more.
 * @type {Map<string, {top: number, height: number}>}
 */
const shown_views = new Map();

/** The nearest ancestor that scrolls, or null (the document scrolls). */
function scroller_of(element) {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

/** Where the view is, in pixels from the list's top: {top, height}. */
function view_of(list, scroller) {
  const view_top = scroller ? scroller.getBoundingClientRect().top : 0;
  const view_height = scroller ? scroller.clientHeight : window.innerHeight;
  return { top: view_top - list.getBoundingClientRect().top, height: view_height };
}

/**
 * `items` drawn by `render(item, place)` (a keyed `li` with the attributes of `place` on it)
 * in a `ul` of the class `class`. `kind` names the kind of items (see FIRST_ESTIMATES; the
 * class by default): the lists of one kind share their measured item height. `name`, when
 * given, names the list (one per view): shown again, it starts from the view it had. Lists
 * shorter than WINDOW_FROM draw all their items.
 */
export function WindowedList({ items, render, class: list_class, kind = list_class, name = null }) {
  const list = useRef(/** @type {HTMLUListElement | null} */ (null));
  // Until the list is laid out it draws for the view it had when last shown, or a guess of
  // it, so that its first drawing is in most cases its only one before the first frame (see
  // guess_holds).
  const named = typeof name === "string";
  const [view, set_view] = useState(() => (named && shown_views.get(name)) || guessed_view(window.innerHeight));
  const [item_height, set_item_height] = useState(() => measured_heights.get(kind) ?? first_estimate(kind));
  const windowed = items.length >= WINDOW_FROM;
  // The elements of the last drawing, by item. When the list draws again on its own (the
  // view moved, a height was measured), an item still drawn at the same place keeps its
  // element and is not rendered again; new items or a new `render` draw every item anew.
  const drawn = useRef({ items: null, render: null, elements: new Map() });

  useLayoutEffect(() => {
    const element = list.current;
    if (!windowed || !element) return undefined;
    const scroller = scroller_of(element);
    const target = scroller ?? window;
    let frame = null;
    const read = () => {
      frame = null;
      const next = view_of(element, scroller);
      set_view((v) => (v.top === next.top && v.height === next.height ? v : next));
    };
    const later = () => {
      if (frame === null) frame = requestAnimationFrame(read);
    };
    const first = view_of(element, scroller);
    if (named) shown_views.set(name, first);
    const range_of = (v) => window_range({ count: items.length, item_height, view_top: v.top, view_height: v.height });
    if (!guess_holds(range_of(view), range_of(first))) set_view(first);
    target.addEventListener("scroll", later, { passive: true });
    window.addEventListener("resize", later);
    return () => {
      target.removeEventListener("scroll", later);
      window.removeEventListener("resize", later);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [windowed]);

  // The drawn items give the height of one: the rows of a list are alike.
  useLayoutEffect(() => {
    const element = list.current;
    if (!windowed || !element || element.children.length < 2) return;
    const first = element.firstElementChild.getBoundingClientRect();
    const last = element.lastElementChild.getBoundingClientRect();
    const measured = (last.bottom - first.top) / element.children.length;
    if (measured > 0 && Math.abs(measured - item_height) > 0.5) {
      measured_heights.set(kind, measured);
      set_item_height(measured);
    }
  });

  if (!windowed) {
    return <ul class={list_class}>{items.map((item) => render(item, {}))}</ul>;
  }
  const { start, end, before, after } = window_range({
    count: items.length,
    item_height,
    view_top: view.top,
    view_height: view.height,
  });
  const bring_into_view = (e) => {
    const item = typeof e.target?.closest === "function" ? e.target.closest("li") : null;
    if (item && item.parentElement === list.current) item.scrollIntoView?.({ block: "nearest" });
  };
  return (
    <ul
      ref={list}
      class={end < items.length ? `${list_class} is-cut` : list_class}
      style={{ "--before": `${before}px`, "--after": `${after}px` }}
      onFocusIn={bring_into_view}
    >
      {drawn_elements(drawn.current, items, render, start, end)}
    </ul>
  );
}

/**
 * The elements of the items from `start` to `end` (excluded), reusing those of the last
 * drawing `memory` for the same items and `render` at the same places; `memory` keeps this
 * drawing's.
 */
function drawn_elements(memory, items, render, start, end) {
  if (memory.items !== items || memory.render !== render) {
    memory.items = items;
    memory.render = render;
    memory.elements = new Map();
  }
  const elements = new Map();
  const drawn = items.slice(start, end).map((item, i) => {
    const place = start + i + 1;
    const kept = memory.elements.get(item);
    const element =
      kept && kept.place === place ? kept.element : render(item, { "aria-posinset": place, "aria-setsize": items.length });
    elements.set(item, { place, element });
    return element;
  });
  memory.elements = elements;
  return drawn;
}
