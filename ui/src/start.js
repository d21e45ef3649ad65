import { h, render } from "preact";
import { load_settings } from "./settings.js";
import { App } from "./app/App.jsx";
import { install_global_handlers } from "./app/global_handlers.js";

/**
 * Installs the page-wide handlers, loads the settings, then renders the
 * application into `root`. Nothing is rendered before the load has settled,
 * so no view reads a setting early.
 */
export async function start(root) {
  install_global_handlers(globalThis.window);
  await load_settings();
  render(h(App, {}), root);
}
