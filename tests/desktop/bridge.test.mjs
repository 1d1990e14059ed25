// The bridge inside the real norva: settings fill and mirror through the
// store file, outside requests through the host, file drops, the database,
// the credential store and the permission set.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { dataDir, freshProfile, simulateDrop, startNorva } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function settingsFile(home) {
  return path.join(dataDir(home), 'norva-settings.json');
}

async function settingsOnDisk(home, want) {
  for (let i = 0; i < 50; i++) {
    try {
      const v = JSON.parse(readFileSync(settingsFile(home), 'utf8'));
      if (!want || want(v)) return v;
    } catch { /* not written yet */ }
    await sleep(100);
  }
  return JSON.parse(readFileSync(settingsFile(home), 'utf8'));
}

// Feeds paths through the window's drop handling (norva --automation only).
describe('settings fill and mirror', () => {
  let s;
  let home;
  before(async () => {
    home = freshProfile();
    mkdirSync(dataDir(home), { recursive: true });
    writeFileSync(settingsFile(home), JSON.stringify({
      norva_theme: 'dark', norva_seen: '1', norva_font_size: 17, other_key: 'x', '': 'empty',
    }));
    s = await startNorva({ home });
    await s.waitFor(() => window.NorvaNative && window.NorvaNative.preloadSettings.then(() => true));
  });
  after(async () => { await s?.close(); });

  test('keys missing from local storage are filled from the store file', async () => {
    const got = await s.run(() => ({
      theme: localStorage.getItem('norva_theme'),
      seen: localStorage.getItem('norva_seen'),
      size: localStorage.getItem('norva_font_size'),
      other: localStorage.getItem('other_key'),
    }));
    assert.deepEqual(got, { theme: 'dark', seen: '1', size: '17', other: null });
  });

  test('norva_ writes and removals are mirrored; others are not', async () => {
    await s.run(() => {
      localStorage.setItem('norva_line_height', '1.7');
      // Not the first-run mark: the tip writes that one back 1.5 s after
      // start, and this may come before it.
      localStorage.removeItem('norva_font_size');
      localStorage.setItem('plain_key', 'no');
      sessionStorage.setItem('norva_session_only', 'no');
    });
    const file = await settingsOnDisk(home, (v) => v.norva_line_height === '1.7' && !('norva_font_size' in v));
    assert.equal(file.norva_line_height, '1.7');
    assert.equal('norva_font_size' in file, false);
    assert.equal('plain_key' in file, false);
    assert.equal('norva_session_only' in file, false);
    assert.equal(file.norva_theme, 'dark', 'the fill wrote nothing back');
  });
});

describe('outside requests', () => {
  let s;
  const servers = [];
  const seen = [];
  const serve = (host) => new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      seen.push({ host, path: req.url, origin: req.headers.origin || null });
      res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*', 'x-fake': host });
      res.end(`hello from ${host}`);
    });
    srv.listen(0, host, () => { servers.push(srv); resolve(srv.address().port); });
  });
  let localPort;
  let outsidePort;
  before(async () => {
    localPort = await serve('127.0.0.1');
    outsidePort = await serve('127.0.0.2');
    s = await startNorva();
  });
  after(async () => {
    await s?.close();
    for (const srv of servers) srv.close();
  });

  test('127.0.0.1 is fetched by the page itself, an outside server through the host', async () => {
    const out = await s.run(async (lp, op) => {
      const a = await fetch(`http://127.0.0.1:${lp}/local`);
      const b = await fetch(`http://127.0.0.2:${op}/outside?x=1`);
      return [a.status, await a.text(), b.status, await b.text(), b.headers.get('x-fake'), b.url];
    }, localPort, outsidePort);
    assert.deepEqual(out, [200, 'hello from 127.0.0.1', 200, 'hello from 127.0.0.2', '127.0.0.2',
      `http://127.0.0.2:${outsidePort}/outside?x=1`]);
    const local = seen.find((r) => r.path === '/local');
    const outside = seen.find((r) => r.path === '/outside?x=1');
    assert.ok(local.origin, 'the page\'s own fetch carries the page origin');
    assert.equal(outside.origin, null, 'the host\'s client carries no browser origin');
  });

  test('an unreachable server rejects like the page\'s own fetch', async () => {
    const out = await s.run(() => fetch('http://127.0.0.2:9/').then(() => 'resolved', (e) => [e.name, e.message]));
    assert.deepEqual(out, ['TypeError', 'Failed to fetch']);
  });
});

describe('host services from the page', () => {
  let s;
  before(async () => { s = await startNorva(); });
  after(async () => { await s?.close(); });

  test('the database opens with its five tables and the 22-column library table', async () => {
    const out = await s.run(async () => {
      const db = await NorvaNative.Database.load('sqlite:norva.db');
      const tables = await db.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '\\_%' ESCAPE '\\' ORDER BY name", []);
      const cols = await db.select('PRAGMA table_info(library)', []);
      const attach = await db.execute("ATTACH DATABASE '/tmp/norva-attach.db' AS other", []).then(() => 'ran', (e) => typeof e);
      return { tables: tables.map((r) => r.name), cols: cols.map((c) => c.name), attach };
    });
    assert.deepEqual(out.tables, ['bookmarks', 'full_text', 'highlights', 'library', 'sessions']);
    assert.deepEqual(out.cols, ['id', 'name', 'title', 'author', 'file_type', 'size', 'added_at', 'last_opened',
      'last_page', 'total_pages', 'word_count', 'cover', 'folder', 'subjects', 'content_hash', 'needs_reopen',
      'native_fs', 'from_nrv', 'nrv_source', 'gut_id', 'read_status', 'custom_cover']);
    assert.equal(out.attach, 'string', 'ATTACH is refused with a text');
  });

  test('the credential store keeps, replaces and deletes a secret', async () => {
    const out = await s.run(async () => {
      const c = NorvaNative.credentials;
      await c.store('norva-test-token', 'first');
      await c.store('norva-test-token', 'second');
      const read = await c.read('norva-test-token');
      await c.delete('norva-test-token');
      return [read, await c.read('norva-test-token')];
    });
    assert.deepEqual(out, ['second', null]);
  });

  test('only paths the host handed out can be read; only web links can be opened', async () => {
    const home = s.home;
    const dropped = ['one.txt', 'two.pdf', 'three.epub'].map((n) => path.join(home, n));
    dropped.forEach((p, i) => writeFileSync(p, `file ${i}`));
    const before = await s.run(async (p) => {
      const why = (pr) => pr.then(() => 'allowed', (e) => (typeof e === 'string' ? 'refused' : `odd: ${e}`));
      return {
        passwd: await why(NorvaNative.readFile('/etc/passwd')),
        notYet: await why(NorvaNative.readFile(p)),
        fileUrl: await why(NorvaNative.openUrl('file:///etc/passwd')),
      };
    }, dropped[0]);
    assert.deepEqual(before, { passwd: 'refused', notYet: 'refused', fileUrl: 'refused' });

    await s.run(() => {
      window.__loaded = [];
      window.loadFile = (f) => { window.__loaded.push({ name: f.name, path: f._nativePath, size: f.size }); };
    });
    simulateDrop(dropped);
    const loaded = await s.waitFor(() => window.__loaded.length && window.__loaded);
    await sleep(300);
    assert.deepEqual(await s.run(() => window.__loaded), [{ name: 'one.txt', path: dropped[0], size: 6 }]);
    assert.equal(loaded.length, 1, 'a drop of three files opens only the first');
    const text = await s.run(async (p) => new TextDecoder().decode(await NorvaNative.readFile(p)), dropped[1]);
    assert.equal(text, 'file 1', 'a dropped file may be read');
  });
});
