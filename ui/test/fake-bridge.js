// A stand-in for the application shell (window.skyloft) for tests: commands
// answer from a table of handlers, events are emitted by hand, and every
// shell operation is recorded in `ops`.

export function create_fake_shell({ commands = {}, current_links = null, visible = true, tray = true } = {}) {
  const listeners = new Map();
  const close_handlers = new Set();
  const ops = [];
  const record = (name, value) => (...args) => {
    ops.push([name, ...args]);
    return Promise.resolve(typeof value === "function" ? value(...args) : value);
  };

  const fake = {
    /** Every command call, in order: {command, args}. */
    calls: [],
    /** command name -> (args) => answer; a throw or a rejected promise rejects the call. */
    commands,
    ops,
    invoke(command, args) {
      fake.calls.push({ command, args });
      const handler = fake.commands[command];
      if (!handler) return Promise.resolve(null);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => handler(payload);
      listeners.get(event).add(entry);
      return Promise.resolve(() => listeners.get(event).delete(entry));
    },
    /** Sends an event to every current subscriber. */
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listener_count(event) {
      return listeners.get(event)?.size ?? 0;
    },
    /** Simulates the user's close request of the window. */
    request_close() {
      for (const handler of [...close_handlers]) handler();
    },
    close_handler_count: () => close_handlers.size,
    window: {
      minimize: record("window.minimize"),
      toggleMaximize: record("window.toggleMaximize"),
      close: record("window.close"),
      hide: record("window.hide"),
      show: record("window.show"),
      isVisible: record("window.isVisible", () => visible),
      startDragging: record("window.startDragging"),
      onCloseRequested(handler) {
        close_handlers.add(handler);
        return Promise.resolve(() => close_handlers.delete(handler));
      },
    },
    opener: { openUrl: record("opener.openUrl"), openPath: record("opener.openPath") },
    notifications: {
      granted: true,
      answer: "granted",
      isPermissionGranted: () => Promise.resolve(fake.notifications.granted),
      requestPermission: record("notifications.requestPermission", () => fake.notifications.answer),
      notify: record("notifications.notify"),
    },
    autostart: {
      isEnabled: record("autostart.isEnabled", false),
      enable: record("autostart.enable"),
      disable: record("autostart.disable"),
    },
    updater: { check: record("updater.check", null), relaunch: record("updater.relaunch") },
    deepLink: { getCurrent: record("deepLink.getCurrent", () => current_links) },
    app: {
      getVersion: record("app.getVersion", "1.2.3"),
      getSiteOrigin: record("app.getSiteOrigin", "https://skyloft.example"),
      // Not recorded: asked before every close of the title bar.
      hasTray: () => Promise.resolve(fake.tray),
    },
    /** Whether a notification area shows the icon (app.hasTray). */
    tray,
  };
  return fake;
}

/** Puts a fresh fake shell in place of window.skyloft and returns it. */
export function install_fake_shell(options) {
  const fake = create_fake_shell(options);
  globalThis.skyloft = fake;
  return fake;
}

/** A promise with its resolve and reject functions. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise((resolve) => setImmediate(resolve));
