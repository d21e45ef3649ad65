// The site's address, asked once per page (use_site_origin.js): this file starts with a page
// that has not asked it yet.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { install_fake_shell, settle } from "./fake-bridge.js";
import { use_dom, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/Frame.jsx"));

const frame = (ctl) => render_in_app(ctl, <V.Frame />);

test("the shell asks the site's address as soon as it shows: a view that opens site pages has it at its first drawing", async () => {
  const fake = install_fake_shell();
  const asked = () => fake.ops.filter((o) => o[0] === "app.getSiteOrigin").length;
  frame(fake_ctl({ session: null }));
  await settle();
  assert.equal(asked(), 0, "not asked before the sign-in");
  tl.cleanup();
  frame(fake_ctl({ view: "updates" }));
  await settle();
  assert.equal(asked(), 1);
  tl.cleanup();
  // Home drawn for the first time: its link to the site works from the start.
  const home = frame(fake_ctl({ view: "home" }));
  assert.equal(tl.within(home.container).getByRole("button", { name: "Browse Skyloft" }).disabled, false);
});
