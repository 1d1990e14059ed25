// The static server the page tests run on: content types, 404s, and no way
// out of the served folder.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { startStaticServer } from '../../scripts/serve-static.mjs';

let tmp;
let server;
let port;

before(async () => {
  tmp = await fs.mkdtemp(path.join(os.tmpdir(), 'norva-serve-'));
  const root = path.join(tmp, 'site');
  const files = {
    'index.html': '<!doctype html>', 'app.js': '', 'norva.css': '', 'fonts/a.woff2': 'x', 'm.wasm': 'x',
    'i.svg': '<svg/>', 'p.png': 'x', 'd.json': '{}', 'odd.bin': 'x', 'sub/index.html': 'sub',
  };
  for (const [name, body] of Object.entries(files)) {
    await fs.mkdir(path.dirname(path.join(root, name)), { recursive: true });
    await fs.writeFile(path.join(root, name), body);
  }
  await fs.writeFile(path.join(tmp, 'secret.txt'), 'outside');
  server = await startStaticServer(root, 0, '127.0.0.1');
  port = server.address().port;
});

after(async () => {
  await new Promise((r) => server.close(r));
  await fs.rm(tmp, { recursive: true, force: true });
});

// Raw request: the path goes out exactly as written, without normalising "..".
function get(rawPath, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: rawPath, method }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] || '', body }));
    });
    req.on('error', reject);
    req.end();
  });
}

const TYPES = [
  ['/', 'text/html'],
  ['/index.html', 'text/html'],
  ['/index.html?v=2', 'text/html'],
  ['/app.js', 'text/javascript'],
  ['/norva.css', 'text/css'],
  ['/fonts/a.woff2', 'font/woff2'],
  ['/m.wasm', 'application/wasm'],
  ['/i.svg', 'image/svg+xml'],
  ['/p.png', 'image/png'],
  ['/d.json', 'application/json'],
  ['/odd.bin', 'application/octet-stream'],
  ['/sub/', 'text/html'],
];

for (const [p, type] of TYPES) {
  test(`GET ${p} answers ${type}`, async () => {
    const res = await get(p);
    assert.equal(res.status, 200);
    assert.equal(res.type.split(';')[0], type);
  });
}

const REFUSED = [
  ['/missing.js', 404],
  ['/fonts/', 404],
  ['/../secret.txt', 403],
  ['/fonts/../../secret.txt', 403],
  ['/%2e%2e/secret.txt', 403],
  ['/..%2fsecret.txt', 403],
  ['/%2e%2e%5csecret.txt', 403],
  ['/%E0%A4%A', 403],
];

for (const [p, status] of REFUSED) {
  test(`GET ${p} is refused with ${status}`, async () => {
    const res = await get(p);
    assert.equal(res.status, status);
    assert.ok(!res.body.includes('outside'));
  });
}

test('only GET and HEAD are answered', async () => {
  assert.equal((await get('/index.html', 'HEAD')).status, 200);
  assert.equal((await get('/index.html', 'HEAD')).body, '');
  assert.equal((await get('/index.html', 'POST')).status, 405);
});
