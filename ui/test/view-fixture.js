// The set-up the component tests share: a happy-dom window for the tests of a
// file (or of one suite), the testing library loaded into it, a clean-up after
// each test, and elements drawn inside the controller's context as App does.
import { before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { h } from "preact";
import { install_dom } from "./dom.js";
import { install_fake_shell } from "./fake-bridge.js";
import { AppContext } from "../src/app/context.js";

/** The testing library (@testing-library/preact), loaded once the window is installed. */
export let tl;

/**
 * Installs the window before the tests and removes it after them. The
 * components and what else `load()` imports are loaded once the window is
 * there: the returned object holds their exports from then on.
 * @param {() => Promise<Record<string, any>>} [load]
 */
export function use_dom(load = async () => ({})) {
  /** @type {Record<string, any>} */
  const loaded = {};
  let remove_dom;
  before(async () => {
    remove_dom = install_dom();
    tl = await import("@testing-library/preact");
    Object.assign(loaded, await load());
  });
  afterEach(() => tl.cleanup());
  after(() => remove_dom());
  return loaded;
}

/** Installs the fake shell and reads the site's address from it, as the views do; it must be `origin`. */
export async function load_site(origin) {
  install_fake_shell();
  const { load_site_origin } = await import("../src/views/use_site_origin.js");
  assert.equal(await load_site_origin(), origin);
}

/** The children inside the controller's context, given the view object `ctl`. */
export const in_app = (ctl, ...children) => h(AppContext.Provider, { value: ctl }, ...children);

/** Draws the element inside the controller's context. */
export const render_in_app = (ctl, element) => tl.render(in_app(ctl, element));
