// The real norva: window, embedded page, command channel, events and
// persistence, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startSlowServer } from '../fakes/slow-server.mjs';
import { configDir, dataDir, freshProfile, secondLaunch, startNorva } from './harness.mjs';

// Functions handed to s.run() execute in the page, where `invoke` is the
// shell's command call (see harness.mjs).
/* global invoke */

describe('window and page', () => {
  let s;
  before(async () => { s = await startNorva(); });
  after(async () => { await s?.close(); });

  test('one 800x600 window titled "Norva" shows the embedded page', async () => {
    const rect = await s.windowRect();
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
    assert.equal(await s.url(), 'norva://app/index.html');
    assert.equal(await s.title(), 'Norva Reader');
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    assert.match(tree, /"Norva": \(/);
    const frame = await s.run(() => ['app', 'header', 'toolbar', 'statusbar', 'tab-strip', 'main', 'sidebar',
      'canvas-area', 'panel', 'drop-zone', 'loading', 'notif'].filter((id) => !document.getElementById(id)));
    assert.deepEqual(frame, []);
  });

  test('themes switch by the root data-theme attribute', async () => {
    const seen = await s.run(() => {
      const out = {};
      for (const theme of ['', 'sepia', 'dark']) {
        document.documentElement.setAttribute('data-theme', theme);
        const css = getComputedStyle(document.documentElement);
        out[theme || 'light'] = ['--ink', '--ink2', '--paper', '--gold'].map((p) => css.getPropertyValue(p).trim());
      }
      document.documentElement.removeAttribute('data-theme');
      return out;
    });
    assert.deepEqual(seen.light, ['#1a1814', '#3d3a34', '#faf8f4', '#b8860b']);
    assert.deepEqual(seen.sepia, ['#2a2018', '#3d3a34', '#f5edd8', '#b8860b']);
    assert.deepEqual(seen.dark, ['#f0ede6', '#ccc8be', '#18160f', '#d4a030']);
  });

  test('assets are served with exact types; unknown paths answer 404', async () => {
    const got = await s.run(async () => {
      const out = {};
      for (const p of ['/index.html', '/app.js', '/cloudsync.js', '/norva.css', '/bundle.js', '/nope.js']) {
        const r = await fetch(p);
        out[p] = [r.status, (r.headers.get('content-type') || '').split(';')[0]];
      }
      out.fonts = (await Promise.all([document.fonts.load('16px Lora'), document.fonts.load('16px "IBM Plex Sans"')]))
        .map((f) => f.length);
      out.secure = window.isSecureContext && !!(window.crypto && window.crypto.subtle);
      return out;
    });
    assert.deepEqual(got['/index.html'], [200, 'text/html']);
    assert.deepEqual(got['/app.js'], [200, 'text/javascript']);
    assert.deepEqual(got['/cloudsync.js'], [200, 'text/javascript']);
    assert.deepEqual(got['/norva.css'], [200, 'text/css']);
    assert.deepEqual(got['/bundle.js'], [200, 'text/javascript']);
    assert.equal(got['/nope.js'][0], 404);
    assert.ok(got.fonts.every((n) => n > 0), 'the bundled fonts load from the app itself');
    assert.equal(got.secure, true);
  });

  test('the main frame never leaves the app origin', async () => {
    await s.run(() => { location.href = 'file:///etc/passwd'; });
    await new Promise((r) => setTimeout(r, 500));
    await s.run(() => { location.href = 'https://127.0.0.2:9/'; });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.url(), 'norva://app/index.html');
  });
});

describe('command channel', () => {
  let s;
  before(async () => { s = await startNorva(); });
  after(async () => { await s?.close(); });

  test('book_save then book_load round-trips bytes, typed or as numbers', async () => {
    const bytes = Array.from({ length: 70000 }, (_, i) => (i * 7 + 3) & 255);
    const out = await s.run(async (b) => {
      await invoke('book_save', { id: 'typed_1', bytes: new Uint8Array(b) });
      await invoke('book_save', { id: 'numbers_1', bytes: b.slice(0, 300) });
      const typed = await invoke('book_load', { id: 'typed_1' });
      const numbers = await invoke('book_load', { id: 'numbers_1' });
      return {
        kind: Object.prototype.toString.call(typed),
        typed: Array.from(typed),
        numbers: Array.from(numbers),
        exists: await invoke('book_exists', { id: 'typed_1' }),
        missing: await invoke('book_exists', { id: 'never_saved' }),
      };
    }, bytes);
    assert.equal(out.kind, '[object Uint8Array]');
    assert.deepEqual(out.typed, bytes);
    assert.deepEqual(out.numbers, bytes.slice(0, 300));
    assert.equal(out.exists, true);
    assert.equal(out.missing, false);
    assert.deepEqual([...readFileSync(path.join(dataDir(s.home), 'books', 'typed_1'))], bytes);
  });

  test('bad calls reject with a plain text before anything runs', async () => {
    const out = await s.run(async () => {
      const reason = (p) => p.then((v) => ({ resolved: v }), (e) => ({ type: typeof e, text: e }));
      return {
        emptyArgs: await reason(invoke('book_exists', {})),
        wrongType: await reason(invoke('book_exists', { id: 7 })),
        byteOutOfRange: await reason(invoke('book_save', { id: 'x', bytes: [1, 256] })),
        byteNotInteger: await reason(invoke('book_save', { id: 'x', bytes: [1, 2.5] })),
        misspelt: await reason(invoke('book_exist', { id: 'x' })),
        wrongCase: await reason(invoke('Book_Save', { id: 'x', bytes: [] })),
        long: await reason(invoke('abcdefghijklmnopqrstuvwxyzabcd', {})),
        loadMissing: await reason(invoke('book_load', { id: 'never_saved' })),
        badId: await reason(invoke('book_save', { id: '../escape', bytes: [1] })),
        saved: await invoke('book_exists', { id: 'x' }),
      };
    });
    for (const [name, r] of Object.entries(out)) {
      if (name === 'saved') continue;
      assert.equal(r.type, 'string', `${name} rejects with a string`);
      assert.ok(r.text.length > 0, `${name} says why`);
    }
    assert.match(out.misspelt.text, /not found/);
    assert.match(out.wrongCase.text, /not found/);
    assert.match(out.long.text, /not found/);
    assert.equal(out.saved, false, 'no refused save wrote anything');
    assert.equal(existsSync(path.join(dataDir(s.home), 'escape')), false);
  });

  test('take_pending_open_file answers at once while book saves are running', async () => {
    const order = await s.run(async () => {
      // A load only hands the stored file over, which is too quick to keep the
      // host busy; a save writes and syncs every byte on the workers, so six
      // large ones are still running when the pending open is asked.
      const big = new Uint8Array(64 * 1024 * 1024);
      const seen = [];
      const saves = [1, 2, 3, 4, 5, 6].map((n) => invoke('book_save', { id: `big_${n}`, bytes: big }).then(() => seen.push('save')));
      await invoke('take_pending_open_file', {}).then((v) => seen.push(`pending:${v}`));
      await Promise.all(saves);
      return seen;
    });
    assert.ok(order.includes('pending:null'), order.join());
    assert.ok(order.indexOf('pending:null') < order.length - 1, `answered while saves were running: ${order.join()}`);
  });

  test('frames of the page cannot reach the host', async () => {
    const out = await s.run(() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>book</p>';
      f.onload = () => {
        const w = f.contentWindow;
        const shellInFrame = typeof w.__NORVA_SHELL__;
        const handlerInFrame = typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.norva);
        // A frame posting a forged call to the page is not its page.
        w.eval(`top.postMessage({ __norvaShell: 'call', id: 999999, cmd: 'book_save', args: { id: 'forged', bytes: [1] } }, '*')`);
        setTimeout(async () => {
          resolve({ shellInFrame, handlerInFrame, forged: await invoke('book_exists', { id: 'forged' }) });
          f.remove();
        }, 800);
      };
      document.body.appendChild(f);
    }));
    assert.deepEqual(out, { shellInFrame: 'undefined', handlerInFrame: 'undefined', forged: false });
  });

  test('oauth_loopback_start answers a port whose redirect reaches the page as "oauth-code"', async () => {
    const port = await s.run(async () => {
      window.__oauth = [];
      await window.__NORVA_SHELL__.listen('oauth-code', (e) => window.__oauth.push(e.payload));
      return invoke('oauth_loopback_start', {});
    });
    assert.ok(Number.isInteger(port) && port > 0 && port < 65536);
    const reply = await new Promise((resolve, reject) => {
      const c = net.connect(port, '127.0.0.1', () => c.write('GET /cb?code=a%2Fb&state=xyz HTTP/1.1\r\nHost: x\r\n\r\n'));
      let data = '';
      c.on('data', (d) => { data += d; });
      c.on('end', () => resolve(data));
      c.on('error', reject);
    });
    assert.match(reply, /^HTTP\/1\.1 200 OK\r\n/);
    assert.match(reply, /Norva is now linked/);
    const events = await s.waitFor(() => window.__oauth.length && window.__oauth);
    assert.deepEqual(events, [{ code: 'a/b', error: '', state: 'xyz' }]);
  });
});

describe('documents handed over by the system', () => {
  test('the first openable launch argument opens; a second launch reaches the page as "open-file"', async () => {
    const home = freshProfile();
    const docs = path.join(home, 'docs dir');
    mkdirSync(docs);
    writeFileSync(path.join(docs, 'a.txt'), 'First book\n\nOpened from the command line.');
    for (const f of ['b.pdf', 'Other.EPUB', 'pic.png']) writeFileSync(path.join(docs, f), 'x');
    const s = await startNorva({ home, args: [path.join(docs, 'notes'), path.join(docs, 'a.txt'), path.join(docs, 'b.pdf')] });
    try {
      await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('Opened from the command line'));
      assert.equal(await s.run(() => invoke('take_pending_open_file', {})), null, 'handed over exactly once');
      await s.run(async () => {
        window.__events = [];
        await window.__NORVA_SHELL__.listen('open-file', (e) => window.__events.push(e.payload));
      });
      assert.equal(await secondLaunch(home, ['pic.png'], { cwd: docs }), 0);
      assert.equal(await secondLaunch(home, ['Other.EPUB'], { cwd: docs }), 0);
      assert.equal(await secondLaunch(home, [`file://${encodeURI(path.join(docs, 'b.pdf'))}`]), 0);
      const events = await s.waitFor(() => window.__events.length >= 2 && window.__events);
      assert.deepEqual(events, [path.join(docs, 'Other.EPUB'), path.join(docs, 'b.pdf')]);
    } finally {
      await s.close();
    }
  });

  test('a document handed over while the page reloads is kept for it', async () => {
    const home = freshProfile();
    writeFileSync(path.join(home, 'late.txt'), 'Late book\n\nArrived while the page reloaded.');
    const s = await startNorva({ home });
    try {
      // The page is held between two loads (a blank document, which has no
      // listener), so the second launch surely arrives while no page is
      // listening; only then does the app's page load again and ask.
      await s.cmd('POST', '/url', { url: 'about:blank' });
      assert.equal(await secondLaunch(home, [path.join(home, 'late.txt')]), 0);
      await s.cmd('POST', '/url', { url: 'norva://app/index.html' });
      await s.waitFor(() => document.getElementById('txt-viewer').textContent.includes('Arrived while the page reloaded'),
        { timeout: 30000 });
    } finally {
      await s.close();
    }
  });
});

describe('persistence', () => {
  // WebKit gives automated views ephemeral website data by design, so local
  // storage across restarts cannot be observed through the driver; what the
  // host itself writes can.
  test('the book store survives a restart', async () => {
    const home = freshProfile();
    let s = await startNorva({ home });
    await s.run(() => invoke('book_save', { id: 'kept_1', bytes: new Uint8Array([9, 8, 7]) }));
    await s.close();
    s = await startNorva({ home });
    try {
      assert.deepEqual(await s.run(async () => Array.from(await invoke('book_load', { id: 'kept_1' }))), [9, 8, 7]);
    } finally {
      await s.close();
    }
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };

// How long the process took to end, or null when it still ran after `ms`.
async function endsWithin(pid, ms) {
  const start = Date.now();
  while (Date.now() - start < ms) {
    if (!alive(pid)) return Date.now() - start;
    await sleep(50);
  }
  return null;
}

describe('a slow outside server', () => {
  test('covers trickling in hold neither the book store nor a search; SIGTERM still ends the app at once', async () => {
    const slow = await startSlowServer({ intervalMs: 2000 });
    const s = await startNorva();
    try {
      const [norva] = s.driver.children();
      // The book store's calls (and a search, when given its address), each
      // given up after a while, so that a call stuck behind the network
      // shows as such.
      const answers = (search) => s.run(async (address) => {
        const within = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('no answer'), 5000))]);
        const out = { settled: window.__slowSettled };
        if (address) out.search = await within(fetch(address).then((r) => r.json()).then((j) => j.count, String));
        await within(invoke('book_save', { id: 'while_slow', bytes: new Uint8Array([1, 2, 3]) }));
        out.exists = await within(invoke('book_exists', { id: 'while_slow' }));
        out.loaded = await within(invoke('book_load', { id: 'while_slow' }).then((b) => Array.from(b)));
        return out;
      }, search ?? null);

      // A page of covers, more than there are threads of any kind.
      await s.run((base) => {
        window.__slowSettled = 0;
        for (let i = 0; i < 16; i++) {
          fetch(`${base}/cache/epub/${i}/pg${i}.cover.medium.jpg`).catch(() => {}).finally(() => { window.__slowSettled++; });
        }
      }, slow.base);
      for (let i = 0; i < 100 && slow.open() < 4; i++) await sleep(100);
      assert.deepEqual(await answers(`${slow.base}/fast/books/?search=whale`),
        { settled: 0, search: 0, exists: true, loaded: [1, 2, 3] });

      // Slow requests of every other kind too: the book store still answers.
      await s.run((base) => {
        for (let i = 0; i < 10; i++) fetch(`${base}/books/?page=${i}`).catch(() => {}).finally(() => { window.__slowSettled++; });
      }, slow.base);
      for (let i = 0; i < 100 && slow.open() < 8; i++) await sleep(100);
      assert.deepEqual(await answers(), { settled: 0, exists: true, loaded: [1, 2, 3] });

      process.kill(norva, 'SIGTERM');
      const took = await endsWithin(norva, 10000);
      assert.ok(took !== null && took < 5000, `ended ${took === null ? 'not at all' : `after ${took} ms`}`);
    } finally {
      await s.close();
      await slow.close();
    }
  });
});

describe('the page\'s database and settings, and the last second', () => {
  const home = freshProfile();
  const settingsFile = path.join(dataDir(home), 'norva-settings.json');

  test('a page script cannot change the schema; its ordinary reads and writes work', async () => {
    const s = await startNorva({ home });
    try {
      const out = await s.run(async () => {
        await libPut({ id: 'b1', name: 'kept.pdf', title: 'Kept', lastOpened: 3 });
        const db = await window.NorvaNative.Database.load('sqlite:norva.db');
        const refused = {};
        for (const sql of [
          'DROP TABLE library',
          'ALTER TABLE library ADD COLUMN planted TEXT',
          'ALTER TABLE library RENAME TO gone',
          'CREATE TRIGGER wipe AFTER INSERT ON library BEGIN DELETE FROM library; END',
          'CREATE TABLE extra (x)',
          'CREATE VIEW shelf AS SELECT id FROM library',
          'CREATE INDEX by_title ON library (title)',
        ]) {
          refused[sql] = await db.execute(sql, []).then(() => 'ran', (e) => String(e));
        }
        await libPut({ id: 'b2', name: 'second.txt', title: 'Second', lastOpened: 2 });
        await libDelete('b2');
        await libPut({ id: 'b3', name: 'third.txt', title: 'Third', lastOpened: 1 });
        return { refused, books: (await libGetAll()).map((b) => [b.id, b.title]) };
      });
      for (const [sql, reason] of Object.entries(out.refused)) assert.match(reason, /not authorized/, sql);
      assert.deepEqual(out.books, [['b1', 'Kept'], ['b3', 'Third']]);
    } finally {
      await s.close();
    }
  });

  test('two settings written just before the window closes both reach the file; the app then ends', async () => {
    const s = await startNorva({ home });
    try {
      const [norva] = s.driver.children();
      // Written and closed in one go: the window is asked to close before
      // the first write can have reached the host.
      await s.run(() => {
        localStorage.setItem('norva_theme', 'dark');
        localStorage.setItem('norva_font_size', '19');
        setTimeout(() => window.close(), 0);
      });
      const took = await endsWithin(norva, 10000);
      assert.ok(took !== null, 'the app ends once its window has closed');
      const saved = JSON.parse(readFileSync(settingsFile, 'utf8'));
      assert.deepEqual([saved.norva_theme, saved.norva_font_size], ['dark', '19']);
    } finally {
      await s.close();
    }
  });

  test('a damaged library table is made again at the next start, and a leftover settings write is removed', async () => {
    // What a crash or an older, unguarded page could have left behind.
    const db = path.join(configDir(home), 'norva.db');
    execFileSync('python3', ['-c', `import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.executescript("ALTER TABLE library DROP COLUMN custom_cover; "
                "CREATE TRIGGER wipe AFTER INSERT ON library BEGIN DELETE FROM library; END;")
c.close()`, db]);
    const leftover = '.norva-settings.json.tmp-abcdefghij12';
    writeFileSync(path.join(dataDir(home), leftover), '{"norva_theme": "da');
    const s = await startNorva({ home });
    try {
      const books = await s.run(async () => {
        await libPut({ id: 'b4', name: 'after.txt', customCover: 'data:image/png;base64,AA==', lastOpened: 2 });
        return (await libGetAll()).map((b) => [b.id, b.customCover]);
      });
      assert.deepEqual(books, [['b1', null], ['b4', 'data:image/png;base64,AA=='], ['b3', null]]);
      assert.ok(!readdirSync(dataDir(home)).includes(leftover), 'the leftover is gone');
      assert.equal(JSON.parse(readFileSync(settingsFile, 'utf8')).norva_theme, 'dark');
    } finally {
      await s.close();
    }
  });
});
