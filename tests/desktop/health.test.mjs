// The library diagnostic inside the real norva: a book whose book-store file
// is there is stored ("?" as its size), one whose file was deleted by hand is
// found by asking the store, and the repair makes it location-only.
import assert from 'node:assert/strict';
import { readFileSync, unlinkSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { dataDir, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const BOOKS = [['Headings Book.docx', 'headings-lo.docx'], ['Novel.txt', 'novel.txt']].map(([name, fixture]) => {
  const bytes = readFileSync(path.join(FIXTURES, fixture));
  return { name, bytes, id: `${name.replace(/[^A-Za-z0-9]/g, '_').toLowerCase()}_${bytes.length}` };
});

test('the diagnostic asks the book store about every stored book and repairs one whose file is gone', async () => {
  const s = await startNorva();
  try {
    for (const b of BOOKS) {
      await s.run((n, bytes) => { loadFile(new File([new Uint8Array(bytes)], n)); }, b.name, [...b.bytes]);
      await s.waitFor((n) => state.fileName === n && state.currentAB !== null &&
        !document.getElementById('loading').classList.contains('active'), { timeout: 20000 }, b.name);
      await s.run(() => saveToLibrary(state.currentFile, state.currentAB, 'local'));
    }
    const run = () => s.run(async () => {
      window.__notices = [];
      window.__logs = [];
      if (!window.__watching) {
        window.__watching = true;
        const show = window.notify;
        window.notify = (m) => { window.__notices.push(m); show(m); };
        const log = console.log;
        console.log = (...a) => { window.__logs.push(a.join(' ')); log(...a); };
      }
      await diagLibrary();
      await new Promise((r) => setTimeout(r, 700));
      return { notices: window.__notices.slice(), logs: window.__logs.slice(), asked: document.querySelector('.confirm-overlay .confirm-msg')?.textContent || null };
    });

    const clean = await run();
    assert.deepEqual(clean.notices, ['Library: 2 books — 2 stored in the book store, 0 location-only']);
    assert.equal(clean.logs.filter((l) => /^✅ STORED {2}.+ \(\?MB\)$/.test(l)).length, 2, clean.logs.join('\n'));
    assert.equal(clean.asked, null);

    unlinkSync(path.join(dataDir(s.home), 'books', BOOKS[0].id));
    const broken = await run();
    assert.deepEqual(broken.notices, ['Library: 2 books — 1 stored in the book store, 0 location-only, 1 corrupt']);
    assert.equal(broken.asked, '1 book(s) are marked as "stored" but have no data. Reset them to location-mode?');
    await s.run(() => document.querySelector('.confirm-overlay .modal-btn-primary').click());
    await s.waitFor(() => window.__notices.includes('Fixed — books reset to location mode'));
    const rows = await s.run(async () => {
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      return db.select('SELECT id, native_fs, needs_reopen FROM library ORDER BY id', []);
    });
    assert.deepEqual(rows, BOOKS.map((b) => ({ id: b.id, native_fs: b === BOOKS[0] ? 0 : 1, needs_reopen: b === BOOKS[0] ? 1 : 0 }))
      .sort((a, b) => a.id.localeCompare(b.id)));
  } finally {
    await s.close();
  }
});
