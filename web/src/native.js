// NorvaNative: the page's one door to the desktop host, a thin layer over the
// shell's invoke/call/listen that gives the classic scripts plain promises and
// a fetch that is not bound by the web view's cross-origin rules.

// Statuses whose responses carry no body; the Response constructor refuses
// one for them.
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// What the host answers when the exchange failed on the network: the server
// could not be reached, the request's budget of time ran out, or the server
// kept redirecting.
const NETWORK_FAILURES = new Set(['Failed to fetch', 'The request timed out', 'Too many redirects']);

// fetch upper-cases these method names and keeps any other as written.
const NORMALISED_METHODS = new Set(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT']);

function abortReason(signal) {
  return signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
}

// Builds the host request from fetch's own arguments. The body is encoded the
// way fetch would encode it (a Response does the same conversion, including
// the multipart boundary of form data), and its content type is added only
// when the caller did not set one.
async function hostRequest(input, init, baseUrl) {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : new URL(String(input), baseUrl).href;
  let method = init.method !== undefined ? String(init.method) : request ? request.method : 'GET';
  if (NORMALISED_METHODS.has(method.toUpperCase())) method = method.toUpperCase();
  const headers = new Headers(init.headers !== undefined ? init.headers : request ? request.headers : undefined);

  let body = null;
  if (init.body !== undefined && init.body !== null) {
    if (method === 'GET' || method === 'HEAD') throw new TypeError('Request with GET/HEAD method cannot have body.');
    const encoded = new Response(init.body);
    const type = encoded.headers.get('content-type');
    if (type !== null && !headers.has('content-type')) headers.set('content-type', type);
    body = new Uint8Array(await encoded.arrayBuffer());
  } else if (request && request.body !== null) {
    body = new Uint8Array(await request.clone().arrayBuffer());
  }
  return { url, method, headers: [...headers], body };
}

function toResponse(answer, request) {
  const status = answer.status;
  const noBody = NULL_BODY_STATUSES.has(status) || request.method === 'HEAD';
  const response = new Response(noBody ? null : answer.body, {
    status,
    statusText: answer.statusText ?? '',
    headers: answer.headers ?? [],
  });
  // The constructor takes neither; callers read them to see where a
  // redirect ended.
  Object.defineProperty(response, 'url', { value: answer.url || request.url, enumerable: true });
  Object.defineProperty(response, 'redirected', { value: Boolean(answer.redirected), enumerable: true });
  return response;
}

// The host's HTTP service, with fetch's signature and results.
export function makeHostFetch(shell, baseUrl) {
  async function send(input, options, signal) {
    const request = await hostRequest(input, options, baseUrl());
    if (signal && signal.aborted) throw abortReason(signal);
    let answer;
    try {
      answer = await shell.call('http', 'fetch', request);
    } catch (err) {
      // The page's own fetch fails with a TypeError when the network does
      // (with exactly this text when the server cannot be reached); callers
      // that show the message show the same text whichever way the request
      // went.
      throw NETWORK_FAILURES.has(err) ? new TypeError(err) : err;
    }
    return toResponse(answer, request);
  }

  return function hostFetch(input, init) {
    const options = init ?? {};
    const signal = options.signal ?? (input instanceof Request ? input.signal : null);
    if (!signal) return send(input, options);
    if (signal.aborted) return Promise.reject(abortReason(signal));
    // The host cannot be told to stop; the caller is released at once and
    // the late answer is dropped.
    return new Promise((resolve, reject) => {
      const onAbort = () => reject(abortReason(signal));
      signal.addEventListener('abort', onAbort, { once: true });
      send(input, options, signal).then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
    });
  };
}

export function makeNative(shell, hostFetch) {
  const call = (service, op, args) => shell.call(service, op, args);

  const Database = {
    async load(name) {
      const loaded = await call('sql', 'load', { db: name });
      const db = typeof loaded === 'string' ? loaded : name;
      return {
        select: (query, values = []) => call('sql', 'select', { db, query, values }),
        execute: (query, values = []) => call('sql', 'execute', { db, query, values }),
        close: () => call('sql', 'close', { db }),
      };
    },
  };

  const Store = {
    async load(fileName) {
      const path = fileName;
      await call('store', 'load', { path });
      return {
        async get(key) {
          const got = await call('store', 'get', { path, key });
          return got && got.found ? got.value : undefined;
        },
        set: (key, value) => call('store', 'set', { path, key, value }),
        delete: (key) => call('store', 'delete', { path, key }),
        has: (key) => call('store', 'has', { path, key }),
        entries: () => call('store', 'entries', { path }),
        keys: () => call('store', 'keys', { path }),
        values: () => call('store', 'values', { path }),
        length: () => call('store', 'length', { path }),
        clear: () => call('store', 'clear', { path }),
        reset: () => call('store', 'reset', { path }),
        reload: () => call('store', 'reload', { path }),
        save: () => call('store', 'save', { path }),
      };
    },
  };

  return {
    invoke: (cmd, args) => shell.invoke(cmd, args === undefined ? {} : args),
    openDialog: (options = {}) => call('dialog', 'open', {
      multiple: Boolean(options.multiple),
      directory: Boolean(options.directory),
      filters: options.filters ?? [],
    }),
    readFile: (path) => call('fs', 'read_file', { path }),
    // {size, isFile} of a path the host handed over, without reading it.
    stat: (path) => call('fs', 'stat', { path }),
    Database,
    Store,
    fetch: hostFetch,
    openUrl: (url) => call('opener', 'open_url', { url }),
    listen: (event, handler) => shell.listen(event, handler),
    // The OAuth clients the build or the installation was configured with.
    cloudClients: () => call('cloud', 'clients', {}),
    credentials: {
      store: (name, secret) => call('credentials', 'store', { name, secret }),
      read: (name) => call('credentials', 'read', { name }),
      delete: (name) => call('credentials', 'delete', { name }),
    },
  };
}
