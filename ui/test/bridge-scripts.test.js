// The page's side of the bridge (src/bridge), run as the window runs it: both scripts evaluated
// as plain text in one page, the relay's handler replaced by a recording one.
import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { Window } from "happy-dom";

const PAGE_API = readFileSync(new URL("../src/bridge/page_api.js", import.meta.url), "utf8");
const RELAY = readFileSync(new URL("../src/bridge/relay.js", import.meta.url), "utf8");
const ORIGIN = "https://app.test";

let open_windows = [];
afterEach(async () => {
  for (const w of open_windows) await w.happyDOM.close();
  open_windows = [];
});

function run(window, text) {
  new Function("window", "document", "location", "CustomEvent", "console", text)(
    window, window.document, window.location, window.CustomEvent, console);
}

/**
 * A page at ORIGIN with the relay (pinned to `relay_origin`) and the page API. The handler
 * answers each request with `answer(request)`: a reply object, or a thrown error for a refusal.
 */
function page({ relay_origin = ORIGIN, answer = (r) => ({ ok: true, value: r.op }) } = {}) {
  const window = new Window({ url: `${ORIGIN}/index.html` });
  open_windows.push(window);
  const posted = [];
  window.webkit = { messageHandlers: { skyloft: { postMessage: async (text) => {
    const request = JSON.parse(text);
    posted.push(request);
    const reply = answer(request);
    return reply === undefined ? undefined : JSON.stringify({ id: request.id, ...reply });
  } } } };
  run(window, RELAY.replace('"__SKYLOFT_ORIGIN__"', JSON.stringify(relay_origin)));
  run(window, PAGE_API);
  const deliver = (event, payload) => window.__skyloftDeliver(JSON.stringify({ event, payload }));
  return { window, skyloft: window.skyloft, posted, deliver };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe("the page API over the relay", () => {
  test("a command goes out with its arguments and its answer or error comes back", async () => {
    const { skyloft, posted } = page({
      answer: (r) => (r.args.command === "fails" ? { ok: false, error: { kind: "network" } } : { ok: true, value: [r.args.args] }),
    });
    assert.deepEqual(await skyloft.invoke("list_addons", { folder: "a" }), [{ folder: "a" }]);
    assert.deepEqual(await skyloft.invoke("list_addons"), [{}]);
    await assert.rejects(skyloft.invoke("fails"), (e) => e.kind === "network");
    assert.deepEqual(posted.map((r) => [r.op, r.args.command]), [["invoke", "list_addons"], ["invoke", "list_addons"], ["invoke", "fails"]]);
    assert.equal(new Set(posted.map((r) => r.id)).size, 3, "every request has its own id");
  });

  test("a handler that refuses the message rejects the call with the refusal's text", async () => {
    const { skyloft } = page({ answer: () => { throw new Error("refused: unknown operation"); } });
    await assert.rejects(skyloft.app.getVersion(), (e) => e === "refused: unknown operation");
  });

  test("operations without a value resolve with nothing; opening a path is refused without asking the window", async () => {
    const { skyloft, posted } = page();
    assert.equal(await skyloft.window.minimize(), undefined);
    assert.equal(await skyloft.app.getVersion(), "app.getVersion");
    await assert.rejects(skyloft.opener.openPath("/home"), /not allowed/);
    assert.deepEqual(posted.map((r) => r.op), ["window.minimize", "app.getVersion"]);
  });

  test("events reach their listeners until these stop listening; internal events stay internal", async () => {
    const { skyloft, deliver } = page();
    const seen = [];
    const stop = await skyloft.listen("sync-progress", (p) => seen.push(["sync", p]));
    await skyloft.listen("skyloft://close-requested", () => seen.push(["close as event"]));
    deliver("sync-progress", 1);
    deliver("other", 2);
    stop();
    deliver("sync-progress", 3);
    assert.deepEqual(seen, [["sync", 1]]);
  });

  test("close requests go to the close handlers, and the window intercepts close only while one exists", async () => {
    const { skyloft, posted, deliver } = page();
    const seen = [];
    const stop_a = await skyloft.window.onCloseRequested(() => seen.push("a"));
    const stop_b = await skyloft.window.onCloseRequested(() => seen.push("b"));
    deliver("skyloft://close-requested", null);
    stop_a();
    deliver("skyloft://close-requested", null);
    stop_b();
    await settle();
    assert.deepEqual(seen, ["a", "b", "b"]);
    assert.deepEqual(posted.filter((r) => r.op === "window.interceptClose").map((r) => r.args.on), [true, false]);
  });

  test("download progress reaches the handler of the running download only", async () => {
    const { skyloft, deliver } = page({
      answer: (r) => (r.op === "updater.check" ? { ok: true, value: { version: "2.0.0" } } : undefined),
    });
    const update = await skyloft.updater.check();
    assert.deepEqual([update.version, update.notes], ["2.0.0", null]);
    const seen = [];
    // The handler never answers the download: it is still running while the events arrive.
    void update.download((e) => seen.push(e));
    deliver("skyloft://update-download", { event: "Progress" });
    deliver("update-download-unrelated", {});
    assert.deepEqual(seen, [{ event: "Progress" }]);
  });

  test("the API object cannot be replaced or changed by the page", () => {
    const { window, skyloft } = page();
    run(window, PAGE_API);
    assert.equal(window.skyloft, skyloft, "a second run keeps the first object");
    assert.throws(() => { "use strict"; window.skyloft = {}; });
    assert.ok(Object.isFrozen(skyloft) && Object.isFrozen(skyloft.window));
  });
});

describe("the relay", () => {
  test("on another origin it neither posts requests nor delivers events", async () => {
    const { skyloft, posted, window } = page({ relay_origin: "https://elsewhere.test" });
    let answered = false;
    skyloft.app.getVersion().then(() => { answered = true; }, () => { answered = true; });
    await settle();
    assert.deepEqual(posted, []);
    assert.equal(answered, false);
    assert.equal(window.__skyloftDeliver, undefined);
  });

  test("the origin is pinned as a literal the page cannot break out of", () => {
    const hostile = 'a";alert(1);"';
    const text = RELAY.replace('"__SKYLOFT_ORIGIN__"', JSON.stringify(hostile));
    assert.ok(text.includes(`const ORIGIN = ${JSON.stringify(hostile)};`));
    assert.equal(RELAY.split('"__SKYLOFT_ORIGIN__"').length, 2, "the placeholder appears exactly once");
  });
});
