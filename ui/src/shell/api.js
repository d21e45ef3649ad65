// The contract between the page and the native application shell.
//
// The shell injects, before any page script runs, one global object
// `window.skyloft` that implements `SkyloftShell` below. The page reaches the
// back end and the desktop only through this object (and only through
// src/ipc.js, which wraps it). The native side implements exactly these
// names; keep both sides in step when one of them changes.
//
// Every operation answers with a promise. Payloads are plain JSON values.

/**
 * The structured failure of the site and install commands, handed to the page
 * as the rejection value of `invoke` (always these four keys, in this order).
 * @typedef {Object} WireCommandError
 * @property {string} kind         "unauthorized", "forbidden", "not_found", "rate_limited",
 *                                 "network", "other", "format", "store_limit" or "cancelled"
 * @property {string|null} message the sentence shown to the user
 * @property {string|null} resetAt when the next free download is possible ("rate_limited" only)
 * @property {number|null} retryAfter seconds to wait ("rate_limited" only)
 */

/**
 * Runs a named back-end command with one object of camelCase arguments.
 * Resolves with the command's JSON answer (null for commands without one).
 * Rejects with a plain string (the other commands, and every argument or
 * dispatch failure) or with a `WireCommandError` object.
 * @callback Invoke
 * @param {string} command  snake_case command name, e.g. "sync_addons"
 * @param {Object<string, any>} [args]
 * @returns {Promise<any>}
 */

/**
 * Subscribes to a back-end event ("install-progress", "move-progress",
 * "check-updates", "quit-requested", "deep-link://new-url", "tray-changed"). The handler
 * receives the event's JSON payload itself. Resolves, once the subscription
 * is in place, with the function that ends it.
 * @callback Listen
 * @param {string} event
 * @param {(payload: any) => void} handler
 * @returns {Promise<() => void>}
 */

/**
 * The window "main".
 * @typedef {Object} ShellWindow
 * @property {() => Promise<void>} minimize
 * @property {() => Promise<void>} toggleMaximize
 * @property {() => Promise<void>} close     closes the window for good, without a close request
 * @property {() => Promise<void>} hide
 * @property {() => Promise<void>} show      shows, unminimizes and focuses the window
 * @property {() => Promise<boolean>} isVisible
 * @property {() => Promise<void>} startDragging  starts a move of the frameless window (on a mouse press)
 * @property {(handler: () => void) => Promise<() => void>} onCloseRequested
 *   While at least one handler is registered, a close request of the user
 *   (window manager, keyboard) does not close the window: the shell calls the
 *   handlers instead, and the page then calls `close` or `hide`.
 */

/**
 * @typedef {Object} ShellOpener
 * @property {(url: string) => Promise<void>} openUrl   opens a web address in the default browser
 * @property {(path: string) => Promise<void>} openPath opens a folder in the file manager
 */

/**
 * @typedef {Object} ShellNotifications
 * @property {() => Promise<boolean>} isPermissionGranted
 * @property {() => Promise<"granted"|"denied"|"default">} requestPermission
 * @property {(title: string, body: string) => Promise<void>} notify
 */

/**
 * The start-at-login entry (launches the program with "--minimized").
 * @typedef {Object} ShellAutostart
 * @property {() => Promise<boolean>} isEnabled
 * @property {() => Promise<void>} enable
 * @property {() => Promise<void>} disable
 */

/**
 * One download event of an update:
 * {event: "Started", data: {contentLength: number|null}} |
 * {event: "Progress", data: {chunkLength: number}} | {event: "Finished"}.
 * @typedef {Object} UpdateDownloadEvent
 * @property {"Started"|"Progress"|"Finished"} event
 * @property {{contentLength?: number|null, chunkLength?: number}} [data]
 */

/**
 * A newer version found by `updater.check`, verified against the built-in key.
 * @typedef {Object} ShellUpdate
 * @property {string} version
 * @property {string|null} notes   the release notes as published
 * @property {(onEvent: (e: UpdateDownloadEvent) => void) => Promise<void>} download
 * @property {() => Promise<void>} install   installs what `download` fetched
 * @property {(onEvent: (e: UpdateDownloadEvent) => void) => Promise<void>} downloadAndInstall
 */

/**
 * @typedef {Object} ShellUpdater
 * @property {() => Promise<ShellUpdate|null>} check  null when no newer version exists
 * @property {() => Promise<void>} relaunch           restarts the application
 */

/**
 * @typedef {Object} ShellDeepLink
 * @property {() => Promise<string[]|null>} getCurrent the deep links this start was given
 */

/**
 * @typedef {Object} ShellApp
 * @property {() => Promise<string>} getVersion
 * @property {() => Promise<string>} getSiteOrigin  the site's origin ("https://host") of the browser sign-in
 * @property {() => Promise<boolean>} hasTray  whether a notification area shows the tray icon
 *   (the event "tray-changed" carries the new state when that changes)
 */

/**
 * @typedef {Object} SkyloftShell
 * @property {Invoke} invoke
 * @property {Listen} listen
 * @property {ShellWindow} window
 * @property {ShellOpener} opener
 * @property {ShellNotifications} notifications
 * @property {ShellAutostart} autostart
 * @property {ShellUpdater} updater
 * @property {ShellDeepLink} deepLink
 * @property {ShellApp} app
 */

/** The event that carries deep links handed over by a later start. */
export const DEEP_LINK_EVENT = "deep-link://new-url";

/**
 * The shell object, looked up on every call so that a test can put a fake in
 * place. Throws when the page runs outside the application.
 * @returns {SkyloftShell}
 */
export function shell() {
  const s = globalThis.skyloft;
  if (!s) throw new Error("The application shell is not available.");
  return s;
}
