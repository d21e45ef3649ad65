// @ts-check
// Handlers for the life of the page: errors nobody caught go to the log, and
// the browser's own context menu and keys (reload, print, find, developer
// tools) are kept from a page that is an application.
import { log_ui, text_of } from "../ipc.js";
import { suppressed_key } from "./decisions.js";

function editable(target) {
  const el = /** @type {any} */ (target);
  if (!el || typeof el !== "object") return false;
  if (el.isContentEditable) return true;
  const tag = typeof el.tagName === "string" ? el.tagName.toLowerCase() : "";
  if (tag === "textarea") return true;
  if (tag !== "input") return false;
  const type = String(el.type || "text").toLowerCase();
  return !["button", "checkbox", "radio", "range", "submit", "reset", "file", "color", "image"].includes(type);
}

/** @param {any} win the page's window */
export function install_global_handlers(win) {
  win.addEventListener("error", (event) => {
    log_ui("error", `uncaught: ${event.message} (${event.filename}:${event.lineno})`);
  });
  win.addEventListener("unhandledrejection", (event) => {
    log_ui("error", `unhandled: ${text_of(event.reason)}`);
  });
  win.addEventListener("contextmenu", (event) => {
    if (!editable(event.target)) event.preventDefault();
  });
  win.addEventListener(
    "keydown",
    (event) => {
      if (suppressed_key(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true,
  );
}
