// Inside the host: requests to outside servers go through the host's HTTP
// service and come back as ordinary responses; the page's own requests stay
// in the web view. NorvaNative speaks the host's services.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { installFakeShell, stubClassicScripts } from './fake-shell.mjs';

const h = usePage();
let view;

const JSON_BODY = '{"answer":42}';
before(async () => {
  view = await h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(installFakeShell, {
        http: {
          'https://example.org/created': {
            status: 201, statusText: 'Created', url: 'https://example.org/final', redirected: true,
            headers: [['Content-Type', 'application/json'], ['X-Norva', 'yes']], body: JSON_BODY,
          },
          'https://example.org/empty': { status: 204, statusText: 'No Content', headers: [], body: '' },
          'https://example.org/missing': { status: 404, statusText: 'Not Found', headers: [], body: 'gone' },
          'https://down.example.org/': 'unreachable',
        },
        httpDelayMs: 50,
        files: { '/books/x.txt': 'text of x' },
      });
      await stubClassicScripts(page);
      // Whatever stays in the web view is answered here, so each request shows
      // which way it went.
      await page.route((url) => url.pathname === '/x' || url.pathname === '/page-only', (route) => route.fulfill({ body: 'page' }));
    },
  });
});
after(async () => { await view?.close(); });

// What a fetch of each address answered: "page" from the web view, "host:<url>"
// from the host's HTTP service.
async function fetchBodies(page, expressions) {
  return page.evaluate(async (exprs) => {
    const out = [];
    for (const expr of exprs) {
      try {
        const res = await window.fetch(...(0, eval)(`[${expr}]`));
        out.push(await res.text());
      } catch (err) {
        out.push(`error ${err && err.name}`);
      }
    }
    return out;
  }, expressions);
}

const hostCalls = (page) => page.evaluate(() => window.__fakeShell.calls.filter((c) => c.name === 'http.fetch').map((c) => c.args));

// fetch arguments, where the request goes
const ROUTES = [
  ["'HTTP://LOCALHOST:8080/x'", 'page'],
  ["'http://localhost/x'", 'page'],
  ["'https://127.0.0.1/x'", 'page'],
  ["'http://app/x'", 'page'],
  ["'HTTPS://App:443/x'", 'page'],
  ["'/x'", 'page'],
  ["'x'", 'page'],
  ["URL.createObjectURL(new Blob(['page']))", 'page'],
  ["'data:text/plain,page'", 'page'],
  ["new Request('/x')", 'page'],
  ["'http://localhost.evil.com/'", 'host'],
  ["'https://127.0.0.2/'", 'host'],
  ["'http://application/x'", 'host'],
  ["'https://example.org'", 'host'],
  ["new Request('https://example.org/req')", 'host'],
  ["'https://example.org/a', { method: 'POST', body: 'b' }", 'host'],
];

test('the window fetch keeps local addresses in the web view and sends the rest to the host', async () => {
  const { page } = view;
  const before = (await hostCalls(page)).length;
  const bodies = await fetchBodies(page, ROUTES.map(([expr]) => expr));
  const sent = (await hostCalls(page)).slice(before).map((c) => c.url);
  const wentTo = bodies.map((b) => (b === 'page' ? 'page' : b.startsWith('host:') ? 'host' : b));
  assert.deepEqual(wentTo.map((w, i) => [ROUTES[i][0], w]), ROUTES.map(([expr, way]) => [expr, way]));
  assert.deepEqual(sent, bodies.filter((b) => b.startsWith('host:')).map((b) => b.slice(5)));
});

test("the host's answer is a Response with its status, headers, body, url and redirect", async () => {
  const got = await view.page.evaluate(async () => {
    const res = await fetch('https://example.org/created');
    return {
      isResponse: res instanceof Response,
      status: res.status, ok: res.ok, statusText: res.statusText,
      type: res.headers.get('content-type'), custom: res.headers.get('x-norva'),
      url: res.url, redirected: res.redirected,
      body: await res.json(),
    };
  });
  assert.deepEqual(got, {
    isResponse: true, status: 201, ok: true, statusText: 'Created',
    type: 'application/json', custom: 'yes', url: 'https://example.org/final', redirected: true,
    body: { answer: 42 },
  });
});

test('statuses without a body and error statuses are ordinary responses', async () => {
  const got = await view.page.evaluate(async () => {
    const empty = await fetch('https://example.org/empty');
    const missing = await fetch('https://example.org/missing');
    const plain = await fetch('https://example.org/plain');
    return [
      [empty.status, empty.body === null, empty.url, empty.redirected],
      [missing.status, missing.ok, await missing.text()],
      [plain.url, plain.redirected],
    ];
  });
  assert.deepEqual(got, [
    [204, true, 'https://example.org/empty', false],
    [404, false, 'gone'],
    ['https://example.org/plain', false],
  ]);
});

test('a server the host cannot reach fails the way the page\'s own fetch does', async () => {
  const got = await view.page.evaluate(async () => {
    try {
      await fetch('https://down.example.org/');
      return 'resolved';
    } catch (err) {
      return [err instanceof TypeError, err.message];
    }
  });
  assert.deepEqual(got, [true, 'Failed to fetch']);
});

// fetch arguments, what the host is asked for (bytes shown as text)
const REQUESTS = [
  [
    "'https://example.org/r'",
    { url: 'https://example.org/r', method: 'GET', headers: [], body: null },
  ],
  [
    "'https://example.org/r', { method: 'post', headers: { 'Content-Type': 'application/json', 'X-A': '1' }, body: JSON.stringify({ a: 1 }) }",
    { url: 'https://example.org/r', method: 'POST', headers: [['content-type', 'application/json'], ['x-a', '1']], body: { $bytes: '{"a":1}' } },
  ],
  [
    "'https://example.org/r', { method: 'PUT', headers: [['Accept', 'text/plain']], body: new URLSearchParams({ q: 'a b', n: '2' }) }",
    { url: 'https://example.org/r', method: 'PUT', headers: [['accept', 'text/plain'], ['content-type', 'application/x-www-form-urlencoded;charset=UTF-8']], body: { $bytes: 'q=a+b&n=2' } },
  ],
  [
    "'https://example.org/r', { method: 'POST', headers: new Headers({ 'Content-Type': 'application/octet-stream' }), body: new Uint8Array([104, 105]) }",
    { url: 'https://example.org/r', method: 'POST', headers: [['content-type', 'application/octet-stream']], body: { $bytes: 'hi' } },
  ],
  [
    "'https://example.org/r', { method: 'POST', body: new Blob(['blob'], { type: 'text/x-blob' }) }",
    { url: 'https://example.org/r', method: 'POST', headers: [['content-type', 'text/x-blob']], body: { $bytes: 'blob' } },
  ],
  [
    "new Request('https://example.org/r', { method: 'PATCH', headers: { Authorization: 'Bearer t' }, body: 'req' })",
    { url: 'https://example.org/r', method: 'PATCH', headers: [['authorization', 'Bearer t'], ['content-type', 'text/plain;charset=UTF-8']], body: { $bytes: 'req' } },
  ],
];

for (const [args, expected] of REQUESTS) {
  test(`the host is asked for fetch(${args.length > 60 ? args.slice(0, 60) + '…' : args})`, async () => {
    const { page } = view;
    const before = (await hostCalls(page)).length;
    await fetchBodies(page, [args]);
    const calls = (await hostCalls(page)).slice(before);
    assert.deepEqual(calls, [expected]);
  });
}

test('form data reaches the host as multipart with its boundary', async () => {
  const { page } = view;
  const before = (await hostCalls(page)).length;
  await page.evaluate(async () => {
    const form = new FormData();
    form.append('field', 'value');
    await fetch('https://example.org/form', { method: 'POST', body: form });
  });
  const [call] = (await hostCalls(page)).slice(before);
  const type = new Map(call.headers).get('content-type');
  const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)?.[1];
  assert.ok(boundary, type);
  assert.match(call.body.$bytes, new RegExp(`^--${boundary}\\r\\nContent-Disposition: form-data; name="field"\\r\\n\\r\\nvalue\\r\\n--${boundary}--`));
});

test('an aborted request rejects with an AbortError, before or while the host answers', async () => {
  const { page } = view;
  const before = (await hostCalls(page)).length;
  const got = await page.evaluate(async () => {
    const outcome = (p) => p.then(() => 'resolved', (err) => [err instanceof DOMException, err.name]);
    const early = new AbortController();
    early.abort();
    const late = new AbortController();
    const pending = outcome(fetch('https://example.org/slow', { signal: late.signal }));
    while (!window.__fakeShell.calls.some((c) => c.args && c.args.url === 'https://example.org/slow')) {
      await new Promise((r) => setTimeout(r, 1));
    }
    late.abort();
    return [await outcome(fetch('https://example.org/early', { signal: early.signal })), await pending];
  });
  assert.deepEqual(got, [[true, 'AbortError'], [true, 'AbortError']]);
  assert.deepEqual((await hostCalls(page)).slice(before).map((c) => c.url), ['https://example.org/slow']);
});

// NorvaNative call, the shell call it makes, what it answers
const MEMBERS = [
  ["NorvaNative.invoke('book_exists', { id: 'b1' })", ['invoke', 'book_exists', { id: 'b1' }], null],
  ["NorvaNative.invoke('take_pending_open_file')", ['invoke', 'take_pending_open_file', {}], null],
  ["NorvaNative.openDialog({ multiple: false, filters: [{ name: 'Books', extensions: ['epub'] }] })",
    ['call', 'dialog.open', { multiple: false, directory: false, filters: [{ name: 'Books', extensions: ['epub'] }] }], '/picked/book.epub'],
  ["NorvaNative.readFile('/books/x.txt').then((b) => [b instanceof Uint8Array, new TextDecoder().decode(b)])",
    ['call', 'fs.read_file', { path: '/books/x.txt' }], [true, 'text of x']],
  ["NorvaNative.Database.load('sqlite:norva.db').then((db) => db.select('SELECT id FROM t WHERE a = $1', [2]))",
    ['call', 'sql.select', { db: 'sqlite:norva.db', query: 'SELECT id FROM t WHERE a = $1', values: [2] }], [{ id: 1 }]],
  ["NorvaNative.Database.load('sqlite:norva.db').then((db) => db.execute('DELETE FROM t', []))",
    ['call', 'sql.execute', { db: 'sqlite:norva.db', query: 'DELETE FROM t', values: [] }], { rowsAffected: 1, lastInsertId: 7 }],
  ["NorvaNative.Store.load('other.json').then(async (s) => { await s.set('k', { v: 1 }); return s.get('k'); })",
    ['call', 'store.get', { path: 'other.json', key: 'k' }], { v: 1 }],
  ["NorvaNative.Store.load('other.json').then((s) => s.get('absent')).then((v) => v === undefined)",
    ['call', 'store.get', { path: 'other.json', key: 'absent' }], true],
  ["NorvaNative.Store.load('other.json').then((s) => s.entries())",
    ['call', 'store.entries', { path: 'other.json' }], [['k', { v: 1 }]]],
  ["NorvaNative.openUrl('https://example.org/page')", ['call', 'opener.open_url', { url: 'https://example.org/page' }], null],
  ["NorvaNative.credentials.store('token', 's3')", ['call', 'credentials.store', { name: 'token', secret: 's3' }], null],
  ["NorvaNative.credentials.read('token')", ['call', 'credentials.read', { name: 'token' }], 'secret'],
  ["NorvaNative.credentials.delete('token')", ['call', 'credentials.delete', { name: 'token' }], null],
  ["NorvaNative.listen('oauth-code', () => {}).then((off) => typeof off)", ['listen', 'oauth-code', null], 'function'],
];

for (const [expr, [kind, name, args], answer] of MEMBERS) {
  test(`${expr.split('(')[0]} → ${name}`, async () => {
    const got = await view.page.evaluate(async (expr) => {
      const result = await (0, eval)(expr);
      const last = window.__fakeShell.calls[window.__fakeShell.calls.length - 1];
      return { result: result === undefined ? null : result, last };
    }, expr);
    assert.deepEqual(got.last, { kind, name, args });
    assert.deepEqual(got.result, answer);
  });
}
