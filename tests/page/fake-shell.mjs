// A stand-in for the desktop host's page interface, for the page tests:
// page.addInitScript(installFakeShell, config) puts window.__NORVA_SHELL__ in
// place before any page script runs, the way the host does.
//
// config (every field optional):
//   assetHost, ipcHost   the shell's host names; left out when not given
//   localStorage         {key: value} written before the page starts
//   stores               {fileName: [[key, value], ...]} store files, in order
//   failStoreLoad        [fileName] whose load rejects
//   latencyMs            every answer waits this long (0: next microtask)
//   storeLatency         "decreasing": each later store call answers sooner,
//                        as a host that runs calls in parallel might
//   files                {path: text} files that fs.read_file can read
//   sizes                {path: bytes} sizes that fs.stat tells instead of
//                        the text's length (a path only here stats but
//                        cannot be read)
//   nonFiles             [path] that fs.stat tells are no regular file (a
//                        folder, a device, a pipe); fs.read_file of one
//                        answers endless-looking bytes
//   pendingOpen          the path take_pending_open_file answers once
//   failListen           [event] whose listen rejects
//   failInvoke           [command] whose invoke rejects
//   http                 {url: answer | "unreachable"}; other addresses get
//                        200 with the body "host:<url>"
//   httpDelayMs          how long http.fetch takes
//   commands             {command: answer | {fail: text}} what invoke answers
//                        (others answer null)
//   credentials          {name: secret} a keyring that credentials.store,
//                        read and delete keep; without it every read answers
//                        "secret"
//   cloudClients         what cloud.clients answers
//
// window.__fakeShell holds what the page did:
//   calls    [{kind: "invoke"|"call"|"listen", name, args}] in call order;
//            name is the command, "service.op" or the event; bytes are shown
//            as {$bytes: text}
//   stores   {fileName: {key: value}} the members as the host holds them
//   saved    {fileName: {key: value}} what the last save wrote
//   keyring  {name: secret} the credential store (with config.credentials)
//   emit(event, payload) delivers an event to the page's listeners
//
// Serialised into the page by Playwright: it must not use anything from
// outside its own body.
export function installFakeShell(config = {}) {
  const cfg = config;
  const realSetTimeout = window.setTimeout.bind(window);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  for (const [k, v] of Object.entries(cfg.localStorage || {})) localStorage.setItem(k, v);

  const snapshot = (value) => {
    if (value instanceof Uint8Array) return { $bytes: decoder.decode(value) };
    if (value instanceof ArrayBuffer) return { $bytes: decoder.decode(new Uint8Array(value)) };
    if (Array.isArray(value)) return value.map(snapshot);
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, snapshot(v)]));
    }
    return value;
  };

  const stores = new Map();
  for (const [file, entries] of Object.entries(cfg.stores || {})) stores.set(file, new Map(entries));
  const storeOf = (file) => {
    if (!stores.has(file)) stores.set(file, new Map());
    return stores.get(file);
  };

  const keyring = cfg.credentials ? new Map(Object.entries(cfg.credentials)) : null;
  const calls = [];
  const listeners = new Map();
  const saved = {};
  let storeCalls = 0;
  let pending = cfg.pendingOpen ?? null;

  const later = (ms, fn) => new Promise((resolve, reject) => {
    const run = () => { try { resolve(fn()); } catch (err) { reject(err); } };
    if (ms > 0) realSetTimeout(run, ms); else Promise.resolve().then(run);
  });

  const record = (kind, name, args) => calls.push({ kind, name, args: snapshot(args) });

  function storeOp(op, args) {
    const file = args.path;
    if (op === 'load') {
      if ((cfg.failStoreLoad || []).includes(file)) throw `cannot load store ${file}`;
      storeOf(file);
      return null;
    }
    const map = storeOf(file);
    switch (op) {
      case 'get': return map.has(args.key) ? { found: true, value: map.get(args.key) } : { found: false, value: null };
      case 'set': map.set(args.key, args.value); return null;
      case 'has': return map.has(args.key);
      case 'delete': return map.delete(args.key);
      case 'clear': case 'reset': map.clear(); return null;
      case 'keys': return [...map.keys()];
      case 'values': return [...map.values()];
      case 'entries': return [...map.entries()];
      case 'length': return map.size;
      case 'reload': return null;
      case 'save': saved[file] = Object.fromEntries(map); return null;
      default: throw `unknown store op ${op}`;
    }
  }

  function httpFetch(args) {
    const answer = (cfg.http || {})[args.url];
    if (answer === 'unreachable') throw 'Failed to fetch';
    const a = answer || { status: 200, statusText: 'OK', headers: [['content-type', 'text/plain']], body: `host:${args.url}` };
    return {
      status: a.status,
      statusText: a.statusText ?? '',
      url: a.url ?? args.url,
      redirected: a.redirected ?? false,
      headers: a.headers ?? [],
      body: encoder.encode(a.body ?? ''),
    };
  }

  function answer(service, op, args) {
    switch (service) {
      case 'store': return storeOp(op, args);
      case 'http': return httpFetch(args);
      case 'fs':
        if (op === 'read_file') {
          if ((cfg.nonFiles || []).includes(args.path)) return new Uint8Array(1 << 20);
          if (!(args.path in (cfg.files || {}))) throw `cannot read ${args.path}`;
          return encoder.encode(cfg.files[args.path]);
        }
        if (op === 'stat') {
          if ((cfg.nonFiles || []).includes(args.path)) return { size: 0, isFile: false };
          const sizes = cfg.sizes || {};
          if (args.path in sizes) return { size: sizes[args.path], isFile: true };
          if (args.path in (cfg.files || {})) return { size: encoder.encode(cfg.files[args.path]).length, isFile: true };
          throw 'No such file or directory';
        }
        return null;
      case 'dialog': return op === 'open' ? '/picked/book.epub' : null;
      case 'sql':
        if (op === 'load') return args.db;
        if (op === 'select') return [{ id: 1 }];
        if (op === 'execute') return { rowsAffected: 1, lastInsertId: 7 };
        return null;
      case 'credentials':
        if (!keyring) return op === 'read' ? 'secret' : null;
        if (op === 'store') keyring.set(args.name, args.secret);
        if (op === 'delete') keyring.delete(args.name);
        return op === 'read' && keyring.has(args.name) ? keyring.get(args.name) : null;
      case 'cloud': return op === 'clients' ? cfg.cloudClients ?? null : null;
      default: return null;
    }
  }

  function delayFor(service) {
    if (service === 'http') return cfg.httpDelayMs || 0;
    if (service === 'store' && cfg.storeLatency === 'decreasing') return Math.max(0, 60 - 4 * storeCalls++);
    return cfg.latencyMs || 0;
  }

  const shell = {
    invoke(cmd, args) {
      record('invoke', cmd, args);
      return later(cfg.latencyMs || 0, () => {
        if ((cfg.failInvoke || []).includes(cmd)) throw `${cmd} failed`;
        const given = (cfg.commands || {})[cmd];
        if (given && typeof given === 'object' && 'fail' in given) throw given.fail;
        if (given !== undefined) return given;
        if (cmd === 'take_pending_open_file') {
          const path = pending;
          pending = null;
          return path;
        }
        return null;
      });
    },
    call(service, op, args) {
      record('call', `${service}.${op}`, args);
      return later(delayFor(service), () => answer(service, op, args));
    },
    listen(event, handler) {
      record('listen', event, null);
      return later(cfg.latencyMs || 0, () => {
        if ((cfg.failListen || []).includes(event)) throw `cannot listen to ${event}`;
        if (!listeners.has(event)) listeners.set(event, []);
        listeners.get(event).push(handler);
        return () => {
          const list = listeners.get(event);
          list.splice(list.indexOf(handler), 1);
        };
      });
    },
  };
  if ('assetHost' in cfg) shell.assetHost = cfg.assetHost;
  if ('ipcHost' in cfg) shell.ipcHost = cfg.ipcHost;

  Object.defineProperty(window, '__NORVA_SHELL__', { value: Object.freeze(shell), enumerable: false });
  window.__fakeShell = {
    calls,
    saved,
    get keyring() {
      return keyring ? Object.fromEntries(keyring) : null;
    },
    get stores() {
      return Object.fromEntries([...stores].map(([file, map]) => [file, Object.fromEntries(map)]));
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler({ event, payload });
    },
  };
}

// Replaces the main and cloud-sync scripts with ones that note what they
// found when they ran: window.__appSaw and window.__cloudSaw.
export async function stubClassicScripts(page) {
  const seen = `({
    libraries: ['mupdf', 'ePub', 'JSZip', 'mammoth', 'marked', 'jspdf', 'Mark'].filter((n) => window[n] !== undefined),
    native: typeof window.NorvaNative,
    preloadSettings: typeof (window.NorvaNative && window.NorvaNative.preloadSettings),
    localStorage: Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])),
    shellCalls: window.__fakeShell ? window.__fakeShell.calls.map((c) => c.kind + ' ' + c.name) : null,
  })`;
  await page.route('**/app.js', (route) => route.fulfill({ contentType: 'text/javascript', body: `window.__appSaw = ${seen};` }));
  await page.route('**/cloudsync.js', (route) => route.fulfill({
    contentType: 'text/javascript',
    body: 'window.__cloudSaw = { afterApp: window.__appSaw !== undefined };',
  }));
}
