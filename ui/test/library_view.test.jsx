import { test, describe, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { install_dom } from "./dom.js";
import { install_fake_shell } from "./fake-bridge.js";
import { fake_ctl } from "./fake-ctl.js";
import { entry, item, creator, record } from "./fixtures.js";
import { library_candidates, build_rows } from "../src/rules.js";

const ORIGIN = "https://skyloft.example";

describe("Library", () => {
  let remove_dom;
  let lib;
  before(async () => {
    remove_dom = install_dom();
    lib = await import("@testing-library/preact");
    install_fake_shell();
    const { load_site_origin } = await import("../src/views/use_site_origin.js");
    assert.equal(await load_site_origin(), ORIGIN);
  });
  after(() => remove_dom());
  afterEach(() => lib.cleanup());

  /** Renders the Library for site entries, with the candidates the controller would derive. */
  async function show(library, records = []) {
    const rows = build_rows(records, library);
    const ctl = fake_ctl({ library, rows, candidates: library_candidates("msfs2024", library, rows) });
    const { AppContext } = await import("../src/app/context.js");
    const { LibraryView } = await import("../src/views/LibraryView.jsx");
    lib.render(
      <AppContext.Provider value={ctl}>
        <LibraryView />
      </AppContext.Provider>,
    );
    return ctl;
  }
  const titles = () => [...document.querySelectorAll(".row-title")].map((e) => e.textContent);

  const addon = (fileId, title, fields = {}) =>
    entry({ fileId, title, link: `${ORIGIN}/addons/${fileId}`, latestVersion: "1.0", autoInstall: true, size: "12 MB", ...fields });

  test("a single file installs through the confirmation; the menu opens its page and removes it", async () => {
    const ctl = await show([addon(1, "Alpha", { author: creator("Ann"), category: "Airports" })]);
    assert.ok(lib.screen.getByText("12 MB"));
    assert.ok(lib.screen.getByText("v1.0"));
    lib.screen.getByRole("button", { name: "Install" }).click();
    const [name, rows] = ctl.calls[0];
    assert.equal(name, "open_confirm");
    assert.deepEqual(rows.map((r) => [r.id, r.status, r.folders.length]), [["site:1:0", "outdated", 0]]);
    lib.fireEvent.click(lib.screen.getByRole("button", { name: "More for Alpha" }));
    lib.screen.getByRole("menuitem", { name: "Open page on Skyloft" }).click();
    lib.fireEvent.click(lib.screen.getByRole("button", { name: "More for Alpha" }));
    lib.screen.getByRole("menuitem", { name: "Remove from my downloads" }).click();
    assert.deepEqual(ctl.calls.slice(1).map((c) => [c[0], c[1]?.fileId ?? c[1]]), [
      ["open_url", `${ORIGIN}/addons/1`],
      ["open_uninstall", 1],
    ]);
  });

  test("an add-on page link off the site's origin is not offered", async () => {
    await show([addon(1, "Alpha", { link: "http://skyloft.example/addons/1" })]);
    lib.fireEvent.click(lib.screen.getByRole("button", { name: "More for Alpha" }));
    assert.deepEqual(lib.screen.getAllByRole("menuitem").map((m) => m.textContent), ["Remove from my downloads"]);
  });

  test("two installable files: a framed list with a button each; partly installed: never removable", async () => {
    const two = addon(2, "Livery Pack", {
      items: [
        item({ itemId: 1, title: "Blue", installable: true, latestVersion: "2.0", size: "5 MB", packages: [{ folder: "blue", layoutHash: null }] }),
        item({ itemId: 2, title: "Red", installable: null, latestVersion: "2.0", packages: [{ folder: "red", layoutHash: null }] }),
        item({ itemId: 3, title: "Green", installable: true, latestVersion: "2.0", packages: [{ folder: "green", layoutHash: null }] }),
        item({ itemId: 4, title: "Manual", installable: false }),
      ],
    });
    const ctl = await show([two], [record({ folder: "green", fileId: 2, itemId: 3, siteVersion: "2.0" })]);
    const files = document.querySelector(".library-files");
    assert.deepEqual([...files.querySelectorAll(".library-file-name")].map((e) => e.textContent), ["Blue", "Red"]);
    assert.ok(lib.within(files).getByText("Content not checked"));
    assert.ok(lib.screen.getByText("Partly installed"));
    assert.ok(lib.screen.getByText("Also on the add-on's page, not installed by the app: Manual"));
    const buttons = lib.within(files).getAllByRole("button", { name: "Install" });
    assert.equal(buttons[1].title, "Skyloft has not checked what is in this file");
    buttons[1].click();
    assert.equal(ctl.calls[0][1][0].id, "site:2:2");
    lib.fireEvent.click(lib.screen.getByRole("button", { name: "More for Livery Pack" }));
    assert.equal(lib.screen.queryByRole("menuitem", { name: "Remove from my downloads" }), null);
  });

  test("only payware: the by-hand list with its explanation, no tabs", async () => {
    await show([addon(3, "Gold Jet", { isPayware: true, latestVersion: "3.1" })]);
    assert.equal(lib.screen.queryByRole("tablist"), null);
    assert.ok(lib.screen.getByText(/Programs, tools and other downloads/));
    assert.ok(document.querySelector(".rows.library-by-hand"));
    assert.ok(lib.screen.getByText("Latest: v3.1"));
    assert.ok(lib.screen.getByText("Payware: download it on Skyloft"));
    assert.ok(lib.screen.getByRole("button", { name: "Open page" }));
    assert.equal(lib.screen.queryByRole("button", { name: "More for Gold Jet" }), null,
      "no page entry beside the button, payware not removable: an empty menu");
  });

  test("search: 8 entries have no field, 9 have one; a word found only in the other list says so", async () => {
    const eight = Array.from({ length: 8 }, (_, i) => addon(10 + i, `Field ${i}`));
    await show(eight);
    assert.equal(lib.screen.queryByRole("searchbox"), null);
    lib.cleanup();

    const tool = entry({ fileId: 99, title: "Tool", autoInstall: false, author: creator("Maker") });
    await show([...eight, tool]);
    assert.deepEqual(
      lib.screen.getAllByRole("tab").map((t) => t.textContent),
      ["Ready to install 8", "Installed by hand 1"],
    );
    const search = lib.screen.getByRole("searchbox", { name: "Search library" });
    lib.fireEvent.input(search, { target: { value: "maker" } });
    assert.ok(lib.screen.getByText('Nothing matches "maker" here, but 1 download does in the other list.'));
    assert.deepEqual(lib.screen.getAllByRole("tab").map((t) => t.textContent), ["Ready to install 0", "Installed by hand 1"]);
    lib.fireEvent.click(lib.screen.getByRole("tab", { name: /Installed by hand/ }));
    await lib.waitFor(() => assert.deepEqual(titles(), ["Tool"]));
    lib.fireEvent.input(search, { target: { value: "nothing-like-this" } });
    assert.ok(lib.screen.getByText('Nothing matches "nothing-like-this".'));
  });

  test("the two kinds are tabs with one panel: arrows, Home and End choose and focus a tab", async () => {
    await show([addon(1, "Alpha"), entry({ fileId: 99, title: "Tool", autoInstall: false, author: creator("Maker") })]);
    const tab = (name) => lib.screen.getByRole("tab", { name: new RegExp(name) });
    const panel = lib.screen.getByRole("tabpanel");
    assert.equal(panel.getAttribute("aria-labelledby"), tab("Ready to install").id);
    assert.ok(lib.within(panel).getByText("Alpha"));
    assert.deepEqual([tab("Ready to install").tabIndex, tab("Installed by hand").tabIndex], [0, -1], "one tab stop");
    assert.equal(tab("Ready to install").getAttribute("aria-controls"), panel.id);
    tab("Ready to install").focus();
    for (const [key, chosen] of [["ArrowRight", "Installed by hand"], ["ArrowRight", "Ready to install"], ["ArrowLeft", "Installed by hand"], ["Home", "Ready to install"], ["End", "Installed by hand"]]) {
      lib.fireEvent.keyDown(document.activeElement, { key });
      assert.equal(tab(chosen).getAttribute("aria-selected"), "true", key);
      assert.equal(document.activeElement, tab(chosen), key);
    }
    await lib.waitFor(() => assert.deepEqual(titles(), ["Tool"]));
    assert.equal(lib.screen.getByRole("tabpanel").getAttribute("aria-labelledby"), tab("Installed by hand").id);
  });

  test("an entry Skyloft lists as an update comes first and says so", async () => {
    await show([addon(1, "Alpha"), addon(2, "Beta", { updateAvailable: true, version: "1.0", latestVersion: "1.2" })]);
    assert.deepEqual(titles(), ["Beta", "Alpha"]);
    const mark = lib.screen.getByText("Newer on Skyloft: v1.0 → v1.2");
    assert.equal(mark.title, "Skyloft lists this under your updates: a newer version was published since your last download.");
    assert.match(document.querySelector(".page-intro").textContent, /1 of them is listed as an update on Skyloft/);
  });

  test("nothing left to install", async () => {
    await show([]);
    assert.ok(lib.screen.getByText("Everything from your library for MSFS 2024 is on this PC."));
  });
});
