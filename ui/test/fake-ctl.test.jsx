import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { install_dom } from "./dom.js";
import { fake_ctl } from "./fake-ctl.js";

let remove_dom;
before(() => {
  remove_dom = install_dom();
});
after(() => remove_dom());

test("a view reads the controller through the context", async () => {
  const { render, screen, cleanup } = await import("@testing-library/preact");
  const { AppContext, use_app } = await import("../src/app/context.js");
  function Probe() {
    const ctl = use_app();
    return <button onClick={() => ctl.set_view("library")}>{ctl.session.username}</button>;
  }
  const ctl = fake_ctl();
  render(
    <AppContext.Provider value={ctl}>
      <Probe />
    </AppContext.Provider>,
  );
  screen.getByText("pilot").click();
  assert.deepEqual(ctl.calls, [["set_view", "library"]]);
  cleanup();
});
