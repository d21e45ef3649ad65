(() => {
  'use strict';
  const ORIGIN = "__SKYLOFT_ORIGIN__";
  if (window.top !== window || location.origin !== ORIGIN) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.skyloft;
  if (!handler) return;
  const answer = (text) => document.dispatchEvent(new CustomEvent('skyloft:reply', { detail: text }));
  document.addEventListener('skyloft:request', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    handler.postMessage(e.detail).then(
      (reply) => { if (typeof reply === 'string') answer(reply); },
      (err) => answer(JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })));
  });
  // Policy refusals reach the log, where they are seen without developer tools.
  document.addEventListener('securitypolicyviolation', (e) => {
    const detail = JSON.stringify({ id: 0, op: 'page.policyViolation',
      args: { directive: String(e.violatedDirective || ''), blocked: String(e.blockedURI || '') } });
    handler.postMessage(detail).catch(() => undefined);
  });
  window.__skyloftDeliver = (text) => document.dispatchEvent(new CustomEvent('skyloft:event', { detail: text }));
})();
