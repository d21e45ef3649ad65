import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { home_status, merge_creators, same_creator, creator_tile_lines, home_feed, store_shelf } from "../src/views/home_rules.js";
import { library_lists, library_intro, library_empty_text, entry_facts } from "../src/views/library_rules.js";
import { library_kinds, site_update_listed } from "../src/rules.js";
import { purchase_label, store_list, store_intro, job_text } from "../src/views/store_rules.js";
import { site_page_link } from "../src/views/site_links.js";
import { creator, entry, item, purchase, record } from "./fixtures.js";

describe("home", () => {
  const base = { loading: false, scan_state: "ready", scan_error: "", update_count: 0, installed_count: 0, sim_name: "MSFS 2024" };
  const status = [
    [{ loading: true, update_count: 3 }, "Looking at your add-ons…"],
    [{ scan_state: "error", scan_error: "Permission denied (os error 13)" },
      "The Community folder could not be read. Permission denied (os error 13)"],
    [{ update_count: 1, installed_count: 5 }, "1 add-on has a new version."],
    [{ update_count: 2 }, "2 add-ons have a new version."],
    [{ installed_count: 4 }, "All 4 add-ons for MSFS 2024 are up to date."],
    [{ installed_count: 4, library_unknown: true }, "Updates cannot be checked right now. 4 add-ons are installed for MSFS 2024."],
    [{ installed_count: 1, library_unknown: true }, "Updates cannot be checked right now. 1 add-on is installed for MSFS 2024."],
    [{ update_count: 1, installed_count: 5, library_unknown: true }, "1 add-on has a new version."],
    [{}, "Nothing is installed for MSFS 2024 yet. Your Skyloft downloads are in the Library."],
  ];
  for (const [fields, text] of status) {
    test(`status: ${text}`, () => assert.equal(home_status({ ...base, ...fields }), text));
  }

  test("same creator: ids when both have one, else names", () => {
    const a = { ...creator("Ann"), id: 1 };
    assert.equal(same_creator(a, { ...creator("Ann"), id: 2 }), false);
    assert.equal(same_creator(a, { ...creator("Bob"), id: 1 }), true);
    assert.equal(same_creator({ ...creator("Ann"), id: null }, { ...creator("Ann"), id: null }), true);
    assert.equal(same_creator({ ...creator("Ann"), id: null }, a), true);
    assert.equal(same_creator({ ...creator("Ann"), id: null }, { ...creator("ann"), id: null }), false);
  });

  test("creators: a followed one with two installs first, counted once, followed fields laid over", () => {
    const pro = { ...creator("Pro"), id: 9, proCreator: true };
    const ann = { ...creator("Ann"), id: 1, donation: [{ provider: "paypal", label: "PayPal", url: "https://paypal.example/ann" }] };
    const anon_a = { ...creator("Zed"), id: null };
    const rows = [
      { creator: pro, folders: ["p"] },
      { creator: ann, folders: ["a1"] },
      { creator: { ...ann }, folders: ["a2"] },
      { creator: anon_a, folders: ["z1"] },
      { creator: { ...anon_a }, folders: ["z2"] },
      { creator: { ...creator("Other"), id: 4 }, folders: [] },
      { creator: null, folders: ["x"] },
    ];
    const follows = {
      categories: [],
      creators: [{ ...ann, followerCount: 1200, donation: [] }, { ...creator("Far"), id: 5 }, { ...creator("Top"), id: 6, proCreator: true }],
    };
    const merged = merge_creators(rows, follows);
    assert.deepEqual(merged.map((e) => [e.creator.name, e.installed, e.followed]), [
      ["Ann", 2, true],
      ["Zed", 2, false],
      ["Pro", 1, false],
      ["Top", 0, true],
      ["Far", 0, true],
    ]);
    assert.equal(merged[0].creator.followerCount, 1200);
    assert.equal(merged[0].creator.donation.length, 1, "the installed creator's donation links stay");
    assert.deepEqual(creator_tile_lines(merged[0]), { yours: "2 add-ons on this PC · following", facts: "1.2k followers" });
    assert.deepEqual(creator_tile_lines(merged[2]), { yours: "1 add-on on this PC", facts: null });
    assert.deepEqual(creator_tile_lines({ creator: { ...creator("F"), addonCount: 12, followerCount: 3 }, installed: 0, followed: true }),
      { yours: "You follow this creator", facts: "12 add-ons · 3 followers" });
  });

  test("feed: without downloaded files and other simulators' items", () => {
    const feed = [
      { fileId: 1, simulator: [] },
      { fileId: 2, simulator: ["msfs2020"] },
      { fileId: 3, simulator: ["msfs2020", "msfs2024"] },
      { fileId: 4, simulator: [] },
    ];
    assert.deepEqual(home_feed(feed, [entry({ fileId: 4 })], "msfs2024").map((i) => i.fileId), [1, 3]);
  });

  test("store shelf", () => {
    const x = [{}];
    assert.equal(store_shelf([], [], "new"), null);
    assert.deepEqual(store_shelf([], x, "new"), { list: "bestsellers", tabs: false });
    assert.deepEqual(store_shelf(x, [], "bestsellers"), { list: "new", tabs: false });
    assert.deepEqual(store_shelf(x, x, "bestsellers"), { list: "bestsellers", tabs: true });
    assert.deepEqual(store_shelf(x, x, "new"), { list: "new", tabs: true });
  });
});

const file = (kind, fields = {}) => ({ item: item(fields), kind, reason: kind === "no" ? fields.reason ?? "Payware: download it on Skyloft" : kind === "extra" ? "Not a simulator add-on" : null, replaces: null });
const cand = (title, installable, others = [], fields = {}) => ({
  entry: entry({ fileId: title.length * 100 + title.charCodeAt(0), title, ...fields }),
  installable,
  others,
  partlyInstalled: false,
});

describe("library", () => {
  const tool = cand("Tool", [], [file("extra")], { author: creator("Maker"), category: "Utilities" });
  const a = cand("Alpha Airport", [file("addon")], [], { category: "Airports" });
  const b = cand("Beta Jet", [file("addon")], [], { updateAvailable: true, author: creator("Jetworks") });
  const paid = cand("Gold Jet", [], [file("no")], { isPayware: true });

  test("lists, tabs and the search", () => {
    const cases = [
      // [search, tab, shown, both kinds, the by-hand list shown, matching downloads]
      ["", "ready", ["Beta Jet", "Alpha Airport"], true, false, 4],
      ["  ", "ready", ["Beta Jet", "Alpha Airport"], true, false, 4],
      ["", "byHand", ["Tool", "Gold Jet"], true, true, 4],
      ["jet", "ready", ["Beta Jet"], true, false, 2],
      ["jet", "byHand", ["Gold Jet"], true, true, 2],
      ["maker", "ready", [], true, false, 1],
      ["AIRPORTS alpha", "ready", ["Alpha Airport"], true, false, 1],
      ["nowhere", "ready", [], true, false, 0],
    ];
    const kinds = library_kinds([tool, a, b, paid]);
    for (const [search, tab, shown, both, by_hand, matching] of cases) {
      const lists = library_lists(kinds, search, tab);
      assert.deepEqual(
        [lists.shown.map((c) => c.entry.title), lists.both, lists.by_hand_shown, lists.matching],
        [shown, both, by_hand, matching],
        `${search}/${tab}`,
      );
    }
    const only_paid = library_lists(library_kinds([paid, tool]), "", "ready");
    assert.equal(only_paid.both, false);
    assert.equal(only_paid.by_hand_shown, true, "only by-hand entries: that list without tabs");
  });

  test("texts", () => {
    assert.equal(library_intro("MSFS 2024", [a]),
      "Files from your Skyloft downloads for MSFS 2024 that are not on this PC. Add-ons you installed by hand are recognised automatically and do not appear here.");
    assert.match(library_intro("MSFS 2024", [a, b]),
      / 1 of them is listed as an update on Skyloft, because a newer version came out since you downloaded it\.$/);
    const two = cand("C", [], [], { items: [item({ updateAvailable: true })] });
    assert.match(library_intro("MSFS 2024", [b, two]), / 2 of them are listed as updates on Skyloft, because a newer version came out since you downloaded them\.$/);
    assert.equal(site_update_listed(two.entry), true);

    const empty = (fields) => library_empty_text({ sim_name: "MSFS 2024", total: 3, shown: 0, words: ["x"], matching: 0, search: "x", ...fields });
    assert.equal(empty({ total: 0 }), "Everything from your library for MSFS 2024 is on this PC.");
    assert.equal(empty({ total: 0, library_unknown: true }), "Your Skyloft library could not be read, so what is not on this PC and what has updates cannot be checked right now.");
    assert.equal(empty({ shown: 1 }), null);
    assert.equal(empty({ words: [] }), "Nothing here.");
    assert.equal(empty({ matching: 1, search: "Maker " }), 'Nothing matches "Maker " here, but 1 download does in the other list.');
    assert.equal(empty({ matching: 2 }), 'Nothing matches "x" here, but 2 downloads do in the other list.');
    assert.equal(empty({}), 'Nothing matches "x".');
  });

  test("entry facts", () => {
    assert.equal(entry_facts(a).single, a.installable[0]);
    assert.equal(entry_facts({ ...a, partlyInstalled: true }).single, null);
    assert.equal(entry_facts(cand("Two", [file("addon"), file("unchecked")])).single, null);
    assert.equal(entry_facts(cand("One+", [file("addon")], [file("extra")])).single, null);
    assert.equal(entry_facts(paid).reason, "Payware: download it on Skyloft");
    assert.equal(entry_facts(cand("None", [], [])).reason, "Not installed by the Manager");
    assert.equal(entry_facts(a).reason, null);
    assert.equal(entry_facts(b).listed, true);
  });
});

describe("store", () => {
  const label = (p, state, records = []) => purchase_label(purchase(p), state, records);
  const v = (siteVersion) => record({ fileId: 50, siteVersion });
  const cases = [
    [{ version: "2.0" }, "current", [], ["Installed · up to date (v2.0)", "Reinstall", false]],
    [{}, "current", [], ["Installed · up to date", "Reinstall", false]],
    [{ version: "2.0" }, "outdated", [v("1.0")], ["Installed v1.0 · the store has v2.0", "Update", true]],
    [{ version: "2.0" }, "outdated", [v("2.0")], ["Installed · differs from the store's current files (v2.0)", "Update", true]],
    [{ version: "2.0" }, "outdated", [v("1.0"), v("1.1")], ["Installed · differs from the store's current files (v2.0)", "Update", true]],
    [{ version: "2.0" }, "present", [v("1.0"), v("1.0"), v("")], ["Installed v1.0 · the store has v2.0", "Reinstall", false]],
    [{}, "present", [v("1.0"), v("1.1")], ["Installed", "Reinstall", false]],
    [{ version: "2.0" }, "missing", [], ["Not installed · v2.0", "Install", false]],
    [{ version: "2.0", updateAvailable: true, downloadedVersion: "1.0" }, null, [], ["Update: v1.0 → v2.0", "Update", true]],
    [{ updateAvailable: true, downloadedVersion: "1.0" }, "unknown", [], ["Update available", "Update", true]],
    [{ version: "2.0" }, null, [], ["Not downloaded yet · v2.0", "Install", false]],
    [{ downloadedVersion: "1.5" }, "unknown", [], ["Downloaded v1.5", "Reinstall", false]],
  ];
  for (const [fields, state, records, [text, action, urgent]] of cases) {
    test(`label: ${text}`, () => assert.deepEqual(label(fields, state, records), { text, action, urgent }));
  }

  test("list: other simulators apart, outdated then missing first, search, no states before the scan", () => {
    const pkg = (folder, layoutHash) => [item({ installable: true, packages: [{ folder, layoutHash }] })];
    const purchases = [
      purchase({ fileId: 1, name: "Current Jet", items: pkg("cur", "h1") }),
      purchase({ fileId: 2, name: "Missing Field", items: pkg("mis", "h2"), publisher: { name: "Northwind Scenery", logo: null, link: null } }),
      purchase({ fileId: 3, name: "Old Jet", items: pkg("old", "new-hash") }),
      purchase({ fileId: 4, name: "Other Sim", simulator: ["msfs2020"] }),
    ];
    const records = [
      record({ folder: "cur", fileId: 1, layoutHash: "h1" }),
      record({ folder: "old", fileId: 3, layoutHash: "old-hash" }),
    ];
    const list = store_list({ purchases, sim: "msfs2024", records, scanned: true, search: "" });
    assert.deepEqual(list.listed.map((e) => [e.purchase.fileId, e.state]), [[3, "outdated"], [2, "missing"], [1, "current"]]);
    assert.equal(list.elsewhere, 1);
    assert.equal(list.differing, 1);
    assert.equal(list.listed[0].records.length, 1);
    assert.deepEqual(store_list({ purchases, sim: "msfs2024", records, scanned: true, search: "northwind" }).listed.map((e) => e.purchase.fileId), [2]);
    const before = store_list({ purchases, sim: "msfs2024", records, scanned: false, search: "" });
    assert.deepEqual(before.listed.map((e) => [e.purchase.fileId, e.state, e.records.length]), [[1, null, 0], [2, null, 0], [3, null, 0]]);
    assert.equal(store_list({ purchases: null, sim: "msfs2024", records, scanned: true, search: "" }).shown, 0);
  });

  test("texts", () => {
    assert.match(store_intro("MSFS 2024", 1), / 1 of the installed ones differs from what the store has now\.$/);
    assert.match(store_intro("MSFS 2024", 2), / 2 of the installed ones differ from what the store has now\.$/);
    assert.equal(job_text({ status: "queued" }, null), "Waiting for the running install");
    assert.equal(job_text({ status: "queued" }, "Wait until the add-ons are moved."), "Wait until the add-ons are moved.");
    assert.equal(job_text({ status: "downloading", progress: 42.5 }, null), "Downloading 43%");
    assert.equal(job_text({ status: "installing", progress: 100 }, null), "Installing…");
  });
});

test("add-on page links open only as https addresses on the site's origin", () => {
  const origin = "https://skyloft.example";
  const cases = [
    ["https://skyloft.example/addons/1-jet", "https://skyloft.example/addons/1-jet"],
    ["https://SKYLOFT.example/a", "https://skyloft.example/a"],
    ["http://skyloft.example/a", null],
    ["https://skyloft.example.evil.test/a", null],
    ["https://skyloft.example@evil.test/a", null],
    ["https://user@skyloft.example/a", null],
    ["https://skyloft.example:8443/a", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["/addons/1", null],
    [null, null],
  ];
  for (const [url, expected] of cases) assert.equal(site_page_link(url, origin), expected, String(url));
  assert.equal(site_page_link("https://skyloft.example/a", ""), null, "no origin known yet");
});
