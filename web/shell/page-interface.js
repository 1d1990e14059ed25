// The shell's page interface, injected by the host at document start into
// the top frame of its own page (the page world): window.__NORVA_SHELL__.
//
// Calls and replies travel as window messages between the page world and the
// relay; both sides accept only messages whose source is this very window, so
// a frame cannot speak for the page. Bytes never take that step: the page
// world hands them to the host itself (through the web process extension
// when it is there, else as parcels over the app's scheme) and the messages
// carry only their tokens, so a book is neither cloned between the worlds nor
// taken from its caller.
(() => {
  'use strict';
  if (window !== window.top || window.__NORVA_SHELL__) return;
  const TAG = '__norvaShell';
  const IPC = 'norva://app/__ipc/';
  // A parcel goes up and comes down in pieces of the host's size: the
  // engine's cost for one body grows with the square of its size, and each
  // piece in flight is held a few times over on its way.
  const PART = 4 * 1024 * 1024;
  const ipcFetch = window.fetch.bind(window);
  // The bytes extension's door, taken off the window so that no later
  // script finds it.
  const fdBytes = (() => {
    const door = window.__norvaFdBytes;
    if (!door) return null;
    try { delete window.__norvaFdBytes; } catch (e) { /* not configurable: left as it is */ }
    return typeof door.read === 'function' && typeof door.write === 'function' ? door : null;
  })();
  const calls = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const errText = (e) => String(e && e.message !== undefined ? e.message : e);
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const asU8 = (v) => v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  // Runs piece(n) for n = 0 to parts - 1, two at a time: two pieces in flight
  // keep the host and the engine both busy.
  async function eachPiece(parts, piece) {
    let next = 0;
    const worker = async () => {
      while (next < parts) await piece(next++);
    };
    await Promise.all([worker(), worker()]);
  }
  async function postIpc(path, body) {
    const res = await ipcFetch(IPC + path, { method: 'POST', body });
    if (!res.ok) throw new Error('the bytes could not be handed to the host (' + res.status + ')');
    return res.text();
  }
  // A large book goes up in pieces, as it comes down: one request body of a
  // book's size is copied whole more than once on its way, in both
  // processes. `kept`: the bytes are kept in the book store as they are.
  async function handOver(v, kept) {
    if (fdBytes) return { __norvaBytes: fdBytes.write(asU8(v), kept) };
    const u8 = asU8(v);
    if (u8.length <= PART) return { __norvaBytes: await postIpc('upload', u8) };
    const token = await postIpc('upload/begin/' + u8.length, new Uint8Array(0));
    await eachPiece(Math.ceil(u8.length / PART), (n) =>
      postIpc('upload/' + token + '/' + n, u8.subarray(n * PART, Math.min(u8.length, (n + 1) * PART))));
    return { __norvaBytes: token };
  }
  // Byte arguments (top-level members of the arguments) go ahead; the call
  // names them by token.
  // The commands that keep their bytes in the book store as they are: those
  // bytes go straight into a file the host made there, and others into
  // memory, since a file would send them to the disk for nothing.
  const KEPT_IN_STORE = new Set(['book_save']);
  async function packArgs(args, kept) {
    if (!args || typeof args !== 'object' || Array.isArray(args)) return args;
    const out = {};
    for (const key of Object.keys(args)) out[key] = isBytes(args[key]) ? await handOver(args[key], kept) : args[key];
    return out;
  }
  const isParcel = (v) => v && typeof v === 'object' && !Array.isArray(v) &&
    (typeof v.__norvaBytes === 'string' || typeof v.__norvaFd === 'string') && typeof v.size === 'number';
  async function fetchPart(url) {
    const res = await ipcFetch(url);
    if (!res.ok) throw new Error('the bytes could not be fetched from the host (' + res.status + ')');
    return new Uint8Array(await res.arrayBuffer());
  }
  async function takeParcel(v) {
    if (typeof v.__norvaFd === 'string') {
      if (!fdBytes) throw new Error('the bytes could not be taken from the host');
      const out = new Uint8Array(v.size);
      const n = fdBytes.read(v.__norvaFd, out);
      // A handed file that shrank meanwhile is what it now is.
      return n === out.length ? out : out.slice(0, n);
    }
    if (v.size <= PART) return fetchPart(IPC + 'download/' + v.__norvaBytes);
    const out = new Uint8Array(v.size);
    await eachPiece(Math.ceil(v.size / PART), async (n) => {
      const piece = await fetchPart(IPC + 'download/' + v.__norvaBytes + '/' + n);
      out.set(piece, n * PART);
      // The piece is garbage now, but the collector would free it only late:
      // over a large book the pieces added up to as much again as the book.
      // Detaching it frees its memory at once.
      if (typeof piece.buffer.transfer === 'function') piece.buffer.transfer(0);
    });
    return out;
  }
  // Bytes of an answer (the whole value, or members of an answer object)
  // wait at the host; they are taken so the caller gets real Uint8Arrays.
  async function unpack(v) {
    if (isParcel(v)) return takeParcel(v);
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      for (const key of Object.keys(v)) if (isParcel(v[key])) v[key] = await takeParcel(v[key]);
    }
    return v;
  }
  window.addEventListener('message', (ev) => {
    if (ev.source !== window) return;
    const m = ev.data;
    if (!m || typeof m !== 'object' || m[TAG] !== 'reply') return;
    ev.stopImmediatePropagation();
    const call = calls.get(m.id);
    if (!call) return;
    calls.delete(m.id);
    if (!m.ok) {
      call.reject(typeof m.error === 'string' ? m.error : String(m.error));
      return;
    }
    unpack(m.value === undefined ? null : m.value).then(call.resolve, (e) => call.reject(errText(e)));
  }, true);
  function send(message) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      calls.set(id, { resolve, reject });
      packArgs(message.args, KEPT_IN_STORE.has(message.cmd)).then((args) => {
        window.postMessage({ ...message, [TAG]: 'call', id, args }, '*');
      }).catch((e) => {
        calls.delete(id);
        reject(errText(e));
      });
    });
  }
  function invoke(cmd, args) {
    return send({ cmd: String(cmd), args: args === undefined ? null : args });
  }
  function call(service, op, args) {
    return send({ service: String(service), op: String(op), args: args === undefined ? null : args });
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
    let payload;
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
  // Work the page must finish before the window goes (writes still on
  // their way to the host): the host waits, a short while at most, for what
  // each registered function answers.
  const closing = [];
  function whenClosing(fn) {
    if (typeof fn === 'function') closing.push(fn);
  }
  function beforeClose() {
    return Promise.allSettled(closing.map((fn) => Promise.resolve().then(fn))).then(() => true);
  }
  Object.defineProperty(window, '__NORVA_SHELL__', {
    value: Object.freeze({ invoke, call, listen, whenClosing, _emit: emit, _beforeClose: beforeClose,
                           assetHost: 'app', ipcHost: 'app', bytesByFd: Boolean(fdBytes) }),
    writable: false, configurable: false, enumerable: false,
  });
})();
