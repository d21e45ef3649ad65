import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { install_dom } from "./dom.js";
import { fake_ctl } from "./fake-ctl.js";
import { install_fake_shell } from "./fake-bridge.js";
import { row } from "./part-controller.js";

let remove_dom;
let tl;
let AppContext;
let Frame;
before(async () => {
  remove_dom = install_dom();
  tl = await import("@testing-library/preact");
  ({ AppContext } = await import("../src/app/context.js"));
  ({ Frame } = await import("../src/views/Frame.jsx"));
});
afterEach(() => tl.cleanup());
after(() => remove_dom());

const frame = (ctl) =>
  tl.render(
    <AppContext.Provider value={ctl}>
      <Frame />
    </AppContext.Provider>,
  );

test("the window shows the dialogs its state opens, the quit question also when signed out", () => {
  install_fake_shell({ commands: { fetch_addon: () => ({ changelog: [] }) } });
  const view = frame(fake_ctl({ confirm_rows: [row({ title: "Alps" })], quit_open: true, running_count: 1 }));
  assert.deepEqual(
    [...view.container.querySelectorAll("dialog[open]")].map((x) => x.getAttribute("aria-labelledby")),
    ["quit-title", "modal-title"],
  );
  tl.cleanup();
  const out = frame(fake_ctl({ session: null, quit_open: true, running_count: 1 }));
  assert.ok(out.container.querySelector("#quit-title"));
});
