// A happy-dom window installed as the global DOM for component tests.
import { Window } from "happy-dom";

const NAMES = [
  "window", "document", "navigator", "MutationObserver", "localStorage", "HTMLElement",
  "Node", "Event", "KeyboardEvent", "MouseEvent", "CustomEvent", "getComputedStyle",
  "requestAnimationFrame", "cancelAnimationFrame",
];

/** Installs a fresh window; returns a function that removes it again. */
export function install_dom({ width = 1180, height = 760 } = {}) {
  const window = new Window({ width, height, url: "skyloft://localhost/index.html" });
  const saved = {};
  for (const name of NAMES) {
    saved[name] = Object.getOwnPropertyDescriptor(globalThis, name);
    const value = name === "window" ? window : window[name];
    Object.defineProperty(globalThis, name, { value: typeof value === "function" && name !== "window" && /^[a-z]/.test(name) ? value.bind(window) : value, configurable: true, writable: true });
  }
  return async () => {
    await window.happyDOM.close();
    for (const name of NAMES) {
      if (saved[name]) Object.defineProperty(globalThis, name, saved[name]);
      else delete globalThis[name];
    }
  };
}

/** A fresh window's local storage as the page's; returns a function that removes it again. */
export function install_local_storage() {
  const window = new Window();
  globalThis.localStorage = window.localStorage;
  return async () => {
    delete globalThis.localStorage;
    await window.happyDOM.close();
  };
}
