// What a view switch works out again: nothing derived from the rows, the library, the
// records or the purchases, and in a long list only the rows it had not drawn.
import { test, describe, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { install_dom } from "./dom.js";
import { OVERSCAN } from "../src/components/window_rules.js";
import { create_derive } from "../src/app/derive.js";
import { build_rows } from "../src/rules.js";
import { record, entry, item } from "./fixtures.js";

describe("the controller's derivation", () => {
  const records = [record({ folder: "a", fileId: 1, itemId: 0, siteVersion: "1.0" }), record({ folder: "own" })];
  const library = [
    entry({ fileId: 1, title: "A", latestVersion: "2.0", items: [item({ itemId: 0, latestVersion: "2.0", installable: true })] }),
    entry({ fileId: 2, title: "B", items: [item({ itemId: 0, installable: true })] }),
  ];
  const state = {
    rows: build_rows(records, library),
    library,
    records,
    chosen_sim: "msfs2024",
    community_paths: { msfs2024: "/sim/Community" },
    detected: [],
    scan_state: "ready",
    view: "home",
  };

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

describe("a long list drawn again on its own", () => {
  let remove_dom;
  let tl;
  let WindowedList;
  before(async () => {
    remove_dom = install_dom();
    tl = await import("@testing-library/preact");
    ({ WindowedList } = await import("../src/components/WindowedList.jsx"));
  });
  afterEach(() => tl.cleanup());
  after(() => remove_dom());

  test("renders only the items it had not drawn at their places", async () => {
    const height = 770;
    const row = 77; // the first estimate: the test page measures no rows
    const rendered = [];
    const render = (n, place) => {
      rendered.push(n);
      return (
        <li key={n} {...place}>
          Item {n}
        </li>
      );
    };
    const items = Array.from({ length: 1000 }, (_, i) => i + 1);
    const view = tl.render(
      <div class="box" style="overflow-y: auto">
        <WindowedList class="rows" items={items} render={render} />
      </div>,
    );
    const box = view.container.querySelector(".box");
    const list = view.container.querySelector("ul");
    let scrolled = 0;
    Object.defineProperty(box, "clientHeight", { value: height });
    box.getBoundingClientRect = () => ({ top: 0, bottom: height, height });
    list.getBoundingClientRect = () => ({ top: -scrolled, bottom: 1000 * row - scrolled });
    const drawn = () => [...list.children].map((li) => Number(li.getAttribute("aria-posinset")));
    const scroll = async (top) => {
      scrolled = top;
      tl.fireEvent.scroll(box);
      const first = Math.floor(top / row) - OVERSCAN + 1;
      await tl.waitFor(() => assert.equal(drawn()[0], first));
    };

    await scroll(row * 500);
    const before = drawn();
    rendered.length = 0;
    await scroll(row * 503); // three rows further: three leave at the top, three come at the bottom
    assert.deepEqual(drawn(), before.map((n) => n + 3));
    assert.deepEqual(rendered, before.slice(-3).map((n) => n + 3), "only the new items are rendered");
  });
});
