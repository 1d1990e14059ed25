// The ".norva" backup inside the real norva: a library with a book in the
// book store exported through the download folder, imported again into the
// same profile (nothing new, the stored book stays stored with what the file
// does not carry) and into a fresh profile (location-only rows whose
// highlights come back when the book is opened again, under another name).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';

import { freshProfile, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const BOOK = readFileSync(path.join(FIXTURES, 'headings-lo.docx'));
const BOOK_NAME = 'Headings Book.docx';
const BOOK_ID = `headings_book_docx_${BOOK.length}`;
const COVER = 'data:image/png;base64,iVBORw0KGgo=';

const jq = (filter, file) => execFileSync('jq', ['-c', filter, file], { encoding: 'utf8' }).trim();

async function openBook(s, name, bytes) {
  await s.run((n, b) => { loadFile(new File([new Uint8Array(b)], n)); }, name, [...bytes]);
  await s.waitFor(() => state.currentAB !== null && state._contentHash !== null &&
    !document.getElementById('loading').classList.contains('active'), { timeout: 20000 });
}

const rows = (s) => s.run(async () => {
  const db = await window.NorvaNative.Database.load('sqlite:norva.db');
  return db.select('SELECT id, native_fs, needs_reopen, custom_cover, author, gut_id, read_status, last_page FROM library ORDER BY id', []);
});

// Imports a file's text through the dialog's change handler, as a chosen
// file; answers the status line.
const importText = (s, text) => s.run(async (t) => {
  const input = document.getElementById('norva-import-input');
  await norvaImportFile({ target: { files: [new File([t], 'backup.norva')], get value() { return input.value; }, set value(v) { input.value = v; } } });
  return document.getElementById('backup-status').textContent;
}, text);

describe('a backup across profiles', () => {
  const home = freshProfile();
  let s;
  let file;
  let text;
  let hash;
  after(async () => { await s?.close(); });

  test('a library with a stored book exports through the download folder', async () => {
    s = await startNorva({ home });
    await openBook(s, BOOK_NAME, BOOK);
    hash = await s.run(async (cover) => {
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      const rec = await libGet(state._libId);
      await libPut({ ...rec, author: 'Ada Writer', customCover: cover, gutId: 1342, readStatus: 'reading', lastPage: 3, lastOpened: Date.now() });
      const key = getCurrentBookKey();
      state.highlights.push(
        { id: 1700000001000, bookKey: key, text: 'Heading', color: 'teal', page: 1, epubHref: null, note: '', tags: ['alpha'], ts: '2023-11-14T22:13:21.000Z' },
        { id: 1700000002000, bookKey: key, text: 'second', color: 'yellow', page: 1, epubHref: null, note: 'n', tags: ['beta'], ts: '2023-11-14T22:13:22.000Z' },
        { id: 1700000003000, bookKey: 'another_book', text: 'elsewhere', color: 'rose', page: 1, epubHref: null, note: '', tags: [], ts: '2023-11-14T22:13:23.000Z' },
      );
      persist();
      localStorage.setItem('norva_all_tags', JSON.stringify(['alpha', 'beta']));
      window.__notices = [];
      const show = window.notify;
      window.notify = (m) => { window.__notices.push(m); show(m); };
      openNorvaBackup();
      await norvaExport();
      return key;
    }, COVER);
    const status = await s.run(() => document.getElementById('backup-status').textContent);
    assert.equal(status, '✓ Exported: 1 book, 3 highlights, 0 bookmarks');
    const notice = await s.waitFor(() => window.__notices.find((n) => n.startsWith('Saved to')), { timeout: 30000 });
    const downloads = path.join(home, 'Downloads');
    const name = readdirSync(downloads).find((n) => n.startsWith('norva-backup-'));
    assert.match(name, /^norva-backup-\d{4}-\d\d-\d\d\.norva$/);
    assert.equal(notice, `Saved to ~/Downloads/${name}`);
    file = path.join(downloads, name);
    text = readFileSync(file, 'utf8');
    assert.equal(jq('[.version, (.books | length), .books[0].id, .books[0].contentHash, .books[0].needsReopen]', file),
      JSON.stringify([3, 1, BOOK_ID, hash, false]));
    assert.equal(jq('[.books[0] | keys[] | select(. == "author" or . == "_nativeFs" or . == "customCover" or . == "gutId" or . == "data")]', file), '[]');
  });

  test('imported into the same profile: nothing new, and the stored book keeps its file and what the file lacks', async () => {
    const status = await importText(s, text);
    assert.match(status, /^✓ Restored \(exported [^)]+\): 0 new book records, 0 highlights, 0 bookmarks, 2 tags$/);
    assert.deepEqual(await rows(s), [{
      id: BOOK_ID, native_fs: 1, needs_reopen: 0, custom_cover: COVER, author: 'Ada Writer', gut_id: 1342, read_status: 'reading', last_page: 3,
    }]);
    const marks = await s.run(() => JSON.parse(localStorage.getItem('norva_highlights')).length);
    assert.equal(marks, 3);
  });

  test('imported into a fresh profile: location-only rows, and the highlights show once the book is opened again', async () => {
    await s.close();
    s = await startNorva();
    const status = await importText(s, text);
    assert.match(status, /: 1 new book records, 3 highlights, 0 bookmarks, 2 tags$/);
    assert.deepEqual(await rows(s), [{
      id: BOOK_ID, native_fs: 0, needs_reopen: 1, custom_cover: null, author: null, gut_id: null, read_status: 'reading', last_page: 3,
    }]);
    // The same bytes under another name: found by content.
    await openBook(s, 'Renamed copy.docx', BOOK);
    // The reader looks at the Notes tab, once the open has listed its marks
    // (at its end, after the first page shows and the overlay goes).
    await s.run(() => switchPTab('notes'));
    await s.waitFor(() => document.querySelector('#notes-list .hl-text') !== null, { timeout: 10000 }).catch(() => {});
    const shown = await s.run(() => ({
      key: getCurrentBookKey(),
      notes: [...document.querySelectorAll('#notes-list .hl-text')].map((el) => el.textContent).join(' | '),
      mine: state.highlights.filter((x) => x.bookKey === getCurrentBookKey()).map((x) => x.text),
    }));
    assert.equal(shown.key, hash);
    assert.deepEqual(shown.mine.sort(), ['Heading', 'second']);
    assert.match(shown.notes, /Heading/);
    assert.match(shown.notes, /second/);
    assert.doesNotMatch(shown.notes, /elsewhere/);
  });
});

// Crafted files in the real app, in one session: a wrong kind of value
// applies nothing; books over the limit of one import land in one batch;
// and a library of 50,000 books opens with its first cards only.
describe('crafted backups and a large library', () => {
  let s;
  after(async () => { await s?.close(); });

  const everything = (s2) => s2.run(async () => {
    const db = await window.NorvaNative.Database.load('sqlite:norva.db');
    return { rows: await db.select('SELECT * FROM library ORDER BY id', []), highlights: localStorage.getItem('norva_highlights'),
      bookmarks: localStorage.getItem('norva_bookmarks'), tags: localStorage.getItem('norva_all_tags') };
  });

  test('bookmarks of the wrong kind: "Not a valid .norva file", library and highlights as they were', async () => {
    s = await startNorva();
    await s.run(async () => {
      await libPut({ id: 'kept_txt_5', name: 'Kept.txt', title: 'Kept', fileType: 'txt', size: 5, lastOpened: 1600000000000, lastPage: 2 });
      state.highlights.push({ id: 1700000001000, bookKey: 'kept_txt_5', text: 'kept passage', color: 'teal', page: 1, epubHref: null, note: '', tags: [], ts: '' });
      persist();
    });
    const before = await everything(s);
    const doc = {
      _norva: true, version: 3, exportedAt: '2024-01-01T00:00:00.000Z',
      books: [{ id: 'crafted_pdf_10', name: 'Crafted.pdf', title: 'Crafted', fileType: 'pdf', size: 10, lastOpened: 1 },
        { id: 'kept_txt_5', name: 'Kept.txt', lastPage: 9, lastOpened: 1900000000000 }],
      highlights: [{ id: 1700000009000, bookKey: 'kept_txt_5', text: 'crafted passage' }],
      bookmarks: { 0: { id: 1700000008000, bookKey: 'kept_txt_5', page: 3 } },
      allTags: ['crafted'],
    };
    assert.equal(await importText(s, JSON.stringify(doc)), 'Not a valid .norva file');
    assert.deepEqual(await everything(s), before);
  });

  test('10,050 new books: 10,000 added in one batch, the limit named', async () => {
    const books = Array.from({ length: 10050 }, (_, i) => ({ id: `bulk_${i}`, name: `Bulk ${i}.txt`, title: `Bulk ${i}`, fileType: 'txt', size: i, lastOpened: 1700000000000 + i }));
    const status = await importText(s, JSON.stringify({ _norva: true, version: 3, books }));
    assert.equal(status, '✓ Restored: 10000 new book records, 0 highlights, 0 bookmarks, 0 tags. Not everything was imported: ' +
      'at most 10,000 new books are added per import (50 left out: import the file again to add them).');
    const counts = await s.run(async () => {
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      return (await db.select("SELECT count(*) AS n, sum(needs_reopen) AS located, max(CASE WHEN id = 'bulk_9999' THEN 1 ELSE 0 END) AS last FROM library", []))[0];
    });
    assert.deepEqual(counts, { n: 10001, located: 10000, last: 1 });
  });

  test('a library of 50,000 books opens with its first cards, and reads the covers of those only', async () => {
    const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const got = await s.run(async (png) => {
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      await db.execute(`WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 39998)
        INSERT INTO library (id, name, title, file_type, size, added_at, last_opened, cover)
        SELECT 'shelf_' || i, 'Shelf ' || i || '.txt', 'Shelf ' || i, 'txt', i, 1, 1800000000000 + i, ? FROM n`, [png]);
      window.__coverIds = 0;
      // Counts the covers read for the cards (a page that reads them with
      // the records has no such read, and counts none).
      const real = window.libGetCovers;
      if (real) window.libGetCovers = (ids) => { window.__coverIds += ids.length; return real(ids); };
      setCoverMode('real');
      toggleLibrary();
      await renderLibrary();
      return (await db.select('SELECT count(*) AS n FROM library', []))[0].n;
    }, PNG);
    assert.equal(got, 50000);
    const first = await s.waitFor(() => {
      const cards = document.querySelectorAll('#lib-content .lib-card');
      const imgs = document.querySelectorAll('#lib-content .lib-card .lib-cover-img');
      return cards.length && imgs.length === cards.length &&
        { cards: cards.length, firstId: cards[0].dataset.bookId, covers: window.__coverIds, src: imgs[0].src, count: document.getElementById('lib-count').textContent };
    }, { timeout: 20000 });
    assert.equal(first.firstId, 'shelf_39998');
    assert.equal(first.count, '50000 books');
    assert.ok(first.cards <= 80, `${first.cards} cards drawn`);
    assert.equal(first.covers, first.cards);
    assert.equal(first.src, PNG);
    // Scrolling down draws the next ones.
    const more = await s.run(async () => {
      const body = document.getElementById('lib-body');
      const n = document.querySelectorAll('#lib-content .lib-card').length;
      for (let i = 0; i < 100 && document.querySelectorAll('#lib-content .lib-card').length === n; i++) {
        body.scrollTop = body.scrollHeight;
        await new Promise((r) => setTimeout(r, 50));
      }
      return { cards: document.querySelectorAll('#lib-content .lib-card').length };
    });
    assert.ok(more.cards > first.cards && more.cards < 200, `${more.cards} cards after scrolling`);
  });

  test('a batch of records that fails part way writes none of them, and the next write outlives a restart', async () => {
    const failed = await s.run(async () => {
      // The second record breaks the table's rule on names.
      const batch = [{ id: 'batch_a', name: 'A.txt', lastOpened: 1 }, { id: 'batch_b', name: null, lastOpened: 1 }];
      return libPutMany(batch).then(() => 'written', (err) => String(err));
    });
    assert.match(failed, /NOT NULL/);
    await s.run(() => libPutMany([{ id: 'batch_c', name: 'C.txt', lastOpened: 1 }]));
    const home = s.home;
    await s.close();
    s = await startNorva({ home });
    const ids = await s.run(async () => {
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      return (await db.select("SELECT id FROM library WHERE id LIKE 'batch_%' ORDER BY id", [])).map((r) => r.id);
    });
    assert.deepEqual(ids, ['batch_c']);
  });
});
