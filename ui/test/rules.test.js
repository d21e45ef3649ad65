import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as r from "../src/rules.js";
import { record, entry, item, creator, purchase } from "./fixtures.js";

describe("text comparison and categories", () => {
  const same = [
    ["1.2a", "1.2A ", true],
    ["1.0", "1.0.0", false],
    [null, "", true],
    [undefined, " \t", true],
    ["\uFEFF1.0\n", "1.0", true],
    ["\u00a01.0\u2028", "1.0", true],
    ["\u00851.0\u0085", "1.0", true],
    ["1\u00850", "10", false],
    ["v1.0", "1.0", false],
  ];
  for (const [a, b, expected] of same) {
    test(`same_text(${JSON.stringify(a)}, ${JSON.stringify(b)}) is ${expected}`, () => {
      assert.equal(r.same_text(a, b), expected);
      assert.equal(r.same_text(b, a), expected);
    });
  }

  test("same_folder_name compares exactly: case and blanks count", () => {
    assert.equal(r.same_folder_name("Brightwing-Airport", "Brightwing-Airport"), true);
    assert.equal(r.same_folder_name("Brightwing-Airport", "brightwing-AIRPORT"), false);
    assert.equal(r.same_folder_name(" brightwing", "brightwing"), false);
    assert.equal(r.same_folder_name("ÄRO-Ω", "Äro-Ω"), false);
  });

  // A name from one source finds its folder among the names of another: exactly, else a lone
  // other spelling; twins make another spelling mean neither.
  const lookups = [
    ["exact name among twins", "alpha", ["alpha", "ALPHA"], "alpha"],
    ["the other twin's exact name", "ALPHA", ["alpha", "ALPHA"], "ALPHA"],
    ["another spelling of twins", "Alpha", ["alpha", "ALPHA"], null],
    ["another spelling of a lone folder", "Alpha", ["beta", "alpha"], "alpha"],
    ["the same folder listed twice is one folder", "ALPHA", ["alpha", "alpha"], "alpha"],
    ["no folder of that name", "gamma", ["alpha", "beta"], null],
    ["blanks count", " alpha", ["alpha"], null],
    ["only A-Z fold", "ÄRO-Ω", ["äro-ω"], null],
    ["A-Z fold beside other letters", "ÄRO-Ω", ["Äro-Ω"], "Äro-Ω"],
    ["the Kelvin sign is no K", "Kelvin\u212a", ["kelvink"], null],
    ["no folders", "alpha", [], null],
  ];
  for (const [name, wanted, folders, expected] of lookups) {
    test(`folder_lookup: ${name}`, () => {
      assert.equal(r.folder_lookup(folders)(wanted), expected);
    });
  }

  const categories = [
    ["Airplanes", "Aircraft"],
    ["Aircraft liveries", "Livery"],
    ["Airport", "Scenery"],
    ["SCENERY", "Scenery"],
    ["Helicopters", "Aircraft"],
    ["Gliders", "Aircraft"],
    ["Airliner", "Aircraft"],
    ["Landmarks", "Scenery"],
    ["Mesh", "Scenery"],
    ["Landscape", "Scenery"],
    ["Cities", "Scenery"],
    ["Tools", "Utility"],
    ["", "Utility"],
    [null, "Utility"],
  ];
  for (const [text, expected] of categories) {
    test(`category_of(${JSON.stringify(text)}) is ${expected}`, () => assert.equal(r.category_of(text), expected));
  }

  test("simulators in their fixed order with both names, versions with a v", () => {
    assert.deepEqual(
      r.SIMULATORS.map((s) => [s.id, s.short, s.long]),
      [
        ["msfs2024", "MSFS 2024", "Microsoft Flight Simulator 2024"],
        ["msfs2020", "MSFS 2020", "Microsoft Flight Simulator 2020"],
      ],
    );
    assert.equal(r.sim_long_name("msfs2020"), "Microsoft Flight Simulator 2020");
    assert.equal(r.sim_short_name("msfs2024"), "MSFS 2024");
    assert.equal(r.version_label(" 1.0-Beta"), "v 1.0-Beta");
  });
});

describe("installability", () => {
  const no = (reason) => ({ kind: "no", reason });
  const cases = [
    ["payware, whatever the item says", { isPayware: true }, { installable: true, format: "zip" }, no("Payware: download it on Skyloft")],
    ["checked add-on", {}, { installable: true, format: "zip" }, { kind: "addon", reason: null }],
    ["checked add-on, format in capitals", {}, { installable: true, format: "RAR" }, { kind: "addon", reason: null }],
    ["checked add-on without format", {}, { installable: true }, { kind: "addon", reason: null }],
    ["checked add-on with an empty format", {}, { installable: true, format: "" }, { kind: "addon", reason: null }],
    ["checked add-on in an exe", {}, { installable: true, format: "exe" }, no(".exe files cannot be unpacked by the app")],
    ["not an add-on", { autoInstall: true }, { installable: false, format: "zip" }, { kind: "extra", reason: "Not a simulator add-on" }],
    ["unchecked zip of archives", {}, { scanStatus: "unsupported_format", format: "ZIP" }, no("Contains further archives: install it by hand")],
    ["unchecked 7z with the archive warning", {}, { scanStatus: "unsupported_format", format: "7z" }, { kind: "unchecked", reason: null }],
    ["site says not a Community add-on", { autoInstall: false }, { format: "zip" }, no("Not a Community folder add-on")],
    ["unchecked msi", {}, { format: "msi" }, no(".msi files cannot be unpacked by the app")],
    ["unchecked with an empty format", {}, { format: "" }, no(". files cannot be unpacked by the app")],
    ["unchecked zip", { autoInstall: true }, { format: "zip" }, { kind: "unchecked", reason: null }],
    ["unchecked without format", {}, {}, { kind: "unchecked", reason: null }],
  ];
  for (const [name, e, i, expected] of cases) {
    test(name, () => assert.deepEqual(r.installability(entry(e), item(i)), expected));
  }

  const synthetic = [
    ["autoInstall true", { autoInstall: true }, "addon"],
    ["autoInstall false", { autoInstall: false }, "extra"],
    ["autoInstall not given", { autoInstall: null }, "unchecked"],
    ["payware", { autoInstall: true, isPayware: true }, "no"],
  ];
  for (const [name, fields, kind] of synthetic) {
    test(`an entry without items stands for item 0: ${name} gives ${kind}`, () => {
      const e = entry({ latestVersion: "2.0", version: "1.0", size: "12 MB", ...fields });
      const items = r.entry_items(e);
      assert.equal(items.length, 1);
      assert.equal(r.installability(e, items[0]).kind, kind);
      assert.deepEqual(
        { itemId: items[0].itemId, title: items[0].title, latestVersion: items[0].latestVersion, size: items[0].size, format: items[0].format, downloadedVersion: items[0].downloadedVersion, packages: items[0].packages },
        { itemId: 0, title: null, latestVersion: "2.0", size: "12 MB", format: null, downloadedVersion: "1.0", packages: [] },
      );
    });
  }

  test("row_variant names the item only when the entry has several add-on items", () => {
    const two = entry({ items: [item({ itemId: 0, title: "Base", installable: true }), item({ itemId: 1, title: "HD", installable: true })] });
    const one = entry({ items: [item({ itemId: 0, title: "Base", installable: true }), item({ itemId: 1, title: "Manual", installable: false })] });
    assert.equal(r.row_variant(two, two.items[1]), "HD");
    assert.equal(r.row_variant(one, one.items[0]), null);
    assert.equal(r.row_variant(two, item({ itemId: 1, title: "" })), null);
    assert.equal(r.row_variant(null, two.items[0]), null);
    assert.equal(r.row_variant(two, undefined), null);
  });
});

describe("build_rows", () => {
  const site = (fields) => record({ fileId: 1, itemId: 0, siteVersion: "1.0", ...fields });
  const lib = (item_fields = {}, entry_fields = {}) => [entry({ latestVersion: "1.0", items: [item({ latestVersion: "1.0", ...item_fields })], ...entry_fields })];

  test("with the site library unread, a site row has no known latest version; a folder of its own is as ever", () => {
    const records = [site({ folder: "a", siteVersion: "1.0" }), record({ folder: "own", fileId: null, version: "0.3" })];
    const cases = [
      ["unread, nothing kept", [], true, [["current", true], ["unmanaged", false]]],
      ["read", lib({ latestVersion: "1.2" }, { latestVersion: "1.2" }), false, [["outdated", false], ["unmanaged", false]]],
      ["unread, but the add-on's entry is known: the entry counts", lib({ latestVersion: "1.2" }, { latestVersion: "1.2" }), true, [["outdated", false], ["unmanaged", false]]],
    ];
    for (const [name, library, library_unknown, expected] of cases) {
      const rows = r.build_rows(records, library, {}, { library_unknown });
      assert.deepEqual(rows.map((x) => [x.status, x.latestUnknown]), expected, name);
    }
  });

  test("a site row carries every field, with the defaults of a fresh row", () => {
    const rows = r.build_rows(
      [site({ folder: "ana-st90", enabled: true, location: "library", target: "D:\\Lib\\ana-st90", sizeBytes: 100, siteVersion: "1.0" })],
      [entry({ title: "ST-90", slug: "st-90", author: creator("Ana"), category: "Airliners", link: "https://example.org/st-90", icao: " eddf ", latestVersion: "1.1",
        items: [item({ latestVersion: "1.1", size: "2 GB", sizeBytes: 2000000000, format: "zip", packages: [{ folder: "ana-st90", layoutHash: "AA" }, { folder: "ana-st90-x", layoutHash: null }] })] })],
    );
    assert.deepEqual(rows, [{
      id: "site:1:0", fileId: 1, itemId: 0, variant: null, folders: ["ana-st90"], title: "ST-90", author: "Ana", creator: creator("Ana"),
      category: "Aircraft", installed: "1.0", latest: "1.1", sizeLabel: "2 GB", sizeBytes: 2000000000, diskBytes: 100, unchecked: true,
      link: "https://example.org/st-90", icao: "EDDF", slug: "st-90", enabled: true, location: "library", target: "D:\\Lib\\ana-st90", linked: false,
      status: "outdated", updateReason: null, skipped: null, latestUnknown: false, siteHashes: "AA,", progress: 0, attempt: 1,
    }]);
  });

  test("an unrecognized folder becomes its own row", () => {
    const [row] = r.build_rows([record({ folder: "my-tool", creator: "Me", version: "0.3", contentType: "SCENERY", sizeBytes: 7, enabled: false, location: "parked", linked: true })], []);
    assert.deepEqual(
      [row.id, row.fileId, row.itemId, row.folders, row.title, row.author, row.category, row.installed, row.latest, row.diskBytes, row.enabled, row.location, row.linked, row.status, row.creator],
      ["folder:my-tool", null, 0, ["my-tool"], "my-tool", "Me", "Scenery", "0.3", "0.3", 7, false, "parked", true, "unmanaged", null],
    );
    const [titled] = r.build_rows([record({ folder: "x", title: "Tool X" })], []);
    assert.deepEqual([titled.title, titled.author, titled.installed, titled.diskBytes], ["Tool X", "", "", null]);
  });

  test("two folders of one item make one row: off when either is off, linked when either is", () => {
    const rows = r.build_rows(
      [site({ folder: "a", enabled: true, sizeBytes: 10 }), record({ folder: "zz" }), site({ folder: "b", enabled: false, linked: true, location: "external", sizeBytes: null })],
      lib(),
    );
    const row = rows.find((x) => x.id === "site:1:0");
    assert.deepEqual([row.folders, row.enabled, row.linked, row.location, row.diskBytes], [["a", "b"], false, true, "community", 10]);
    assert.equal(rows.length, 2);
  });

  test("no known size on disk gives null, and a missing item id counts as 0", () => {
    const [row] = r.build_rows([site({ itemId: null })], lib());
    assert.deepEqual([row.id, row.itemId, row.diskBytes], ["site:1:0", 0, null]);
  });

  const versions = [
    ["file not in the library", { siteVersion: "1.0" }, [], ["current", "1.0", null]],
    ["item not in the entry: the entry's latest is not used", { siteVersion: "1.0", itemId: 4 }, lib({}, { latestVersion: "9.0" }), ["current", "1.0", null]],
    ["same version in other case and with a blank", { siteVersion: "1.2a" }, lib({ latestVersion: "1.2A " }), ["current", "1.2A ", null]],
    ["1.0 against 1.0.0", { siteVersion: "1.0" }, lib({ latestVersion: "1.0.0" }), ["outdated", "1.0.0", null]],
    ["item names no version: the entry's", { siteVersion: "1.0" }, lib({ latestVersion: null }, { latestVersion: "2.0" }), ["outdated", "2.0", null]],
    ["nobody names a version", { siteVersion: "1.0" }, lib({ latestVersion: null }, { latestVersion: null }), ["current", "1.0", null]],
    ["newer version already downloaded", { siteVersion: "1.0" }, lib({ latestVersion: "2.0", downloadedVersion: "2.0 " }), ["outdated", "2.0", "downloaded"]],
    ["item 0 takes the entry's downloaded version", { siteVersion: "1.0" }, lib({ latestVersion: "2.0" }, { version: "2.0" }), ["outdated", "2.0", "downloaded"]],
    ["other items do not", { siteVersion: "1.0", itemId: 1 }, lib({ itemId: 1, latestVersion: "2.0" }, { version: "2.0" }), ["outdated", "2.0", null]],
    ["no version recorded, the site names one", { siteVersion: null }, lib({ latestVersion: "2.0" }), ["outdated", "2.0", "unknown"]],
    ["no version recorded, none named", { siteVersion: null }, lib({ latestVersion: null }, { latestVersion: null }), ["current", "", null]],
  ];
  for (const [name, rec_fields, library, [status, latest, reason]] of versions) {
    test(`versions: ${name}`, () => {
      const [row] = r.build_rows([site(rec_fields)], library);
      assert.deepEqual([row.status, row.latest, row.updateReason], [status, latest, reason]);
    });
  }

  const hashes = [
    ["re-uploaded on the site", { layoutHash: "aa", recordedHash: "aa", recordedSiteHash: "aa" }, "bb", ["outdated", "reupload"]],
    ["changed by hand on disk", { layoutHash: "cc", recordedHash: "aa", recordedSiteHash: "aa" }, "aa", ["current", null]],
    ["hashes compared without case", { recordedSiteHash: "AA" }, "aa", ["current", null]],
    ["matches the recorded disk hash", { recordedHash: "bb", recordedSiteHash: "aa" }, "bb", ["current", null]],
    ["nothing recorded", { layoutHash: "aa" }, "bb", ["current", null]],
    ["site names no hash", { recordedSiteHash: "aa" }, "", ["current", null]],
    ["re-upload with no version recorded", { siteVersion: null, recordedSiteHash: "aa" }, "bb", ["outdated", "unknown"]],
  ];
  for (const [name, rec_fields, site_hash, [status, reason]] of hashes) {
    test(`hashes: ${name}`, () => {
      const library = lib({ latestVersion: rec_fields.siteVersion === null ? null : "1.0", packages: [{ folder: "PKG", layoutHash: site_hash }] }, { latestVersion: null });
      const [row] = r.build_rows([site(rec_fields)], library);
      assert.deepEqual([row.status, row.updateReason], [status, reason]);
    });
  }

  const skips = [
    ["matching mark", { version: "2.0 ", hashes: "bb,cc" }, ["current", "2.0"]],
    ["mark with an older hash list", { version: "2.0", hashes: "aa,cc" }, ["outdated", null]],
    ["hash list in other case", { version: "2.0", hashes: "BB,cc" }, ["outdated", null]],
    ["mark of an older version", { version: "1.5", hashes: "bb,cc" }, ["outdated", null]],
  ];
  for (const [name, mark, [status, skipped]] of skips) {
    test(`skip marks: ${name}`, () => {
      const library = lib({ latestVersion: "2.0", packages: [{ folder: "pkg", layoutHash: "bb" }, { folder: "pkg2", layoutHash: "cc" }] });
      const [row] = r.build_rows([site({})], library, { "site:1:0": mark });
      assert.deepEqual([row.status, row.skipped, row.siteHashes], [status, skipped, "bb,cc"]);
    });
  }

  test("a row without installed version can never be skipped", () => {
    const [row] = r.build_rows([site({ siteVersion: null })], lib({ latestVersion: "2.0" }), { "site:1:0": { version: "2.0", hashes: "" } });
    assert.deepEqual([row.status, row.skipped, row.updateReason], ["outdated", null, "unknown"]);
  });

  test("titles, authors and categories fall back from the entry to the record", () => {
    const library = [entry({ fileId: 1, title: "", author: null, category: null, items: [item({ latestVersion: "1.0" })] })];
    const [row] = r.build_rows([site({ folder: "f", title: "", creator: "Bob", contentType: "AIRCRAFT" })], library);
    assert.deepEqual([row.title, row.author, row.category, row.creator], ["f", "Bob", "Aircraft", null]);
    const [row2] = r.build_rows([site({ folder: "f", title: "Manifest title" })], []);
    assert.deepEqual([row2.title, row2.author], ["Manifest title", ""]);
  });

  test("rows sort by title regardless of case first, then by item", () => {
    const library = [
      entry({ fileId: 1, title: "beta", items: [item({ itemId: 0 }), item({ itemId: 2 })] }),
      entry({ fileId: 2, title: "Alpha" }),
    ];
    const rows = r.build_rows(
      [
        record({ fileId: 1, itemId: 2, folder: "b2" }),
        record({ folder: "c-folder", title: "Charlie" }),
        record({ fileId: 1, itemId: 0, folder: "b0" }),
        record({ fileId: 2, itemId: 0, folder: "a" }),
        record({ folder: "x", title: "alpha" }),
      ],
      library,
    );
    assert.deepEqual(rows.map((x) => x.id), ["folder:x", "site:2:0", "site:1:0", "site:1:2", "folder:c-folder"]);
  });
});

describe("candidates and the library", () => {
  test("candidate_row of an item that is not installed", () => {
    const e = entry({ fileId: 8, title: "Tower", author: creator("Cy"), category: "Landmarks", link: "l", icao: "", slug: "tower", latestVersion: "3",
      items: [item({ itemId: 0, title: "Base", installable: true }), item({ itemId: 1, title: "Night", size: "5 MB", sizeBytes: 5000000 })] });
    assert.deepEqual(r.candidate_row(e, e.items[1]), {
      id: "site:8:1", fileId: 8, itemId: 1, variant: "Night", folders: [], title: "Tower", author: "Cy", creator: creator("Cy"), category: "Scenery",
      installed: "", latest: "3", sizeLabel: "5 MB", sizeBytes: 5000000, diskBytes: null, unchecked: true, link: "l", icao: null, slug: "tower",
      enabled: true, location: "community", target: null, linked: false, status: "outdated", updateReason: null, skipped: null, latestUnknown: false, siteHashes: "",
      progress: 0, attempt: 1,
    });
    assert.equal(r.candidate_row(entry({ latestVersion: null }), item({ latestVersion: null })).latest, "");
  });

  const installed_row = (fileId, itemId, folders, extra = {}) => ({ ...r.candidate_row(entry({ fileId }), item({ itemId })), folders, ...extra });

  test("an entry whose add-on items are all installed or queued is dropped", () => {
    const e = entry({ fileId: 1, items: [item({ itemId: 0, installable: true }), item({ itemId: 1, installable: true }), item({ itemId: 2, installable: false })] });
    const rows = [installed_row(1, 0, ["a"]), r.candidate_row(e, e.items[1])];
    assert.deepEqual(r.library_candidates("msfs2024", [e], rows), []);
  });

  test("an entry with only extras and nothing installed is kept (installed by hand)", () => {
    const e = entry({ fileId: 1, items: [item({ itemId: 0, installable: false }), item({ itemId: 1, format: "exe" })] });
    const [c] = r.library_candidates("msfs2024", [e], []);
    assert.deepEqual([c.installable, c.others.map((f) => [f.item.itemId, f.kind, f.reason]), c.partlyInstalled],
      [[], [[0, "extra", "Not a simulator add-on"], [1, "no", ".exe files cannot be unpacked by the app"]], false]);
  });

  test("a partly installed entry offers the rest and names what an item would replace", () => {
    const e = entry({ fileId: 1, items: [
      item({ itemId: 0, installable: true, packages: [{ folder: "base", layoutHash: null }] }),
      item({ itemId: 1, installable: true, packages: [{ folder: "", layoutHash: null }, { folder: "OLD-PACK", layoutHash: null }] }),
      item({ itemId: 2, packages: [{ folder: "new", layoutHash: null }] }),
    ] });
    const rows = [installed_row(1, 0, ["base"], { title: "Base row" }), installed_row(9, 0, ["OLD-PACK"], { title: "Other add-on", variant: null })];
    const [c] = r.library_candidates("msfs2024", [e], rows);
    assert.deepEqual(c.installable.map((f) => [f.item.itemId, f.kind, f.replaces]), [[1, "addon", "Other add-on"], [2, "unchecked", null]]);
    assert.equal(c.partlyInstalled, true);
    assert.equal(r.library_count([c, c]), 4);
  });

  test("an item whose folders several rows hold names the first of those rows in the list", () => {
    const e = entry({ fileId: 1, items: [item({ itemId: 0, installable: true, packages: [{ folder: "second" }, { folder: "first" }] })] });
    const rows = [
      installed_row(7, 0, ["other"], { title: "Unrelated" }),
      installed_row(8, 0, ["first", "x"], { title: "First row" }),
      installed_row(9, 0, ["second"], { title: "Second row" }),
      installed_row(10, 0, ["first"], { title: "Third row" }),
    ];
    assert.equal(r.library_candidates("msfs2024", [e], rows)[0].installable[0].replaces, "First row");
    assert.equal(r.library_candidates("msfs2024", [e], rows.slice(2))[0].installable[0].replaces, "Second row");
  });

  test("entries of the other simulator are left out; an empty list means both", () => {
    const only2020 = entry({ fileId: 1, simulator: ["msfs2020"], autoInstall: true });
    const both = entry({ fileId: 2, simulator: [], autoInstall: true });
    assert.deepEqual(r.library_candidates("msfs2024", [only2020, both], []).map((c) => c.entry.fileId), [2]);
    assert.deepEqual(r.library_candidates("msfs2020", [only2020, both], []).map((c) => c.entry.fileId), [1, 2]);
  });

  test("item names, file look-up, new rows and idle status", () => {
    const e = entry({ fileId: 3 });
    assert.equal(r.item_name(e, item({ itemId: 0 })), "Main file");
    assert.equal(r.item_name(e, item({ itemId: 4 })), "File 4");
    assert.equal(r.item_name(e, item({ itemId: 4, title: "" })), "");
    assert.equal(r.item_name(e, item({ itemId: 4, title: "HD" })), "HD");
    assert.equal(r.find_library_file([e], { fileId: 3, itemId: 0 }).item.itemId, 0);
    assert.equal(r.find_library_file([e], { fileId: 3, itemId: 1 }), null);
    assert.equal(r.find_library_file([e], { fileId: 4, itemId: 0 }), null);
    const row = r.candidate_row(e, item());
    assert.equal(r.is_new_row(row), true);
    assert.equal(r.is_new_row({ ...row, folders: ["a"] }), false);
    const idle = [
      [{ installed: "1.0", latest: "1.0 " }, "current"],
      [{ installed: "1.0", latest: "2.0" }, "outdated"],
      [{ installed: "1.0", latest: "2.0", skipped: "2.0" }, "current"],
      [{ installed: "", latest: "" }, "outdated"],
    ];
    for (const [fields, expected] of idle) assert.equal(r.idle_status({ ...row, ...fields }), expected, JSON.stringify(fields));
  });
});

describe("purchases", () => {
  const pkg = (folder, layoutHash = null) => ({ folder, layoutHash });

  test("purchases_for_sim keeps those for the simulator or for both, in order", () => {
    const list = [purchase({ fileId: 1, simulator: ["msfs2020"] }), purchase({ fileId: 2 }), purchase({ fileId: 3, simulator: ["msfs2024", "msfs2020"] })];
    assert.deepEqual(r.purchases_for_sim(list, "msfs2024").map((p) => p.fileId), [2, 3]);
  });

  test("packages of installable items only, without empty folder names; later hash wins", () => {
    const p = purchase({ items: [
      item({ installable: true, packages: [pkg("a", "11"), pkg("", "99")] }),
      item({ installable: false, packages: [pkg("manual", "22")] }),
      item({ installable: null, packages: [pkg("b"), pkg("a", "33")] }),
    ] });
    assert.deepEqual(r.purchase_packages(p).map((x) => x.folder), ["a", "b", "a"]);
    assert.deepEqual(r.purchase_site_hashes(p), { a: "33" });
  });

  const mine = (fields) => record({ fileId: 50, ...fields });
  const other = (fields) => record({ fileId: 7, ...fields });
  const cases = [
    ["no packages, nothing on disk", {}, [], "unknown", []],
    ["no packages, records at the version", { version: "2.0" }, [mine({ folder: "x", siteVersion: "2.0 " })], "current", ["x"]],
    ["no packages, a record at another version", { version: "2.0" }, [mine({ folder: "x", siteVersion: "2.0" }), mine({ folder: "y" })], "outdated", ["x", "y"]],
    ["no packages, no version named", { version: "" }, [mine({ folder: "x", siteVersion: "1" })], "present", ["x"]],
    ["package on disk with the site's hash", { pk: [pkg("A", "HH")] }, [other({ folder: "a", layoutHash: "hh" })], "current", ["a"]],
    ["package of this file recorded with the site's hash", { pk: [pkg("a", "hh")] }, [mine({ folder: "a", layoutHash: "zz", recordedSiteHash: "HH" })], "current", ["a"]],
    ["recorded hashes of another file do not count", { pk: [pkg("a", "hh")] }, [other({ folder: "a", layoutHash: "zz", recordedSiteHash: "hh" })], "outdated", ["a"]],
    ["package differs", { pk: [pkg("a", "hh"), pkg("b", "gg")] }, [mine({ folder: "a", layoutHash: "hh" }), mine({ folder: "b", layoutHash: "xx" })], "outdated", ["a", "b"]],
    ["site names no hash", { pk: [pkg("a")] }, [mine({ folder: "a", layoutHash: "hh" })], "present", ["a"]],
    ["folder without any hash", { pk: [pkg("a", "hh")] }, [record({ folder: "a" })], "present", ["a"]],
    ["only some packages on disk", { pk: [pkg("a", "hh"), pkg("b", "gg")] }, [mine({ folder: "a", layoutHash: "hh" })], "current", ["a"]],
    ["folders elsewhere, records of the file at the version", { version: "3", pk: [pkg("a", "hh")] }, [mine({ folder: "renamed", siteVersion: "3" })], "present", ["renamed"]],
    ["folders elsewhere, records of the file at an old version", { version: "3", pk: [pkg("a", "hh")] }, [mine({ folder: "renamed", siteVersion: "2" })], "outdated", ["renamed"]],
    ["folders elsewhere, no version named", { pk: [pkg("a", "hh")] }, [mine({ folder: "renamed", siteVersion: "2" })], "present", ["renamed"]],
    ["a folder named by two packages counts once", { pk: [pkg("a", "hh"), pkg("A", "hh")] }, [mine({ folder: "a", layoutHash: "hh" })], "current", ["a"]],
    ["nothing on disk", { pk: [pkg("a", "hh")] }, [other({ folder: "b" })], "missing", []],
    ["no file id: only folders count", { fileId: null, pk: [pkg("a", "hh")] }, [record({ folder: "z", fileId: null })], "missing", []],
  ];
  for (const [name, { version = null, pk = [], fileId = 50 }, records, state, folders] of cases) {
    test(`purchase_state: ${name}`, () => {
      const p = purchase({ fileId, version, items: pk.length ? [item({ installable: true, packages: pk })] : [] });
      const result = r.purchase_state(p, records);
      assert.deepEqual([result.state, result.folders.map((f) => f.folder)], [state, folders]);
    });
  }

  test("for equal folder names the last record counts", () => {
    const p = purchase({ items: [item({ packages: [pkg("a", "hh")] })] });
    const result = r.purchase_state(p, [record({ folder: "A", layoutHash: "xx" }), record({ folder: "a", layoutHash: "hh", title: "last" })]);
    assert.deepEqual([result.state, result.folders.map((f) => f.title)], ["current", ["last"]]);
  });

  test("store update count and list order", () => {
    const outdated = purchase({ fileId: 1, items: [item({ packages: [pkg("o", "new")] })] });
    const missing = purchase({ fileId: 2, items: [item({ packages: [pkg("m", "h")] })] });
    const current = purchase({ fileId: 3, items: [item({ packages: [pkg("c", "h")] })] });
    const other_sim = purchase({ fileId: 4, simulator: ["msfs2020"], items: [item({ packages: [pkg("o2", "new")] })] });
    const records = [record({ folder: "o", layoutHash: "old" }), record({ folder: "c", layoutHash: "h" }), record({ folder: "o2", layoutHash: "old" })];
    assert.equal(r.store_update_count([outdated, missing, current, other_sim], records, "msfs2024"), 1);
    assert.equal(r.store_update_count([outdated, missing, current, other_sim], records, "msfs2020"), 2);
    const state_of = (p) => r.purchase_state(p, records).state;
    assert.deepEqual(r.order_purchases([current, missing, other_sim, outdated], state_of).map((p) => p.fileId), [other_sim.fileId, outdated.fileId, missing.fileId, current.fileId]);
  });

  test("list order: outdated, missing, the rest; each group and a list without states keep their order", () => {
    const cases = [
      ["by state", [["a", "current"], ["b", "missing"], ["c", "outdated"], ["d", "present"], ["e", "unknown"], ["f", "missing"], ["g", "outdated"]], "cgbfade"],
      ["before the folders are read", [["a", null], ["b", null], ["c", null]], "abc"],
      ["without a state among states", [["a", null], ["b", "missing"], ["c", "current"]], "bac"],
    ];
    for (const [name, list, expected] of cases) {
      const entries = list.map(([key, state]) => ({ key, state }));
      assert.equal(r.order_purchases(entries, (e) => e.state).map((e) => e.key).join(""), expected, name);
    }
  });
});
