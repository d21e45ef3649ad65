import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Window } from "happy-dom";
import { install_fake_shell, deferred, settle } from "./fake-bridge.js";

let window;
let waitFor;
before(async () => {
  window = new Window();
  globalThis.window = window;
  globalThis.document = window.document;
  globalThis.MutationObserver = window.MutationObserver;
  globalThis.localStorage = window.localStorage;
  ({ waitFor } = await import("@testing-library/preact"));
});
after(async () => {
  await window.happyDOM.close();
  for (const k of ["window", "document", "MutationObserver", "localStorage"]) delete globalThis[k];
});

test("the application renders into the root only after the settings have loaded", async () => {
  const answer = deferred();
  install_fake_shell({ commands: { load_state: () => answer.promise } });
  const { start } = await import("../src/start.js");
  const root = document.createElement("div");
  root.id = "root";
  document.body.appendChild(root);
  const started = start(root);
  await settle();
  assert.equal(root.children.length, 0, "nothing is shown before the settings are known");
  answer.reject("The settings could not be read.");
  await started;
  await waitFor(() => assert.ok(root.querySelector(".window")));
  const { render } = await import("preact");
  render(null, root);
});
