import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { creator, entry } from "./fixtures.js";
import { use_dom, load_site, render_in_app, tl } from "./view-fixture.js";

const ORIGIN = "https://skyloft.example";

describe("Home", () => {
  const V = use_dom(async () => {
    await load_site(ORIGIN);
    return import("../src/views/HomeView.jsx");
  });

  async function show(fields) {
    const ctl = fake_ctl({ ...fields });
    render_in_app(ctl, <V.HomeView />);
    return ctl;
  }
  const hero_buttons = () =>
    [...document.querySelectorAll(".hero-actions button")].map((b) => b.textContent);

  const heroes = [
    ["loading", { scan_state: "scanning" }, "Looking at your add-ons…", ["Browse Skyloft"]],
    ["updates", { updates: [{}, {}], installed_rows: [{}, {}] }, "2 add-ons have a new version.", ["Show updates", "Browse Skyloft"]],
    ["a failed read is not an empty PC", { scan_state: "error", scan_error: "Permission denied (os error 13)" },
      "The Community folder could not be read. Permission denied (os error 13)", ["Open Library", "Browse Skyloft"]],
    ["nothing installed", {}, "Nothing is installed for MSFS 2024 yet. Your Skyloft downloads are in the Library.", ["Open Library", "Browse Skyloft"]],
  ];
  for (const [name, fields, status, buttons] of heroes) {
    test(`hero: ${name}`, async () => {
      await show(fields);
      assert.ok(tl.screen.getByRole("heading", { name: "Welcome back, pilot" }));
      assert.ok(tl.screen.getByText(status));
      assert.deepEqual(hero_buttons(), buttons);
    });
  }

  test("hero buttons switch views and open the site", async () => {
    const ctl = await show({ updates: [{}] });
    tl.screen.getByRole("button", { name: "Show updates" }).click();
    tl.screen.getByRole("button", { name: "Browse Skyloft" }).click();
    assert.deepEqual(ctl.calls, [["set_view", "updates"], ["open_url", ORIGIN]]);
  });

  test("creators, feed and followed categories", async () => {
    const ann = { ...creator("Ann"), id: 1, profileUrl: `${ORIGIN}/u/ann`, donation: [
      { provider: "paypal", label: "PayPal", url: "https://paypal.example/ann" },
      { provider: "patreon", label: "Patreon", url: "https://patreon.example/ann" },
    ] };
    const ctl = await show({
      rows: [{ creator: ann, folders: ["a"] }, { creator: ann, folders: ["b"] }, { creator: { ...creator("Bo"), id: 2 }, folders: ["c"] }],
      follows: { categories: [{ id: 1, name: "Airports", url: `${ORIGIN}/c/airports`, image: null, newCount: 1200 }], creators: [ann], newSince: null },
      feed: [
        { fileId: 10, title: "New Field", link: `${ORIGIN}/addons/10`, thumbnail: null, simulator: [], isPayware: true, publishedAt: null, author: ann },
        { fileId: 11, title: "Elsewhere", link: "https://evil.example/addons/11", thumbnail: null, simulator: [], isPayware: false, publishedAt: null, author: null },
        { fileId: 12, title: "Downloaded", link: `${ORIGIN}/addons/12`, simulator: [], isPayware: false },
      ],
      library: [entry({ fileId: 12 })],
    });
    const creators = tl.screen.getByRole("list", { name: "Your creators" });
    const tiles = tl.within(creators).getAllByRole("listitem");
    assert.equal(tiles.length, 2);
    assert.ok(tl.within(tiles[0]).getByText("2 add-ons on this PC · following"));
    assert.deepEqual(tl.within(tiles[0]).getAllByRole("button").map((b) => b.textContent), ["Profile", "PayPal"]);

    const feed = tl.screen.getByRole("list", { name: "New from your creators" });
    const feed_buttons = tl.within(feed).getAllByRole("button");
    assert.deepEqual(feed_buttons.map((b) => b.querySelector(".feed-tile-title").textContent), ["New Field", "Elsewhere"]);
    assert.ok(tl.within(feed_buttons[0]).getByText("Payware"));
    assert.equal(feed_buttons[1].disabled, true, "a link off the site's origin does not open");
    feed_buttons[0].click();
    feed_buttons[1].click();

    assert.ok(tl.screen.getByText("The categories you follow."));
    assert.ok(tl.screen.getByText("1.2k new"));
    tl.screen.getByText("Airports").closest("button").click();
    tl.screen.getByText("All add-ons").closest("button").click();
    assert.deepEqual(ctl.calls, [
      ["open_url", `${ORIGIN}/addons/10`],
      ["open_url", `${ORIGIN}/c/airports`],
      ["open_url", ORIGIN],
    ]);
  });

  test("store shelf: one list without tabs or dates, two lists with tabs", async () => {
    const product = (name, fields = {}) => ({ fileId: null, name, link: `${ORIGIN}/store/${name}`, shortDescription: null,
      releasedAt: "2020-01-02", rating: 4.56, thumbnail: null, publisher: { name: "Northwind Scenery", logo: null, link: null }, simulator: [], items: [], ...fields });
    await show({ store_bestsellers: [product("Best"), product("Old Sim", { simulator: ["msfs2020"] })] });
    assert.ok(tl.screen.getByText("Bestsellers"));
    assert.equal(tl.screen.queryByRole("tablist"), null);
    const list = tl.screen.getByRole("list", { name: "Store bestsellers" });
    assert.equal(tl.within(list).getAllByRole("button").length, 1);
    assert.ok(tl.within(list).getByLabelText("Rated 4.6 of 5"));
    assert.equal(tl.within(list).queryByText("2 Jan 2020"), null);
    tl.cleanup();

    const ctl = await show({ store_new: [product("Fresh")], store_bestsellers: [product("Best")] });
    const tabs = tl.screen.getByRole("tablist", { name: "Store list" });
    assert.ok(tl.within(tl.screen.getByRole("list", { name: "New in the store" })).getByText("2 Jan 2020"));
    tl.within(tabs).getByRole("tab", { name: "New releases" }).focus();
    tl.fireEvent.keyDown(document.activeElement, { key: "ArrowRight" });
    await tl.waitFor(() => tl.screen.getByRole("list", { name: "Store bestsellers" }));
    const panel = tl.screen.getByRole("tabpanel");
    assert.ok(panel.contains(tl.screen.getByRole("list", { name: "Store bestsellers" })), "the carousel is the tab's panel");
    assert.equal(panel.getAttribute("aria-labelledby"), document.activeElement.id);
    tl.screen.getByRole("button", { name: "Open the store" }).click();
    assert.deepEqual(ctl.calls, [["open_url", `${ORIGIN}/store`]]);
  });

  test("carousel: a press moved 5 px opens the tile, moved 6 px it scrolls and does not", async () => {
    const ctl = await show({
      feed: [{ fileId: 10, title: "New Field", link: `${ORIGIN}/addons/10`, simulator: [], isPayware: false }],
    });
    const track = tl.screen.getByRole("list", { name: "New from your creators" });
    const tile = tl.within(track).getByRole("button");
    const press_move_release = (dx) => {
      track.scrollLeft = 50;
      tl.fireEvent.mouseDown(tile, { button: 0, clientX: 100 });
      tl.fireEvent.mouseMove(window, { clientX: 100 + dx });
      tl.fireEvent.mouseUp(window, { clientX: 100 + dx });
      tl.fireEvent.click(tile);
    };
    press_move_release(5);
    assert.deepEqual(ctl.calls, [["open_url", `${ORIGIN}/addons/10`]]);
    press_move_release(-6);
    assert.equal(ctl.calls.length, 1, "a drag does not open the tile");
    assert.equal(track.scrollLeft, 56);
    tl.fireEvent.click(tile);
    assert.equal(ctl.calls.length, 2, "the next click opens it again");
  });
});
