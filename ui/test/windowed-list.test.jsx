import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { use_dom, tl } from "./view-fixture.js";
import { fake_ctl } from "./fake-ctl.js";
import { list_row } from "./rows-fixture.js";
import {
  window_range,
  WINDOW_FROM,
  OVERSCAN,
  first_estimate,
  guessed_view,
  guess_holds,
} from "../src/components/window_rules.js";
import { create_derive, derive } from "../src/app/derive.js";
import { build_rows } from "../src/rules.js";
import { record, entry, item, synced_state } from "./fixtures.js";

describe("the drawn part of a long list", () => {
  test("the items in view and OVERSCAN on each side, with the room of the others", () => {
    const cases = [
      // [what, count, view_top, view_height, start, end]
      ["at the top", 1000, 0, 500, 0, 5 + OVERSCAN],
      ["the list starts lower in the view", 1000, -300, 500, 0, 2 + OVERSCAN],
      ["the list is below the view", 1000, -900, 500, 0, OVERSCAN],
      ["scrolled into the middle", 1000, 10_000, 500, 100 - OVERSCAN, 105 + OVERSCAN],
      ["part rows at both edges", 1000, 10_050, 500, 100 - OVERSCAN, 106 + OVERSCAN],
      ["at the end", 1000, 99_600, 500, 996 - OVERSCAN, 1000],
      ["past the end (the list shrank)", 1000, 500_000, 500, 1000, 1000],
      ["a view not measured yet", 1000, 0, 0, 0, OVERSCAN],
      ["no items", 0, 0, 500, 0, 0],
    ];
    for (const [what, count, view_top, view_height, start, end] of cases) {
      const range = window_range({ count, item_height: 100, view_top, view_height });
      assert.deepEqual(range, { start, end, before: start * 100, after: (count - end) * 100 }, what);
    }
  });
});

describe("the first drawing of a long list, before it is laid out", () => {
  test("each kind of list starts from the height of its common item; an unknown kind from an add-on row's", () => {
    const cases = [
      // [kind, estimate]
      ["addons", 77],
      ["library", 70],
      ["library-by-hand", 70],
      ["a kind of its own", 77],
    ];
    for (const [kind, estimate] of cases) assert.equal(first_estimate(kind), estimate, kind);
  });

  test("the guess of the view is the window's height from the top; its drawing stays while it holds what the view needs", () => {
    assert.deepEqual(guessed_view(900), { top: 0, height: 900 });
    assert.deepEqual(guessed_view(-1), { top: 0, height: 0 });
    const drawn = { start: 0, end: 20 };
    const cases = [
      // [what, wanted, holds]
      ["the same items", { start: 0, end: 20 }, true],
      ["fewer items: the list starts lower in the view", { start: 0, end: 17 }, true],
      ["a view lower than the guess, inside it", { start: 3, end: 20 }, true],
      ["items past the drawn end", { start: 0, end: 21 }, false],
      ["the list scrolled far down", { start: 40, end: 60 }, false],
      ["an empty list", { start: 0, end: 0 }, true],
    ];
    for (const [what, wanted, holds] of cases) assert.equal(guess_holds(drawn, wanted), holds, what);
  });
});

describe("WindowedList and the lists that use it", () => {
  const V = use_dom(async () => ({
    ...(await import("../src/components/WindowedList.jsx")),
    ...(await import("../src/views/RowList.jsx")),
  }));

  const numbers = (n) => Array.from({ length: n }, (_, i) => i + 1);
  /** The items rendered by `item_of`, in order; a test empties it where it starts counting. */
  const rendered = [];
  const item_of = (n, place) => {
    rendered.push(n);
    return (
      <li key={n} {...place}>
        <button type="button">Item {n}</button>
      </li>
    );
  };

  /**
   * A list in a scrolling box `height` pixels high, rows 77 pixels high (the first estimate;
   * the test page measures no rows), the list's top `above` pixels into the box's content.
   * `scroll(top)` scrolls the box and waits for the list to follow.
   */
  function show(count, { height = 770, above = 100 } = {}) {
    const view = tl.render(
      <div class="box" style="overflow-y: auto">
        <V.WindowedList class="rows" items={numbers(count)} render={item_of} />
      </div>,
    );
    const box = view.container.querySelector(".box");
    const list = view.container.querySelector("ul");
    let scrolled = 0;
    Object.defineProperty(box, "clientHeight", { value: height });
    box.getBoundingClientRect = () => ({ top: 0, bottom: height, height });
    list.getBoundingClientRect = () => ({ top: above - scrolled, bottom: above - scrolled + count * 77 });
    const drawn = () => [...list.children].map((li) => Number(li.getAttribute("aria-posinset")));
    // The first and the last item drawn for a scroll position.
    const edges = (top) => [
      Math.max(1, Math.floor((top - above) / 77) - OVERSCAN + 1),
      Math.min(count, Math.ceil((top - above + height) / 77) + OVERSCAN),
    ];
    const scroll = async (top) => {
      scrolled = top;
      tl.fireEvent.scroll(box);
      await tl.waitFor(() => assert.deepEqual([drawn()[0], drawn().at(-1)], edges(top)));
    };
    return { list, drawn, scroll };
  }

  test("a short list draws every item, without places", () => {
    const { list } = show(WINDOW_FROM - 1);
    assert.equal(list.children.length, WINDOW_FROM - 1);
    assert.equal(list.querySelector("[aria-setsize]"), null);
  });

  test("a long list draws the items in view, each with its place among all, and follows the scroll", async () => {
    const { list, drawn, scroll } = show(1000);
    await scroll(0);
    // 770 px of view, the list 100 px down: rows 1 to 9 show, and OVERSCAN more are drawn.
    assert.deepEqual(drawn(), numbers(9 + OVERSCAN));
    assert.ok([...list.children].every((li) => li.getAttribute("aria-setsize") === "1000"));
    assert.equal(list.style.getPropertyValue("--before"), "0px");
    assert.equal(list.style.getPropertyValue("--after"), `${(1000 - drawn().length) * 77}px`);
    assert.ok(list.classList.contains("is-cut"));

    await scroll(100 + 77 * 500);
    const first = 501 - OVERSCAN;
    assert.deepEqual(drawn(), numbers(10 + 2 * OVERSCAN).map((i) => first - 1 + i));
    assert.equal(list.style.getPropertyValue("--before"), `${(first - 1) * 77}px`);
    assert.deepEqual(
      [...list.querySelectorAll("button")].slice(0, 2).map((b) => b.textContent),
      [`Item ${first}`, `Item ${first + 1}`],
      "the drawn items are in the list's order",
    );

    await scroll(100 + 77 * 1000);
    assert.equal(drawn().at(-1), 1000);
    assert.ok(!list.classList.contains("is-cut"), "the last item is drawn");
  });

  test("a list that draws again on its own renders only the items it had not drawn at their places", async () => {
    const { drawn, scroll } = show(1000);
    await scroll(100 + 77 * 500);
    const before = drawn();
    rendered.length = 0;
    await scroll(100 + 77 * 503); // three rows further: three leave at the top, three come at the bottom
    assert.deepEqual(drawn(), before.map((n) => n + 3));
    assert.deepEqual(rendered, before.slice(-3).map((n) => n + 3), "only the new items are rendered");
  });

  test("a focus moving onto a drawn item brings it into view, so Tab reaches the items after it", async () => {
    const { list, scroll } = show(1000);
    await scroll(0);
    const brought = [];
    for (const li of list.children) li.scrollIntoView = (options) => brought.push([li.getAttribute("aria-posinset"), options]);
    const last = list.lastElementChild;
    tl.fireEvent.focusIn(last.querySelector("button"));
    assert.deepEqual(brought, [[last.getAttribute("aria-posinset"), { block: "nearest" }]]);
  });

  /**
   * Lays the page out as a window would, for the lists drawn after it: a scrolling box (class
   * "box") `height` pixels high whose content is scrolled `scrolled` pixels, a list whose top is
   * `above` pixels into that content, and items `item_height` pixels high. Answers the undoing.
   */
  function lay_out({ height = 770, above = 100, scrolled = 0, item_height = 77 }) {
    const { Element } = window;
    const rect = Object.getOwnPropertyDescriptor(Element.prototype, "getBoundingClientRect");
    // The prototype that answers an element's clientHeight.
    let owner = window.HTMLElement.prototype;
    while (!Object.hasOwn(owner, "clientHeight")) owner = Object.getPrototypeOf(owner);
    const client = Object.getOwnPropertyDescriptor(owner, "clientHeight");
    const box = (top, bottom) => ({ top, bottom, height: bottom - top, left: 0, right: 600, width: 600, x: 0, y: top });
    Element.prototype.getBoundingClientRect = function () {
      if (this.classList.contains("box")) return box(0, height);
      const top = above - scrolled;
      if (this.localName === "ul") return box(top, top + 1000 * item_height);
      if (this.localName === "li") {
        const place = [...this.parentElement.children].indexOf(this);
        return box(top + place * item_height, top + (place + 1) * item_height);
      }
      return box(0, 0);
    };
    Object.defineProperty(owner, "clientHeight", {
      configurable: true,
      get() {
        return this.classList.contains("box") ? height : 0;
      },
    });
    return () => {
      Object.defineProperty(Element.prototype, "getBoundingClientRect", rect);
      Object.defineProperty(owner, "clientHeight", client);
    };
  }

  /**
   * A list of 1000 items of `kind` shown in a laid-out box: what it drew first and whether
   * anything in it changed after its first drawing (a second drawing before the first frame).
   */
  async function first_showing(kind, layout, name = undefined) {
    const undo = lay_out(layout);
    try {
      const view = tl.render(<div class="box" style="overflow-y: auto" />);
      const changes = [];
      const observer = new window.MutationObserver((records) => changes.push(...records));
      observer.observe(view.container, { childList: true, subtree: true, attributes: true });
      view.rerender(
        <div class="box" style="overflow-y: auto">
          <V.WindowedList class="rows" kind={kind} name={name} items={numbers(1000)} render={item_of} />
        </div>,
      );
      await new Promise((done) => setTimeout(done, 0));
      observer.disconnect();
      const list = view.container.querySelector("ul");
      const drawn = [...list.children].map((li) => Number(li.getAttribute("aria-posinset")));
      const redrawn = changes.some((c) => c.target !== view.container.querySelector(".box") && list.contains(c.target));
      tl.cleanup();
      return { drawn: [drawn[0], drawn.at(-1)], redrawn, after: list.style.getPropertyValue("--after") };
    } finally {
      undo();
    }
  }

  test("a long list shown for the first time is drawn once when the rows in view are all in its first drawing", async () => {
    // 770 px of view, the list 100 px down: rows 1 to 9 show. The first drawing is for a
    // view as high as the window (760 px in the test page): 10 rows and OVERSCAN more.
    const rows = Math.ceil(window.innerHeight / 77);
    assert.equal(rows, 10);
    const shown = await first_showing("addons", {});
    assert.deepEqual(shown, { drawn: [1, rows + OVERSCAN], redrawn: false, after: `${(1000 - rows - OVERSCAN) * 77}px` });
  });

  test("a long list whose box is scrolled down before its first reading draws again the rows of its view", async () => {
    const shown = await first_showing("addons", { scrolled: 100 + 77 * 500 });
    assert.deepEqual(shown.drawn, [501 - OVERSCAN, 510 + OVERSCAN]);
    assert.ok(shown.redrawn);
  });

  test("a named list shown again draws the rows of the view it had, once; a moved list draws again", async () => {
    // The list 300 px down a 770 px view: rows 1 to 7 show, and OVERSCAN more are drawn.
    const layout = { above: 300 };
    const exact = [1, 7 + OVERSCAN];
    const guessed = await first_showing("addons", layout, "lower list");
    assert.deepEqual([guessed.drawn[0], guessed.redrawn], [1, false], "first shown: from the guess");
    assert.ok(guessed.drawn[1] > exact[1], "the guess draws a few rows beyond the view");
    const again = await first_showing("addons", layout, "lower list");
    assert.deepEqual([again.drawn, again.redrawn], [exact, false], "shown again: exactly its rows");
    const moved = await first_showing("addons", { above: 100 }, "lower list");
    assert.deepEqual([moved.drawn, moved.redrawn], [[1, 9 + OVERSCAN], true], "shown higher: drawn again");
    const other = await first_showing("addons", { above: 100 }, "another list");
    assert.deepEqual([other.drawn[1], other.redrawn], [guessed.drawn[1], false], "another name starts from the guess");
  });

  test("each kind of list starts from the item height measured last in a list of that kind, not another's", async () => {
    const cases = [
      // [what, the showings before: [kind, item height], the last showing, drawn once]
      ["a kind shown again", [["tall rows", 100]], ["tall rows", 100], true],
      ["a kind after another kind of other heights", [["taller rows", 120]], ["addons", 77], true],
      ["the Library's entries, shown first", [], ["library", 70], true],
      ["a kind whose items changed height", [["changing rows", 100]], ["changing rows", 60], false],
    ];
    for (const [what, before, [kind, item_height], once] of cases) {
      for (const [k, h] of before) await first_showing(k, { item_height: h });
      const shown = await first_showing(kind, { item_height });
      assert.equal(shown.redrawn, !once, what);
      const drawn = shown.drawn[1];
      assert.equal(shown.after, `${(1000 - drawn) * item_height}px`, `${what}: the room of the rows not drawn`);
    }
  });

  test("the add-on lists draw a long list through it: rows carry their places", () => {
    const rows = numbers(500).map((n) => list_row({ id: `site:${n}:0`, fileId: n, title: `Pack ${n}` }));
    const view = tl.render(<V.RowList ctl={fake_ctl({ scan_state: "ready" })} rows={rows} />);
    const drawn = [...view.container.querySelectorAll("li.row")];
    assert.ok(drawn.length > 0 && drawn.length < 100, `${drawn.length} rows drawn`);
    assert.deepEqual(
      drawn.map((li) => [li.getAttribute("aria-posinset"), li.getAttribute("aria-setsize"), li.querySelector(".row-title").textContent]),
      drawn.map((_, i) => [String(i + 1), "500", `Pack ${i + 1}`]),
    );
  });
});

describe("the controller's derivation", () => {
  const records = [record({ folder: "a", fileId: 1, itemId: 0, siteVersion: "1.0" }), record({ folder: "own" })];
  const library = [
    entry({ fileId: 1, title: "A", latestVersion: "2.0", items: [item({ itemId: 0, latestVersion: "2.0", installable: true })] }),
    entry({ fileId: 2, title: "B", items: [item({ itemId: 0, installable: true })] }),
  ];
  const state = synced_state(records, library, { view: "home" });

  test("answers as derive does, and reuses the lists until the rows, the library or the simulator change", () => {
    const derived = create_derive();
    const first = derived(state);
    assert.deepEqual(first, derive(state));
    const switched = derived({ ...state, view: "updates", toast: "Saved" });
    for (const key of ["updates", "up_to_date", "unrecognized", "installed_rows", "candidates"]) {
      assert.equal(switched[key], first[key], `${key} is reused`);
    }
    const rows = build_rows(records.slice(1), library);
    const reread = derived({ ...state, rows });
    assert.notEqual(reread.updates, first.updates);
    assert.deepEqual([reread.updates.length, reread.candidates.map((c) => c.entry.fileId)], [0, [1, 2]]);
    assert.deepEqual(derived({ ...state, rows, chosen_sim: "msfs2020", community_paths: { msfs2020: "/sim" } }).candidates
      .map((c) => c.entry.fileId), [1, 2]);
    const only_2020 = derived({ ...state, rows, library: [{ ...library[1], simulator: ["msfs2020"] }] });
    assert.deepEqual(only_2020.candidates, []);
  });

  test("the Store's and the Library's counts and kinds are worked out again only when what they count changes", () => {
    // A purchase that counts how often the Store's count looks at it.
    let looked = 0;
    const purchase = { fileId: 1, version: "2.0", items: [] };
    Object.defineProperty(purchase, "simulator", { get: () => (looked += 1, []) });
    const purchases = [purchase];
    const derived = create_derive();
    const first = derived({ ...state, purchases });
    assert.deepEqual([first.store_count, first.library_count, first.library_kinds.ready.length, looked], [1, 1, 1, 1]);
    const steps = [
      // [what changes, the state's new fields, the Store's count, times looked at]
      ["a view switch", { view: "library" }, 1, 1],
      ["a toast", { view: "library", toast: "Saved" }, 1, 1],
      ["the records", { records: [record({ folder: "a", fileId: 1, itemId: 0, siteVersion: "2.0" })] }, 0, 2],
      ["the purchases", { purchases: [...purchases] }, 1, 3],
      ["the scan", { scan_state: "scanning" }, 0, 3],
    ];
    for (const [what, fields, count, times] of steps) {
      const d = derived({ ...state, purchases, ...fields });
      assert.deepEqual([d.store_count, looked], [count, times], what);
      assert.equal(d.candidates, first.candidates, `${what}: the Library's candidates are reused`);
      assert.equal(d.library_kinds, first.library_kinds, `${what}: the Library's kinds are reused`);
    }
    const reread = derived({ ...state, purchases, rows: build_rows(records.slice(1), library) });
    assert.notEqual(reread.library_kinds, first.library_kinds, "new rows: the kinds are worked out again");
    assert.deepEqual(reread.library_kinds.ready.map((c) => c.entry.fileId), [1, 2]);
  });
});
