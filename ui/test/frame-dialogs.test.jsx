import { test } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { install_fake_shell } from "./fake-bridge.js";
import { row } from "./part-controller.js";
import { use_dom, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/Frame.jsx"));

const frame = (ctl) => render_in_app(ctl, <V.Frame />);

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
