import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  reduce_queue,
  plan_auto_update,
  batch_end_notice,
  unique_folders,
  store_replace_folders,
  attach_queue,
} from "../src/app/queue.js";
import { part_controller, row, COMMUNITY } from "./part-controller.js";
import { deferred, settle } from "./fake-bridge.js";
import { record, entry, item, creator, purchase } from "./fixtures.js";

const q0 = (fields = {}) => ({
  rows: [],
  store_jobs: {},
  running_slot: null,
  thanks: [],
  records: [],
  quota: null,
  ...fields,
});
const statuses = (rows) => rows.map((r) => `${r.id}=${r.status}`);
const fresh = (fields) => row({ folders: [], installed: "", latest: "2.0", ...fields });

describe("queueing and cancelling rows", () => {
  test("outdated and failed rows are queued, others keep their state, candidates are appended", () => {
    const rows = [
      row({ fileId: 1, status: "outdated" }),
      row({ fileId: 2, status: "failed", error: "broken" }),
      row({ fileId: 3, status: "current" }),
      row({ fileId: 4, status: "downloading" }),
    ];
    const candidate = fresh({ fileId: 5 });
    const { q } = reduce_queue(q0({ rows }), { type: "queue_rows", rows: [...rows, candidate] });
    assert.deepEqual(statuses(q.rows), [
      "site:1:0=queued", "site:2:0=queued", "site:3:0=current", "site:4:0=downloading", "site:5:0=queued",
    ]);
    assert.equal("error" in q.rows[1], false);
  });

  const toasts = [
    ["one new row", [fresh({ fileId: 5, title: "Alps" })], false, "Alps was added to the queue."],
    ["two new rows", [fresh({ fileId: 5 }), fresh({ fileId: 6 })], false, "2 add-ons were added to the queue."],
    [
      "one new row while the simulator runs",
      [fresh({ fileId: 5, title: "Alps" })],
      true,
      "Alps was added to the queue. It starts when you close the simulator.",
    ],
    ["installed rows only", [row({ fileId: 1 })], false, null],
  ];
  for (const [name, given, sim_running, text] of toasts) {
    test(`queue toast: ${name}`, () => {
      const rows = [row({ fileId: 1 })];
      const { effects } = reduce_queue(q0({ rows }), { type: "queue_rows", rows: given, sim_running });
      assert.deepEqual(effects.toast ?? null, text === null ? null : { text, progress: true });
    });
  }

  test("an installed row that the list no longer holds is not queued", () => {
    const stale = row({ fileId: 9, folders: ["other-sim-folder"] });
    const { q } = reduce_queue(q0({ rows: [row({ fileId: 1 })] }), { type: "queue_rows", rows: [stale] });
    assert.deepEqual(statuses(q.rows), ["site:1:0=outdated"]);
  });

  test("a candidate confirmed twice is queued once and announced once", () => {
    const candidate = fresh({ fileId: 5 });
    const first = reduce_queue(q0(), { type: "queue_rows", rows: [candidate] });
    const second = reduce_queue(first.q, { type: "queue_rows", rows: [candidate] });
    assert.equal(second.q.rows.length, 1);
    assert.equal(second.effects.toast, undefined);
  });

  test("a change of place returns every waiting row; new ones leave, running ones stay", () => {
    const rows = [
      fresh({ fileId: 1, status: "queued" }),
      row({ fileId: 2, status: "queued", progress: 0 }),
      row({ fileId: 3, status: "downloading" }),
      row({ fileId: 4, status: "queued", skipped: "1.1" }),
    ];
    const { q } = reduce_queue(q0({ rows }), { type: "unqueue_rows" });
    assert.deepEqual(statuses(q.rows), ["site:2:0=outdated", "site:3:0=downloading", "site:4:0=current"]);
  });

  test("an answer that is not applied frees the slot and returns a row still shown as running", () => {
    const rows = [fresh({ fileId: 1, status: "downloading" }), row({ fileId: 2, status: "installing" }), row({ fileId: 3, status: "queued" })];
    let { q } = reduce_queue(q0({ rows, running_slot: "site:1:0" }), { type: "release", id: "site:1:0" });
    assert.deepEqual([statuses(q.rows), q.running_slot], [["site:2:0=installing", "site:3:0=queued"], null]);
    q = reduce_queue(q, { type: "release", id: "site:2:0" }).q;
    assert.deepEqual(statuses(q.rows), ["site:2:0=outdated", "site:3:0=queued"]);
  });

  const cancels = [
    ["a new row leaves the list", fresh({ fileId: 5, status: "queued" }), []],
    ["an installed row behind its latest version is outdated again", row({ status: "queued" }), ["site:10:0=outdated"]],
    ["an installed row whose update was skipped is current again", row({ status: "queued", skipped: "1.1" }), ["site:10:0=current"]],
    ["a downloading row is not touched here", row({ status: "downloading" }), ["site:10:0=downloading"]],
  ];
  for (const [name, r, expected] of cancels) {
    test(`cancel while queued: ${name}`, () => {
      const { q } = reduce_queue(q0({ rows: [r] }), { type: "cancel_queued", id: r.id });
      assert.deepEqual(statuses(q.rows), expected);
    });
  }
});

describe("taking the next job", () => {
  const library = [
    entry({
      fileId: 10,
      items: [
        item({ itemId: 0, packages: [{ folder: "pkg-a", layoutHash: "h1" }, { folder: "pkg-b", layoutHash: null }] }),
        item({ itemId: 2, packages: [{ folder: "pkg-c", layoutHash: "h3" }] }),
      ],
    }),
  ];
  const start = (q, fields = {}) =>
    reduce_queue(q, { type: "start", ready: true, community: COMMUNITY, storage: null, library, ...fields });

  test("store jobs first, lowest file id first, then rows in list order; the slot is taken at once", () => {
    let q = q0({
      rows: [row({ fileId: 11, status: "queued" }), row({ fileId: 10, status: "queued" })],
      store_jobs: {
        70: { status: "queued", replaceFolders: [], siteHashes: {} },
        9: { status: "failed", replaceFolders: [], siteHashes: {} },
        60: { status: "queued", replaceFolders: [], siteHashes: {} },
      },
    });
    const order = [];
    for (let i = 0; i < 5; i++) {
      const step = start(q);
      q = step.q;
      // A second look before the answer finds the slot taken.
      assert.equal(start(q).effects.start, undefined);
      if (!step.effects.start) break;
      order.push(step.effects.start.slot);
      assert.equal(q.running_slot, step.effects.start.slot);
      q = step.effects.start.kind === "store"
        ? reduce_queue(q, { type: "store_done", fileId: String(step.effects.start.job.fileId), result: {} }).q
        : reduce_queue(q, { type: "row_done", id: step.effects.start.slot, result: { folders: [], version: "" } }).q;
    }
    assert.deepEqual(order, ["store:60", "store:70", "site:11:0", "site:10:0"]);
  });

  test("nothing starts while not ready", () => {
    const q = q0({ rows: [row({ status: "queued" })] });
    const step = start(q, { ready: false });
    assert.equal(step.effects.start, undefined);
    assert.equal(step.q.running_slot, null);
  });

  const jobs = [
    [
      "an installed row: its folders once each, its first folder as hint, the item's hashes",
      row({ folders: ["pkg-a", "pkg-a", "pkg-b"], sizeBytes: 1234, latest: "1.1", enabled: false }),
      {
        fileId: 10, itemId: 0, expectedBytes: 1234, communityPath: COMMUNITY, libraryPath: null,
        replaceFolders: ["pkg-a", "pkg-b"], folderHint: "pkg-a", enabled: false, version: "1.1",
        siteHashes: { "pkg-a": "h1" },
      },
    ],
    [
      "a new main file: its slug as hint",
      fresh({ slug: "alps", latest: "2.0" }),
      {
        fileId: 10, itemId: 0, expectedBytes: null, communityPath: COMMUNITY, libraryPath: null,
        replaceFolders: [], folderHint: "alps", enabled: true, version: "2.0", siteHashes: { "pkg-a": "h1" },
      },
    ],
    [
      "a new further item: slug and item number as hint",
      fresh({ slug: "alps", itemId: 2 }),
      {
        fileId: 10, itemId: 2, expectedBytes: null, communityPath: COMMUNITY, libraryPath: null,
        replaceFolders: [], folderHint: "alps-2", enabled: true, version: "2.0", siteHashes: { "pkg-c": "h3" },
      },
    ],
    [
      "a new row without slug of a file not in the library",
      fresh({ fileId: 99 }),
      {
        fileId: 99, itemId: 0, expectedBytes: null, communityPath: COMMUNITY, libraryPath: null,
        replaceFolders: [], folderHint: null, enabled: true, version: "2.0", siteHashes: {},
      },
    ],
  ];
  for (const [name, r, expected] of jobs) {
    test(`row job: ${name}`, () => {
      const { q, effects } = start(q0({ rows: [{ ...r, status: "queued", error: "old" }] }));
      assert.deepEqual(effects.start.job, expected);
      assert.equal(q.rows[0].status, "downloading");
      assert.deepEqual([q.rows[0].progress, q.rows[0].doneBytes, q.rows[0].totalBytes, q.rows[0].attempt], [0, 0, null, 1]);
      assert.equal("error" in q.rows[0], false);
    });
  }

  test("a store job carries its own fields and the storage folder", () => {
    const job = {
      status: "queued", progress: 0, name: "Jet", replaceFolders: ["jet", "jet"], folderHint: "jet",
      enabled: true, version: "3.0", siteHashes: { jet: "h" },
    };
    const { effects } = start(q0({ store_jobs: { 50: job } }), { storage: "D:\\Store" });
    assert.deepEqual(effects.start.job, {
      fileId: 50, communityPath: COMMUNITY, libraryPath: "D:\\Store", replaceFolders: ["jet"], folderHint: "jet",
      enabled: true, version: "3.0", siteHashes: { jet: "h" },
    });
  });
});

describe("install progress", () => {
  const running = (fields = {}) => row({ status: "downloading", progress: 40, ...fields });
  const cases = [
    ["download with a total", running(), { id: "10:0", phase: "downloading", done: 50, total: 200, attempt: 2 }, ["downloading", 25, 50, 200, 2]],
    ["more than the total", running(), { id: "10:0", phase: "downloading", done: 300, total: 200, attempt: 1 }, ["downloading", 100, 300, 200, 1]],
    ["no total keeps the percentage", running(), { id: "10:0", phase: "downloading", done: 50, total: null, attempt: 1 }, ["downloading", 40, 50, null, 1]],
    ["total 0 keeps the percentage", running(), { id: "10:0", phase: "downloading", done: 50, total: 0, attempt: 1 }, ["downloading", 40, 50, 0, 1]],
    ["extracting", running(), { id: "10:0", phase: "extracting", done: 3, total: 9, attempt: 1 }, ["installing", 100]],
    ["another item", running(), { id: "10:1", phase: "extracting", done: 0, total: null, attempt: 1 }, ["downloading", 40]],
    ["a queued row", running({ status: "queued" }), { id: "10:0", phase: "downloading", done: 1, total: 2, attempt: 1 }, ["queued", 40]],
    ["a late event after the answer", running({ status: "current", progress: 0 }), { id: "10:0", phase: "installing", done: 0, total: null, attempt: 1 }, ["current", 0]],
  ];
  for (const [name, r, event, expected] of cases) {
    test(`row: ${name}`, () => {
      const { q } = reduce_queue(q0({ rows: [r] }), { type: "progress", event });
      const got = q.rows[0];
      assert.deepEqual([got.status, got.progress, got.doneBytes, got.totalBytes, got.attempt].slice(0, expected.length), expected);
    });
  }

  test("store jobs by their number; only a running job changes", () => {
    const jobs = { 50: { status: "downloading", progress: 10 }, 51: { status: "queued", progress: 0 } };
    let { q } = reduce_queue(q0({ store_jobs: jobs }), {
      type: "progress", event: { id: "store:50", phase: "downloading", done: 1, total: 4, attempt: 1 },
    });
    assert.deepEqual(q.store_jobs[50], { status: "downloading", progress: 25 });
    q = reduce_queue(q, { type: "progress", event: { id: "store:50", phase: "installing", done: 0, total: null, attempt: 1 } }).q;
    assert.deepEqual(q.store_jobs[50], { status: "installing", progress: 100 });
    q = reduce_queue(q, { type: "progress", event: { id: "store:51", phase: "installing", done: 0, total: null, attempt: 1 } }).q;
    assert.deepEqual(q.store_jobs[51], { status: "queued", progress: 0 });
  });
});

describe("results of a row's install", () => {
  const donating = { ...creator("Ann"), donation: [{ provider: "paypal", label: "PayPal", url: "https://p" }] };

  test("success: current with the result's folders, replaced rows leave, the slot is free", () => {
    const rows = [
      row({ fileId: 10, status: "installing", folders: ["old-a"], location: "parked", enabled: false, error: "x" }),
      row({ fileId: null, folders: ["pkg-new"], status: "unmanaged" }),
      row({ fileId: 12, folders: ["other"], status: "current" }),
    ];
    const { q } = reduce_queue(q0({ rows, running_slot: "site:10:0" }), {
      type: "row_done", id: "site:10:0", result: { folders: ["pkg-new"], version: "" }, storage: null,
    });
    assert.equal(q.running_slot, null);
    assert.deepEqual(q.rows.map((r) => r.id), ["site:10:0", "site:12:0"]);
    const done = q.rows[0];
    assert.deepEqual(
      [done.status, done.folders, done.installed, done.latest, done.justUpdated, done.skipped, done.progress, done.location, "error" in done],
      ["current", ["pkg-new"], "1.1", "1.1", true, null, 0, "parked", false],
    );
  });

  const locations = [
    ["external stays external", { location: "external" }, "D:\\S", "external"],
    ["a storage folder makes it stored", { location: "community" }, "D:\\S", "library"],
    ["switched on without storage folder", { location: "parked", enabled: true }, null, "community"],
    ["switched off without storage folder", { location: "community", enabled: false }, null, "parked"],
  ];
  for (const [name, fields, storage, expected] of locations) {
    test(`location after success: ${name}`, () => {
      const { q } = reduce_queue(q0({ rows: [row({ status: "installing", ...fields })] }), {
        type: "row_done", id: "site:10:0", result: { folders: ["pkg-a"], version: "2.0" }, storage,
      });
      assert.equal(q.rows[0].location, expected);
      assert.equal(q.rows[0].installed, "2.0");
    });
  }

  test("thank-you cards: one per creator, newest first, fresh only while every install was a first one", () => {
    const other = { ...creator("Bob"), id: 4, donation: donating.donation };
    let q = q0({
      rows: [
        fresh({ fileId: 1, title: "One", creator: donating, status: "installing" }),
        fresh({ fileId: 2, title: "Two", creator: other, status: "installing" }),
        row({ fileId: 3, title: "Three", creator: donating, status: "installing" }),
        row({ fileId: 4, title: "Four", creator: creator("Nobody"), status: "installing" }),
      ],
    });
    for (const id of ["site:1:0", "site:2:0", "site:3:0", "site:4:0"]) {
      q = reduce_queue(q, { type: "row_done", id, result: { folders: [`f${id}`], version: "1" } }).q;
    }
    assert.deepEqual(
      q.thanks.map((t) => [t.creator.name, t.titles, t.fresh]),
      [
        ["Ann", ["One", "Three"], false],
        ["Bob", ["Two"], true],
      ],
    );
    q = reduce_queue(q, { type: "dismiss_thanks", key: "id:3" }).q;
    assert.deepEqual(q.thanks.map((t) => t.creator.name), ["Bob"]);
  });

  test("the result's rate limit becomes the quota", () => {
    const rows = [row({ status: "installing" })];
    const cases = [
      [{ limit: 5, remaining: 2, resetAt: null }, { limit: 5, remaining: 2, resetAt: null, used: 3 }],
      [{ limit: null, remaining: 2, resetAt: "t" }, { limit: null, remaining: 2, resetAt: "t", used: null }],
    ];
    for (const [rateLimit, quota] of cases) {
      const { effects } = reduce_queue(q0({ rows }), { type: "row_done", id: "site:10:0", result: { folders: [], version: "", rateLimit } });
      assert.deepEqual(effects.quota, quota);
    }
    assert.equal(reduce_queue(q0({ rows }), { type: "row_done", id: "site:10:0", result: { folders: [], version: "", rateLimit: null } }).effects.quota, undefined);
  });

  test("cancelled: a new row leaves, an installed row returns to its idle state", () => {
    const rows = [fresh({ fileId: 1, status: "downloading" }), row({ fileId: 2, status: "downloading", progress: 60 })];
    let { q } = reduce_queue(q0({ rows }), { type: "row_failed", id: "site:1:0", error: { kind: "cancelled", message: "x" } });
    assert.deepEqual(statuses(q.rows), ["site:2:0=downloading"]);
    q = reduce_queue(q, { type: "row_failed", id: "site:2:0", error: { kind: "cancelled", message: "x" } }).q;
    assert.deepEqual([q.rows[0].status, q.rows[0].progress], ["outdated", 0]);
  });

  test("rate limit: queued new rows leave, other queued rows go back, quota 0, banner with the time", () => {
    // Two free downloads were left; the third of three confirmed new rows hit the limit.
    const rows = [
      row({ fileId: 1, status: "current", folders: ["a"] }),
      row({ fileId: 2, status: "current", folders: ["b"] }),
      fresh({ fileId: 3, status: "downloading" }),
      fresh({ fileId: 4, status: "queued" }),
      row({ fileId: 5, status: "queued", progress: 0 }),
      row({ fileId: 6, status: "outdated" }),
    ];
    const { q, effects } = reduce_queue(q0({ rows, quota: { limit: 5, remaining: 2, used: 3, resetAt: null } }), {
      type: "row_failed", id: "site:3:0", error: { kind: "rate_limited", message: "m", resetAt: "2026-12-14T09:30:00Z" },
    });
    assert.deepEqual(statuses(q.rows), ["site:1:0=current", "site:2:0=current", "site:5:0=outdated", "site:6:0=outdated"]);
    assert.deepEqual(effects.quota, { limit: 5, used: 5, remaining: 0, resetAt: "2026-12-14T09:30:00Z" });
    assert.match(effects.banner, /^Today's free downloads are used up\. The next one is possible from \d\d:\d\d\. Premium members have no limit\.$/);
  });

  test("rate limit of an installed row without reset time and without known quota", () => {
    const { q, effects } = reduce_queue(q0({ rows: [row({ status: "downloading" })] }), {
      type: "row_failed", id: "site:10:0", error: { kind: "rate_limited", message: "m", resetAt: null },
    });
    assert.deepEqual(statuses(q.rows), ["site:10:0=outdated"]);
    assert.deepEqual(effects.quota, { limit: null, used: null, remaining: 0, resetAt: null });
    assert.equal(effects.banner, "Today's free downloads are used up. Premium members have no limit.");
  });

  for (const kind of ["format", "store_limit", "network", "not_found", "other"]) {
    test(`failure of kind ${kind}: the row fails with the message`, () => {
      const { q, effects } = reduce_queue(q0({ rows: [row({ status: "installing", progress: 100 })], running_slot: "site:10:0" }), {
        type: "row_failed", id: "site:10:0", error: { kind, message: "The archive is damaged." },
      });
      assert.deepEqual([q.rows[0].status, q.rows[0].progress, q.rows[0].error, q.running_slot], ["failed", 0, "The archive is damaged.", null]);
      assert.deepEqual(effects, {});
    });
  }
});

describe("store jobs", () => {
  const bought = purchase({
    fileId: 50, name: "Jet", version: "3.0", slug: "jet",
    items: [item({ packages: [{ folder: "jet-a", layoutHash: "ha" }, { folder: "jet-b", layoutHash: null }] })],
  });

  test("queueing: the job's fields from the purchase and its records", () => {
    const records = [record({ folder: "Jet-B", fileId: 50, enabled: false }), record({ folder: "jet-a", fileId: null })];
    const { q } = reduce_queue(q0(), { type: "queue_store", purchase: bought, records });
    assert.deepEqual(q.store_jobs[50], {
      status: "queued", progress: 0, name: "Jet", replaceFolders: ["Jet-B", "jet-a"], folderHint: "Jet-B",
      enabled: false, version: "3.0", siteHashes: { "jet-a": "ha" },
    });
  });

  const hints = [
    ["no records: the first package folder", bought, [], "jet-a", true],
    ["no records and no packages: the slug", purchase({ fileId: 50, slug: "jet" }), [], "jet", true],
    ["nothing at all", purchase({ fileId: 50 }), [], null, true],
  ];
  for (const [name, p, records, hint, enabled] of hints) {
    test(`queueing: ${name}`, () => {
      const job = reduce_queue(q0(), { type: "queue_store", purchase: p, records }).q.store_jobs[50];
      assert.deepEqual([job.folderHint, job.enabled], [hint, enabled]);
    });
  }

  test("queueing replaces a failed job, keeps a waiting one and ignores a purchase without file id", () => {
    const failed = { status: "failed", error: "x", replaceFolders: [] };
    assert.equal(reduce_queue(q0({ store_jobs: { 50: failed } }), { type: "queue_store", purchase: bought, records: [] }).q.store_jobs[50].status, "queued");
    const waiting = { status: "queued", name: "old" };
    assert.equal(reduce_queue(q0({ store_jobs: { 50: waiting } }), { type: "queue_store", purchase: bought, records: [] }).q.store_jobs[50], waiting);
    assert.deepEqual(reduce_queue(q0(), { type: "queue_store", purchase: purchase({ fileId: null }), records: [] }).q.store_jobs, {});
  });

  test("a record of another site file is never handed over for replacement", () => {
    // The site names a package folder that another installed add-on uses.
    const records = [record({ folder: "shared-name", fileId: 77 }), record({ folder: "jet-a", fileId: 50 }), record({ folder: "jet-a", fileId: 50 })];
    assert.deepEqual(store_replace_folders(bought, records), ["jet-a"]);
    assert.deepEqual(unique_folders(["a", "a", "ä", "", "b", "ä"]), ["a", "ä", "b"]);
  });

  const toasts = [
    ["an update with a version", ["x"], { folders: [], version: "3.0" }, "Jet was updated (v3.0)."],
    ["a first install without version", [], { folders: [], version: "" }, "Jet was installed."],
  ];
  for (const [name, replaceFolders, result, text] of toasts) {
    test(`success toast: ${name}`, () => {
      const jobs = { 50: { status: "installing", name: "Jet", replaceFolders, siteHashes: {}, enabled: true } };
      const { q, effects } = reduce_queue(q0({ store_jobs: jobs, running_slot: "store:50" }), { type: "store_done", fileId: "50", result, same_place: false });
      assert.deepEqual(effects.toast, { text, progress: false });
      assert.deepEqual([q.store_jobs, q.running_slot, effects.store_ended], [{}, null, undefined]);
    });
  }

  test("success patches the records of the same simulator", () => {
    const records = [
      record({ folder: "Jet-A", title: "Old Jet", creator: "Ann", version: "1", location: "external", target: "E:\\jet", linked: true, fileId: 50 }),
      record({ folder: "keep", fileId: 9 }),
    ];
    const jobs = { 50: { status: "installing", name: "Jet", replaceFolders: ["Jet-A"], siteHashes: { "jet-a": "ha" }, enabled: false } };
    const { q, effects } = reduce_queue(q0({ store_jobs: jobs, records }), {
      type: "store_done", fileId: "50", result: { folders: ["jet-a", "jet-b"], version: "3.0" }, same_place: true, storage: "D:\\S",
    });
    assert.equal(effects.store_ended, true);
    assert.deepEqual(q.records[0], records[1]);
    assert.deepEqual(q.records.slice(1), [
      record({ folder: "jet-a", title: "Old Jet", creator: "Ann", version: "1", enabled: false, location: "external", target: "E:\\jet",
        layoutHash: "ha", fileId: 50, itemId: 0, siteVersion: "3.0", recordedHash: "ha", recordedSiteHash: "ha", linked: true }),
      record({ folder: "jet-b", title: "Jet", enabled: false, location: "library", fileId: 50, itemId: 0, siteVersion: "3.0" }),
    ]);
  });

  const failures = [
    ["cancelled", { kind: "cancelled", message: "c" }, false, undefined],
    ["the session ended", { kind: "unauthorized", message: "u" }, true, undefined],
    ["rate limit", { kind: "rate_limited", message: "Limit." }, false, ["failed", 0, "Limit."]],
    ["store limit", { kind: "store_limit", message: "Too many." }, false, ["failed", 0, "Too many."]],
  ];
  for (const [name, error, session_ended, expected] of failures) {
    test(`failure: ${name}`, () => {
      const jobs = { 50: { status: "downloading", progress: 30, name: "Jet" } };
      const { q } = reduce_queue(q0({ store_jobs: jobs }), { type: "store_failed", fileId: "50", error, session_ended });
      const job = q.store_jobs[50];
      assert.deepEqual(job && [job.status, job.progress, job.error], expected);
    });
  }

  test("a change of simulator or account drops waiting and failed jobs, not running ones", () => {
    const jobs = { 1: { status: "queued" }, 2: { status: "failed" }, 3: { status: "downloading" }, 4: { status: "installing" } };
    assert.deepEqual(Object.keys(reduce_queue(q0({ store_jobs: jobs }), { type: "drop_waiting_store" }).q.store_jobs), ["3", "4"]);
  });

  const drops = [
    ["a waiting job leaves", { 1: { status: "queued" }, 2: { status: "failed" } }, "1", ["2"]],
    ["a failed job leaves", { 2: { status: "failed" } }, "2", []],
    ["an unknown number changes nothing", { 1: { status: "queued" } }, "9", ["1"]],
  ];
  for (const [name, jobs, fileId, left] of drops) {
    test(`dropping a job by hand: ${name}`, () => {
      const { q, effects } = reduce_queue(q0({ store_jobs: jobs }), { type: "drop_store", fileId });
      assert.deepEqual([Object.keys(q.store_jobs), effects], [left, {}]);
    });
  }
});

describe("messages the queue does not know", () => {
  for (const type of ["install", "toString", "__proto__", undefined]) {
    test(`${String(type)} is refused`, () => {
      assert.throws(() => reduce_queue(q0(), { type }), new Error(`unknown queue action ${type}`));
    });
  }
});

describe("automatic updates", () => {
  const rows = [
    row({ fileId: 1, title: "A" }),
    row({ fileId: 2, title: "B", unchecked: true }),
    row({ fileId: 3, title: "C" }),
    row({ fileId: 4, title: "D" }),
    row({ fileId: 5, title: "E" }),
    fresh({ fileId: 6, title: "New" }),
    row({ fileId: 7, title: "Current", status: "current" }),
  ];
  const base = { rows, remembered_ids: [], auto_install: false, premium: false, quota: null, focused: false, failed_marks: {} };
  const cases = [
    ["off: a notice for the new outdated rows", {}, [], ["5 add-on updates available", "A, B, C and 2 more"]],
    ["off: only rows not seen before", { remembered_ids: ["site:1:0", "site:2:0", "site:3:0", "site:4:0"] }, [], ["1 add-on update available", "E"]],
    ["off: no notice while the window has the focus", { focused: true }, [], null],
    ["off: nothing new", { remembered_ids: rows.map((r) => r.id) }, [], null],
    ["on: unchecked rows are left out", { auto_install: true }, ["site:1:0", "site:3:0", "site:4:0", "site:5:0"], null],
    ["on: cut to the free downloads left", { auto_install: true, quota: { remaining: 2 } }, ["site:1:0", "site:3:0"], null],
    ["on: premium has no limit", { auto_install: true, premium: true, quota: { remaining: 0 } }, ["site:1:0", "site:3:0", "site:4:0", "site:5:0"], null],
    ["on: a quota without remaining is no limit", { auto_install: true, quota: { remaining: null } }, ["site:1:0", "site:3:0", "site:4:0", "site:5:0"], null],
    ["on with 0 left: the notice instead", { auto_install: true, quota: { remaining: 0 } }, [], ["5 add-on updates available", "A, B, C and 2 more"]],
    [
      "on: a version that failed for good is not tried again",
      { auto_install: true, failed_marks: { "site:1:0": "1.1|", "site:3:0": "1.0|" } },
      ["site:3:0", "site:4:0", "site:5:0"],
      null,
    ],
  ];
  for (const [name, fields, batch, notice] of cases) {
    test(name, () => {
      const plan = plan_auto_update({ ...base, ...fields });
      assert.deepEqual(plan.batch.map((r) => r.id), batch);
      assert.deepEqual(plan.notice && [plan.notice.title, plan.notice.body], notice);
      assert.deepEqual(plan.outdated_ids, ["site:1:0", "site:2:0", "site:3:0", "site:4:0", "site:5:0"]);
    });
  }

  const ends = [
    ["all updated", ["current", "current"], ["2 add-ons updated", "A, B"]],
    ["one updated", ["current", "outdated"], ["1 add-on updated", "A"]],
    ["one failed", ["current", "failed"], ["1 add-on updated", "1 failed. Open the Manager for details."]],
    ["all failed", ["failed", "failed"], ["Updates could not be installed", "2 failed. Open the Manager for details."]],
    ["all cancelled", ["outdated", "outdated"], null],
  ];
  for (const [name, states, expected] of ends) {
    test(`end of a batch: ${name}`, () => {
      const now = [row({ fileId: 1, title: "A", status: states[0] }), row({ fileId: 2, title: "B", status: states[1] })];
      const notice = batch_end_notice(["site:1:0", "site:2:0"], now, false);
      assert.deepEqual(notice && [notice.title, notice.body], expected);
      assert.equal(batch_end_notice(["site:1:0", "site:2:0"], now, true), null);
    });
  }

  test("more than three updated rows", () => {
    const now = [1, 2, 3, 4, 5].map((n) => row({ fileId: n, title: `T${n}`, status: "current" }));
    assert.deepEqual(batch_end_notice(now.map((r) => r.id), now, false), { title: "5 add-ons updated", body: "T1, T2, T3 and 2 more" });
  });
});

// The queue attached to the controller, against the fake shell -----------------------------

/** install_from_site answered by hand: each call waits for the test. */
function install_gate() {
  const pending = [];
  return {
    pending,
    handler: (args) => {
      const d = deferred();
      pending.push({ args, ...d });
      return d.promise;
    },
  };
}

function queued_controller({ state = {}, commands = {} } = {}) {
  const gate = install_gate();
  const h = part_controller({ state, commands: { install_from_site: gate.handler, ...commands }, attach: [attach_queue] });
  const installs = () => h.shell.calls.filter((x) => x.command === "install_from_site");
  const row_of = (id) => h.c.state.rows.find((r) => r.id === id);
  return { ...h, gate, installs, row_of };
}

describe("the queue in the controller", () => {
  test("one install at a time: progress, success, then the next row", async () => {
    const h = queued_controller({ state: { rows: [row({ fileId: 1, folders: ["a"] }), row({ fileId: 2, folders: ["b"] })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    assert.equal(h.installs().length, 1);
    assert.equal(h.c.state.running_slot, "site:1:0");
    assert.deepEqual(h.installs()[0].args.job.replaceFolders, ["a"]);
    assert.equal(h.c.derived().busy, true);

    h.shell.emit("install-progress", { id: "1:0", phase: "downloading", done: 5, total: 10, attempt: 1 });
    assert.deepEqual([h.row_of("site:1:0").status, h.row_of("site:1:0").progress], ["downloading", 50]);
    h.shell.emit("install-progress", { id: "1:0", phase: "installing", done: 0, total: null, attempt: 1 });
    assert.equal(h.row_of("site:1:0").status, "installing");

    h.gate.pending[0].resolve({ addonId: 1, itemId: 0, folders: ["a"], version: "1.1", rateLimit: null });
    await settle();
    assert.equal(h.row_of("site:1:0").status, "current");
    assert.equal(h.c.state.job_finished_count, 1);
    assert.equal(h.installs().length, 2);
    assert.equal(h.c.state.running_slot, "site:2:0");
    h.gate.pending[1].resolve({ addonId: 2, itemId: 0, folders: ["b"], version: "1.1", rateLimit: null });
    await settle();
    assert.deepEqual([h.c.state.running_slot, h.c.derived().busy], [null, false]);
  });

  test("the progress listener ends with the controller", async () => {
    const h = queued_controller();
    await settle();
    assert.equal(h.shell.listener_count("install-progress"), 1);
    h.c.stop();
    assert.equal(h.shell.listener_count("install-progress"), 0);
  });

  test("a store job and a row queued while the simulator runs: nothing starts; afterwards the store job first", async () => {
    const h = queued_controller({ state: { running_sims: ["msfs2024"], rows: [row({ fileId: 1 })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.queue_store(purchase({ fileId: 50, name: "Jet" }));
    assert.equal(h.installs().length, 0);
    h.c.update({ running_sims: [] });
    assert.equal(h.installs().length, 1);
    assert.equal(h.installs()[0].args.job.store, true);
    h.gate.pending[0].resolve({ addonId: 50, itemId: 0, folders: ["jet"], version: "", rateLimit: null });
    await settle();
    assert.equal(h.installs().length, 2);
    assert.equal(h.installs()[1].args.job.addonId, 1);
  });

  test("cancelling the running row asks the back end; its cancelled answer returns the row", async () => {
    const h = queued_controller({ state: { rows: [row({ fileId: 1 })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.cancel_row(h.row_of("site:1:0"));
    assert.deepEqual(h.shell.calls.find((x) => x.command === "cancel_install").args, { id: "1:0" });
    h.gate.pending[0].reject({ kind: "cancelled", message: "Cancelled.", resetAt: null, retryAfter: null });
    await settle();
    assert.deepEqual([h.row_of("site:1:0").status, h.c.state.running_slot], ["outdated", null]);
  });

  test("a cancel the back end refuses leaves the row running and reaches the log", async () => {
    const refuse = () => Promise.reject(new Error("no such install"));
    const h = queued_controller({ state: { rows: [row({ fileId: 1 })] }, commands: { cancel_install: refuse } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.cancel_row(h.row_of("site:1:0"));
    h.c.ops.queue_store(purchase({ fileId: 50, name: "Jet" }));
    await settle();
    const logged = h.shell.calls.filter((x) => x.command === "log_message").map((x) => [x.args.level, x.args.message]);
    assert.deepEqual(logged, [["warn", "the install could not be cancelled: no such install"]]);
    assert.equal(h.c.state.running_slot, "site:1:0");
  });

  test("a failed install shows its message on the row and the queue goes on", async () => {
    const h = queued_controller({ state: { rows: [row({ fileId: 1 }), row({ fileId: 2 })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.gate.pending[0].reject({ kind: "format", message: "Not an archive.", resetAt: null, retryAfter: null });
    await settle();
    assert.deepEqual([h.row_of("site:1:0").status, h.row_of("site:1:0").error], ["failed", "Not an archive."]);
    assert.equal(h.installs().length, 2);
  });

  test("the daily limit mid-queue: the banner, the quota, the rest of the queue back", async () => {
    const h = queued_controller({
      state: {
        session: { userId: 7, premium: false, downloadQuota: { limit: 5, remaining: 1, used: 4, resetAt: null } },
        rows: [row({ fileId: 1 }), row({ fileId: 2 })],
      },
    });
    h.c.ops.queue_rows([...h.c.state.rows, fresh({ fileId: 3 })]);
    h.gate.pending[0].reject({ kind: "rate_limited", message: "Limit.", resetAt: null, retryAfter: 60 });
    await settle();
    assert.deepEqual(statuses(h.c.state.rows), ["site:1:0=outdated", "site:2:0=outdated"]);
    assert.equal(h.c.state.banner, "Today's free downloads are used up. Premium members have no limit.");
    assert.deepEqual(h.c.state.session.downloadQuota, { limit: 5, used: 5, remaining: 0, resetAt: null });
    assert.equal(h.installs().length, 1);
  });

  test("unauthorized mid-queue ends the session and starts nothing more", async () => {
    const h = queued_controller({ state: { rows: [row({ fileId: 1 }), row({ fileId: 2 })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.queue_store(purchase({ fileId: 50 }));
    h.gate.pending[0].reject({ kind: "unauthorized", message: "Sign in.", resetAt: null, retryAfter: null });
    await settle();
    assert.equal(h.c.state.session, null);
    assert.deepEqual(h.calls.filter((x) => x[0] === "end_session").length, 1);
    assert.equal(h.installs().length, 1);
    assert.equal(h.c.state.running_slot, null);
  });

  test("an answer that arrives after a change of simulator is not applied to the other simulator's row", async () => {
    const h = queued_controller({
      state: { community_paths: { msfs2024: COMMUNITY, msfs2020: "D:\\2020\\Community" }, rows: [row({ fileId: 1 })] },
    });
    h.c.ops.queue_rows(h.c.state.rows);
    // The other simulator's list has the same add-on, not updated there.
    h.c.update({ chosen_sim: "msfs2020", rows: [row({ fileId: 1, folders: ["a2020"] })] });
    h.gate.pending[0].resolve({ addonId: 1, itemId: 0, folders: ["a2024"], version: "1.1", rateLimit: null });
    await settle();
    assert.deepEqual([h.row_of("site:1:0").status, h.row_of("site:1:0").folders], ["outdated", ["a2020"]]);
    assert.deepEqual([h.c.state.running_slot, h.c.state.job_finished_count], [null, 1]);
  });

  test("rows queued for one simulator never start for another", async () => {
    const h = queued_controller({
      state: { community_paths: { msfs2024: COMMUNITY, msfs2020: "D:\\2020\\Community" }, rows: [row({ fileId: 1 }), row({ fileId: 2 })] },
    });
    h.c.ops.queue_rows(h.c.state.rows);
    // The list still shows the 2024 rows until the re-read of 2020 answers.
    h.c.update({ chosen_sim: "msfs2020" });
    assert.deepEqual(statuses(h.c.state.rows), ["site:1:0=downloading", "site:2:0=outdated"]);
    h.gate.pending[0].resolve({ addonId: 1, itemId: 0, folders: ["a"], version: "1.1", rateLimit: null });
    await settle();
    assert.equal(h.installs().length, 1);
    assert.equal(h.c.derived().busy, false);
  });

  test("store jobs: dropped on sign-out, an old session's unauthorized answer does not end the new one", async () => {
    const h = queued_controller({ state: { running_sims: ["msfs2024"] } });
    h.c.ops.queue_store(purchase({ fileId: 50 }));
    h.c.ops.queue_store(purchase({ fileId: 51 }));
    h.c.update({ running_sims: [] });
    assert.equal(h.installs().length, 1);
    h.c.update({ session: null, rows: [] });
    h.c.update({ session: { userId: 8, premium: false } });
    assert.deepEqual(Object.keys(h.c.state.store_jobs), ["50"]);
    h.gate.pending[0].reject({ kind: "unauthorized", message: "Sign in.", resetAt: null, retryAfter: null });
    await settle();
    assert.deepEqual(h.c.state.session, { userId: 8, premium: false });
    assert.deepEqual([h.c.state.store_jobs, h.installs().length], [{}, 1]);
  });

  test("after a store install one quiet re-read once the queue is empty; none after a change of simulator", async () => {
    const h = queued_controller({
      state: { community_paths: { msfs2024: COMMUNITY, msfs2020: "D:\\2020" }, rows: [row({ fileId: 1 })] },
    });
    h.c.ops.queue_store(purchase({ fileId: 50, name: "Jet" }));
    h.c.ops.queue_rows(h.c.state.rows);
    h.gate.pending[0].resolve({ addonId: 50, itemId: 0, folders: ["jet"], version: "2", rateLimit: null });
    await settle();
    assert.equal(h.c.state.records.length, 1);
    assert.deepEqual(h.calls.filter((x) => x[0] === "request_quiet_sync"), []);
    h.gate.pending[1].resolve({ addonId: 1, itemId: 0, folders: ["a"], version: "1.1", rateLimit: null });
    await settle();
    assert.deepEqual(h.calls.filter((x) => x[0] === "request_quiet_sync"), [["request_quiet_sync"]]);

    h.c.ops.queue_store(purchase({ fileId: 51, name: "Prop" }));
    h.c.update({ chosen_sim: "msfs2020" });
    h.gate.pending[2].resolve({ addonId: 51, itemId: 0, folders: ["prop"], version: "", rateLimit: null });
    await settle();
    assert.deepEqual(h.calls.filter((x) => x[0] === "show_toast").at(-1), ["show_toast", "Prop was installed.", { progress: false }]);
    assert.deepEqual(h.c.state.records.map((r) => r.folder), ["jet"]);
    assert.equal(h.calls.filter((x) => x[0] === "request_quiet_sync").length, 1);
  });

  test("nothing is queued or started while a move runs", () => {
    const h = queued_controller({ state: { move_status: "Moving 2 add-ons", rows: [row({ fileId: 1 })] } });
    h.c.ops.queue_rows(h.c.state.rows);
    h.c.ops.queue_store(purchase({ fileId: 50 }));
    assert.deepEqual(statuses(h.c.state.rows), ["site:1:0=outdated"]);
    assert.deepEqual(h.c.state.store_jobs, {});
    assert.equal(h.c.state.banner, "Wait until the add-ons are moved.");
    assert.equal(h.installs().length, 0);
  });

  test("automatic updates after a sync; a permanent failure is not retried until the version changes", async () => {
    const h = queued_controller({ state: { preferences: { background: true, autoInstall: true }, rows: [row({ fileId: 1, title: "A" })] } });
    h.env.focused = false;
    h.c.update({ sync_done_count: 1 });
    assert.equal(h.installs().length, 1);
    h.gate.pending[0].reject({ kind: "format", message: "Not an archive.", resetAt: null, retryAfter: null });
    await settle();
    assert.deepEqual(h.shell.ops.filter((o) => o[0] === "notifications.notify"), [
      ["notifications.notify", "Updates could not be installed", "1 failed. Open the Manager for details."],
    ]);
    // The next sync rebuilds the row as outdated at the same version.
    h.c.update({ rows: [row({ fileId: 1, title: "A" })], sync_done_count: 2 });
    assert.equal(h.installs().length, 1);
    // A new version is tried again.
    h.c.update({ rows: [row({ fileId: 1, title: "A", latest: "1.2" })], sync_done_count: 3 });
    assert.equal(h.installs().length, 2);
  });

  test("automatic updates wait while the simulator runs and start once it has closed", () => {
    const h = queued_controller({
      state: { running_sims: ["msfs2024"], preferences: { background: true, autoInstall: true }, rows: [row({ fileId: 1 })] },
    });
    h.c.update({ sync_done_count: 1 });
    assert.deepEqual(statuses(h.c.state.rows), ["site:1:0=outdated"]);
    assert.equal(h.c.derived().busy, false);
    h.c.update({ running_sims: [] });
    assert.equal(h.installs().length, 1);
    assert.equal(h.row_of("site:1:0").status, "downloading");
  });

  test("newly outdated rows are announced once while the window is not focused", async () => {
    const h = queued_controller({ state: { rows: [row({ fileId: 1, title: "A" })] } });
    h.c.update({ sync_done_count: 1 });
    h.c.update({ sync_done_count: 2 });
    await settle();
    assert.deepEqual(h.shell.ops.filter((o) => o[0] === "notifications.notify"), [["notifications.notify", "1 add-on update available", "A"]]);
    assert.equal(h.installs().length, 0);
  });
});
