import { h, render } from "preact";
import { load_settings } from "./settings.js";
import { App } from "./app.js";

/**
 * Loads the settings, then renders the application into `root`. Nothing is
 * rendered before the load has settled, so no view reads a setting early.
 */
export async function start(root) {
  await load_settings();
  render(h(App, null), root);
}
