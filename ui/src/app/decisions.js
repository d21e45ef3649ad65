// @ts-check
// Pure decisions of the controller: closing, the folder-change poll, install
// links, the browser sign-in address and the keys the page swallows.
import { valid_ref } from "../links.js";

/** What a close request of the window does: "hide", "ask" (the quit dialog) or "quit". */
export function close_mode({ background, busy_or_moving }) {
  if (background) return "hide";
  if (busy_or_moving) return "ask";
  return "quit";
}

/**
 * One round of the folder-change poll after the stamp was read.
 * `memory` is {baseline, changed}; answers the new memory and whether to ask
 * for a quiet re-read. A change counts only once the stamp stayed the same
 * for one more round.
 */
export function stamp_poll_step(memory, stamp) {
  if (stamp === null || stamp === undefined) return { memory, reread: false };
  if (memory.baseline === null || memory.baseline === undefined) {
    return { memory: { baseline: stamp, changed: memory.changed }, reread: false };
  }
  if (stamp === memory.baseline) {
    if (memory.changed) return { memory: { baseline: stamp, changed: false }, reread: true };
    return { memory, reread: false };
  }
  return { memory: { baseline: stamp, changed: true }, reread: false };
}

/** Whether a poll round reads the stamp at all; "skip" keeps the memory, "reset" clears it. */
export function stamp_poll_gate({ hidden, busy_or_moving, scan_state }) {
  if (hidden) return "skip";
  if (busy_or_moving || scan_state !== "ready") return "reset";
  return "read";
}

export const INSTALL_LINK_NO_FOLDER =
  "The add-on from the website cannot be installed yet: the Community folder is not set. Choose it under Settings and use the button on the website again.";
export const INSTALL_LINK_SIGN_IN = "Sign in to install the add-on you chose on Skyloft.";

/**
 * What happens to a pending install link now: "notice" (signed out: ask to
 * sign in, keep it), "drop" (no folder or a failed read: banner), "handle",
 * or "wait" (detection or a sync runs).
 */
export function install_link_step({ signed_in, scan_state }) {
  if (!signed_in) return "notice";
  if (scan_state === "no-folder" || scan_state === "error") return "drop";
  if (scan_state === "ready") return "handle";
  return "wait";
}

/** The browser sign-in address. */
export function sign_in_url(origin, app_key, ref) {
  return `${String(origin).replace(/\/+$/, "")}/auth/${encodeURIComponent(app_key)}?ref=${ref}`;
}

/** The stored `LoginRef` text's ref while it is valid, else null (also for unreadable text). */
export function stored_login_ref(text, now) {
  if (typeof text !== "string") return null;
  try {
    return valid_ref(JSON.parse(text), now);
  } catch {
    return null;
  }
}

const PLAIN_KEYS = new Set(["F3", "F5", "F7", "F12"]);
const CTRL_KEYS = new Set(["r", "p", "s", "f", "g", "u", "j", "o"]);
const CTRL_SHIFT_KEYS = new Set(["i", "j", "c", "r"]);

/** Whether the page swallows this key press (browser functions that make no sense here). */
export function suppressed_key({ key, ctrlKey = false, metaKey = false, shiftKey = false }) {
  if (PLAIN_KEYS.has(key)) return true;
  if (!(ctrlKey || metaKey)) return false;
  const k = String(key).toLowerCase();
  return shiftKey ? CTRL_SHIFT_KEYS.has(k) : CTRL_KEYS.has(k);
}

/** Names joined by " and ". */
export const joined_names = (names) => names.join(" and ");

/** Whether a value is a plain object (not null, not an array). */
export const is_object = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
