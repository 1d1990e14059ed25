#!/usr/bin/env node
// Serves a built page folder over HTTP, for the page tests and for looking at
// the page in a plain browser: node scripts/serve-static.mjs <dir> <port> [host]

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export const MIME_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function send(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end(text);
}

// Maps a request path to a file under root, or null when it would leave root.
function resolveRequest(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  if (decoded.split('/').includes('..')) return null;
  const file = path.resolve(root, '.' + decoded);
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  return file;
}

function handle(root, req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.setHeader('Allow', 'GET, HEAD');
    return send(res, 405, 'Method Not Allowed');
  }
  const urlPath = (req.url || '/').split(/[?#]/)[0];
  let file = resolveRequest(root, urlPath);
  if (!file) return send(res, 403, 'Forbidden');
  fs.stat(file, (err, st) => {
    if (!err && st.isDirectory()) {
      file = path.join(file, 'index.html');
      return fs.stat(file, (err2, st2) => respond(err2, st2));
    }
    respond(err, st);
  });

  function respond(err, st) {
    if (err || !st.isFile()) return send(res, 404, 'Not Found');
    const type = MIME_TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': st.size, 'Cache-Control': 'no-store' });
    if (req.method === 'HEAD') return res.end();
    fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
  }
}

// Resolves to the listening server; port 0 picks a free port (see
// server.address().port).
export function startStaticServer(dir, port = 0, host = '127.0.0.1') {
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => handle(root, req, res));
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server);
    });
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const [dir, port, host = '127.0.0.1'] = process.argv.slice(2);
  if (!dir || port === undefined || !/^\d+$/.test(port)) {
    console.error('usage: node scripts/serve-static.mjs <dir> <port> [host]');
    process.exit(2);
  }
  if (!fs.existsSync(dir) || !fs.statSync(dir).isDirectory()) {
    console.error(`serve-static: ${dir} is not a folder`);
    process.exit(1);
  }
  startStaticServer(dir, Number(port), host).then(
    (server) => {
      const a = server.address();
      console.log(`serving ${path.resolve(dir)} at http://${a.family === 'IPv6' ? `[${a.address}]` : a.address}:${a.port}/`);
    },
    (err) => {
      console.error(`serve-static: ${err.message}`);
      process.exit(1);
    },
  );
}
