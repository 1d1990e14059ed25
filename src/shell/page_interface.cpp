/*
 * Carries the page's calls to the host and settles a promise for each. The page script stores the
 * promise's two functions under a fresh id and posts a message; the relay passes it to the host's
 * handler and posts a reply with the same id, which removes the entry and resolves or rejects it.
 * A command is named by `cmd`, a plug-in call by `service` and `op`, and the relay tells them
 * apart by whether `service` is a string. Events bypass the relay: `_emit` parses the payload text
 * and runs a snapshot of that event's handlers, so a handler may unsubscribe while it runs.
 */
#include "shell/page_interface.hpp"

namespace norva::shell {

// Calls and replies travel as window messages between the page world and the
// relay; both sides accept only messages whose source is this very window, so
// a frame cannot speak for the page. Replies are transferred, not copied, so
// a book's bytes cross once.
const char* const kPageInterfaceScript = R"js((() => {
  'use strict';
  if (window !== window.top || window.__NORVA_SHELL__) return;
  const TAG = '__norvaShell';
  const calls = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const m = ev.data;
    if (!m || typeof m !== 'object' || m[TAG] !== 'reply') return;
    ev.stopImmediatePropagation();
    const call = calls.get(m.id);
    if (!call) return;
    calls.delete(m.id);
    if (m.ok) call.resolve(m.value === undefined ? null : m.value);
    else call.reject(typeof m.error === 'string' ? m.error : String(m.error));
  }, true);
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      try {
        window.postMessage({ [TAG]: 'call', id, cmd: String(cmd), args: args === undefined ? null : args }, '*');
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message !== undefined ? e.message : e));
      }
    });
  }
  function call(service, op, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      try {
        window.postMessage({ [TAG]: 'call', id, service: String(service), op: String(op),
                             args: args === undefined ? null : args }, '*');
      } catch (e) {
        calls.delete(id);
        reject(String(e && e.message !== undefined ? e.message : e));
      }
    });
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
  }
  function emit(event, payloadText) {
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { payload = payloadText; }
    const handlers = listeners.get(String(event));
    if (!handlers) return;
    for (const h of [...handlers.values()]) {
      try { h({ event: String(event), payload }); } catch (e) { console.error('[shell] event handler failed:', e); }
    }
  }
  // Links meant for a new window (or clicked with Ctrl or Shift) open in the
  // system's browser instead of replacing the app; the page's own handlers
  // run first and may take the click.
  window.addEventListener('click', (ev) => {
    if (ev.defaultPrevented || ev.button !== 0 || ev.metaKey || ev.altKey) return;
    const a = ev.target && ev.target.closest ? ev.target.closest('a[href]') : null;
    if (!a) return;
    if (a.target !== '_blank' && !ev.ctrlKey && !ev.shiftKey) return;
    const href = a.href;
    if (!/^(https?|mailto|tel):/i.test(href)) return;
    ev.preventDefault();
    call('opener', 'open_url', { url: href }).catch((e) => console.error('[shell] open link failed:', e));
  });
  Object.defineProperty(window, '__NORVA_SHELL__', {
    value: Object.freeze({ invoke, call, listen, _emit: emit, assetHost: 'app', ipcHost: 'app' }),
    writable: false, configurable: false, enumerable: false,
  });
})();)js";

// Does nothing without the host's handler. Uploads finish before the call is posted, so a token is
// known to the host when the call names it: {n: 1, d: Uint8Array} goes out as {n: 1, d:
// {__norvaBytes: token}}. Bytes nested deeper, or in an array, are not uploaded. A reply transfers
// a buffer only if the view covers it whole; a view of 10 bytes in a buffer of 100 is cloned,
// since a transfer would detach the other 90 too. A failure while packing, posting or unpacking
// becomes a failed reply, so the page's promise is still settled.
const char* const kRelayScript = R"js((() => {
  'use strict';
  if (window !== window.top) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.norva;
  if (!handler) return;
  const TAG = '__norvaShell';
  const IPC = 'norva://app/__ipc/';
  const errText = (e) => String(e && e.message !== undefined ? e.message : e);
  // Byte arguments go ahead as request bodies; the message names them by token.
  async function packArgs(args) {
    if (!args || typeof args !== 'object' || Array.isArray(args)) return args;
    const out = {};
    for (const key of Object.keys(args)) {
      const v = args[key];
      if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) {
        const res = await fetch(IPC + 'upload', { method: 'POST', body: v });
        if (!res.ok) throw new Error('the bytes could not be handed to the host (' + res.status + ')');
        out[key] = { __norvaBytes: await res.text() };
      } else {
        out[key] = v;
      }
    }
    return out;
  }
  const isParcel = (v) => v && typeof v === 'object' && !Array.isArray(v) &&
    typeof v.__norvaBytes === 'string' && Object.keys(v).length === 1;
  async function fetchParcel(v) {
    const res = await fetch(IPC + 'download/' + v.__norvaBytes);
    if (!res.ok) throw new Error('the bytes could not be fetched from the host (' + res.status + ')');
    return new Uint8Array(await res.arrayBuffer());
  }
  // Bytes of an answer (the whole value, or members of an answer object) wait
  // at the host as parcels; fetch them so the page gets real Uint8Arrays.
  async function unpack(r) {
    if (!r || !r.ok) return r;
    let v = r.value;
    if (isParcel(v)) {
      v = await fetchParcel(v);
    } else if (v && typeof v === 'object' && !Array.isArray(v)) {
      for (const key of Object.keys(v)) if (isParcel(v[key])) v[key] = await fetchParcel(v[key]);
    }
    return { ok: true, value: v };
  }
  function send(id, r) {
    const out = { [TAG]: 'reply', id, ok: !!(r && r.ok), value: r && r.ok ? r.value : null,
                  error: r && !r.ok ? String(r.error) : null };
    const whole = (x) => x && ArrayBuffer.isView(x) && x.byteOffset === 0 && x.byteLength === x.buffer.byteLength;
    const v = out.value;
    const transfer = [];
    if (whole(v)) transfer.push(v.buffer);
    else if (v && typeof v === 'object') for (const key of Object.keys(v)) if (whole(v[key])) transfer.push(v[key].buffer);
    window.postMessage(out, '*', transfer);
  }
  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const m = ev.data;
    if (!m || typeof m !== 'object' || m[TAG] !== 'call') return;
    ev.stopImmediatePropagation();
    packArgs(m.args)
      .then((args) => handler.postMessage(typeof m.service === 'string'
        ? { service: m.service, op: m.op, args } : { cmd: m.cmd, args }))
      .then(unpack)
      .then((r) => send(m.id, r), (e) => send(m.id, { ok: false, error: errText(e) }));
  }, true);
})();)js";

}  // namespace norva::shell
