(() => {
  'use strict';
  if (window.top !== window || window.skyloft) return;
  const pending = new Map();
  const listeners = new Map();
  const closeHandlers = new Set();
  let downloadHandler = null;
  let nextId = 1;

  function call(op, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const detail = JSON.stringify({ id, op, args: args === undefined ? {} : args });
      document.dispatchEvent(new CustomEvent('skyloft:request', { detail }));
    });
  }
  const done = () => undefined;

  document.addEventListener('skyloft:reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.error);
  });

  document.addEventListener('skyloft:event', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (m.event === 'skyloft://close-requested') {
      for (const h of [...closeHandlers]) { try { h(); } catch (err) { console.error(err); } }
      return;
    }
    if (m.event === 'skyloft://update-download') {
      if (downloadHandler) { try { downloadHandler(m.payload); } catch (err) { console.error(err); } }
      return;
    }
    const set = listeners.get(m.event);
    if (!set) return;
    for (const h of [...set]) { try { h(m.payload); } catch (err) { console.error(err); } }
  });

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(event).add(entry);
    return Promise.resolve(() => { const set = listeners.get(event); if (set) set.delete(entry); });
  }

  function withDownload(op, onEvent) {
    downloadHandler = typeof onEvent === 'function' ? onEvent : null;
    return call(op).finally(() => { downloadHandler = null; }).then(done);
  }

  const api = {
    invoke: (command, args) => call('invoke', { command, args: args === undefined ? {} : args }),
    listen,
    window: {
      minimize: () => call('window.minimize').then(done),
      toggleMaximize: () => call('window.toggleMaximize').then(done),
      close: () => call('window.close').then(done),
      hide: () => call('window.hide').then(done),
      show: () => call('window.show').then(done),
      isVisible: () => call('window.isVisible'),
      startDragging: () => call('window.startDragging').then(done),
      onCloseRequested: (handler) => {
        const entry = () => handler();
        closeHandlers.add(entry);
        const armed = closeHandlers.size === 1 ? call('window.interceptClose', { on: true }) : Promise.resolve();
        return armed.then(() => () => {
          if (closeHandlers.delete(entry) && closeHandlers.size === 0) call('window.interceptClose', { on: false });
        });
      },
    },
    opener: {
      openUrl: (url) => call('opener.openUrl', { url }).then(done),
      openPath: (path) => Promise.reject('Opening a path is not allowed: open folders through the open_folder command.'),
    },
    notifications: {
      isPermissionGranted: () => call('notifications.isPermissionGranted'),
      requestPermission: () => call('notifications.requestPermission'),
      notify: (title, body) => call('notifications.notify', { title, body }).then(done),
    },
    autostart: {
      isEnabled: () => call('autostart.isEnabled'),
      enable: () => call('autostart.enable').then(done),
      disable: () => call('autostart.disable').then(done),
    },
    updater: {
      check: () => call('updater.check').then((u) => (u === null || u === undefined) ? null : Object.freeze({
        version: u.version,
        notes: u.notes === undefined ? null : u.notes,
        download: (onEvent) => withDownload('updater.download', onEvent),
        install: () => call('updater.install').then(done),
        downloadAndInstall: (onEvent) => withDownload('updater.downloadAndInstall', onEvent),
      })),
      relaunch: () => call('updater.relaunch').then(done),
    },
    deepLink: { getCurrent: () => call('deepLink.getCurrent') },
    app: {
      getVersion: () => call('app.getVersion'),
      getSiteOrigin: () => call('app.getSiteOrigin'),
      hasTray: () => call('app.hasTray'),
    },
  };
  for (const part of Object.values(api)) if (typeof part === 'object') Object.freeze(part);
  Object.defineProperty(window, 'skyloft', { value: Object.freeze(api), writable: false, configurable: false });
})();
