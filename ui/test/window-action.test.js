import { test } from "node:test";
import assert from "node:assert/strict";
import { install_fake_shell } from "./fake-bridge.js";
import { window_action } from "../src/app/window_action.js";
import { watch_close_requests } from "../src/ipc.js";
import { set_setting } from "../src/settings.js";

const op_names = (fake) => fake.ops.map((o) => o[0]);

test("outside the application shell the buttons do nothing", async () => {
  const gone = install_fake_shell();
  delete globalThis.skyloft;
  set_setting("preferences", { background: false });
  for (const action of ["minimize", "toggleMaximize", "close"]) assert.equal(await window_action(action), undefined);
  set_setting("preferences", null);
  await window_action("close");
  assert.deepEqual(op_names(gone), []);
  assert.deepEqual(gone.calls, [], "nothing is logged either");
});

test("minimize and maximize call the window", async () => {
  const fake = install_fake_shell();
  await window_action("minimize");
  await window_action("toggleMaximize");
  assert.deepEqual(op_names(fake), ["window.minimize", "window.toggleMaximize"]);
});

test("close hides the window while the app keeps running in the background", async () => {
  const fake = install_fake_shell();
  set_setting("preferences", null); // the default: background on
  await window_action("close");
  set_setting("preferences", { background: true, autoInstall: false });
  await window_action("close");
  assert.deepEqual(op_names(fake), ["window.hide", "window.hide"]);
});

test("close without a notification area is a close request even with background on", async () => {
  const fake = install_fake_shell();
  fake.tray = false;
  set_setting("preferences", { background: true, autoInstall: false });
  await window_action("close");
  assert.deepEqual(op_names(fake), ["window.close"]);
});

test("close without background is a close request the controller decides", async () => {
  const fake = install_fake_shell();
  set_setting("preferences", { background: false });

  // Nobody decides yet: the window closes.
  await window_action("close");
  assert.deepEqual(op_names(fake), ["window.close"]);

  // While installs run the controller asks instead of closing: the quit dialog.
  let mode = "ask";
  let asked = 0;
  const end = await watch_close_requests(() => mode, () => (asked += 1));
  fake.ops.length = 0;
  await window_action("close");
  assert.equal(asked, 1);
  assert.deepEqual(op_names(fake), []);

  mode = "quit";
  await window_action("close");
  assert.deepEqual(op_names(fake), ["window.close"]);

  end();
  fake.ops.length = 0;
  await window_action("close");
  assert.equal(asked, 1);
  assert.deepEqual(op_names(fake), ["window.close"]);
});

test("a window operation that fails is not reported", async () => {
  const fake = install_fake_shell();
  let tried = 0;
  fake.window.minimize = () => {
    tried += 1;
    return Promise.reject(new Error("no window"));
  };
  assert.equal(await window_action("minimize"), undefined);
  assert.equal(tried, 1);
  assert.deepEqual(fake.calls, [], "no command, no log line");
  // The window stays usable: the next button still reaches it.
  await window_action("toggleMaximize");
  assert.deepEqual(op_names(fake), ["window.toggleMaximize"]);
});
