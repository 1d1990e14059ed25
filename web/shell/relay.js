// The relay, injected by the host at document start into the top frame of
// its own page in an isolated script world, the only world where the host's
// message handler exists. It forwards the page world's calls to the host and
// its answers back; it sees only tokens where bytes travel.
(() => {
  'use strict';
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.norva;
  if (!handler) return;
  const TAG = '__norvaShell';
  const errText = (e) => String(e && e.message !== undefined ? e.message : e);
  function send(id, r) {
    window.postMessage({ [TAG]: 'reply', id, ok: !!(r && r.ok), value: r && r.ok ? r.value : null,
                         error: r && !r.ok ? String(r.error) : null }, '*');
  }
  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const m = ev.data;
    if (!m || typeof m !== 'object' || m[TAG] !== 'call') return;
    ev.stopImmediatePropagation();
    Promise.resolve()
      .then(() => handler.postMessage(typeof m.service === 'string'
        ? { service: m.service, op: m.op, args: m.args } : { cmd: m.cmd, args: m.args }))
      .then((r) => send(m.id, r), (e) => send(m.id, { ok: false, error: errText(e) }));
  }, true);
})();
