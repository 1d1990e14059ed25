// The library inside the real norva: the SQLite table of a fresh profile,
// records written and read back through it, a saved book and its book-store
// file across a restart, a renamed copy, the repair of a stored file deleted
// by hand, and clearing the library.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, describe, test } from 'node:test';

import { dataDir, freshProfile, secondLaunch, startNorva } from './harness.mjs';
import { LIBRARY_COLUMNS, ODD_RECORD, OUTSIDE_RECORD, RECORD_TABLE } from '../page/library-records.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const BOOK = readFileSync(path.join(FIXTURES, 'headings-lo.docx'));
const BOOK_NAME = 'Headings Book.docx';
const BOOK_ID = `headings_book_docx_${BOOK.length}`;

const booksDir = (home) => path.join(dataDir(home), 'books');

// Opens bytes as a book picked from disk and waits until it is read and
// fingerprinted.
async function openBook(s, name, bytes) {
  await s.run((n, b) => { loadFile(new File([new Uint8Array(b)], n)); }, name, [...bytes]);
  await s.waitFor(() => state.currentAB !== null && state._contentHash !== null &&
    !document.getElementById('loading').classList.contains('active'), { timeout: 15000 });
}

// Every notice the page shows from now on, in order.
const recordNotices = (s) => s.run(() => {
  window.__notices = [];
  const show = window.notify;
  window.notify = (m) => { window.__notices.push(m); show(m); };
});

test('a fresh profile\'s library table, and records written and read back through it', async () => {
  const s = await startNorva();
  try {
    const columns = await s.run(async () => {
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      return (await db.select('PRAGMA table_info(library)', [])).map((c) => [c.name, c.type]);
    });
    assert.deepEqual(columns, LIBRARY_COLUMNS);

    const back = await s.run(async (rows, odd) => {
      for (const r of rows) await libPut(r);
      await libPut({ ...odd, data: new Uint8Array(odd.data).buffer });
      const out = [];
      for (const r of rows) out.push(await libGet(r.id));
      const db = await window.NorvaNative.Database.load('sqlite:norva.db');
      const raw = await db.select('SELECT * FROM library WHERE id = ?', [odd.id]);
      return {
        out,
        odd: await libGet(odd.id),
        oddColumns: Object.keys(raw[0]),
        order: (await libGetAll()).map((r) => r.id),
        missing: await libGet('no_such_book'),
        deleteMissing: await libDelete('no_such_book').then(() => 'ok'),
        tables: (await db.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", [])).map((t) => t.name),
      };
    }, RECORD_TABLE.map((r) => r.record), ODD_RECORD);
    for (const [i, row] of RECORD_TABLE.entries()) assert.deepEqual(back.out[i], row.desktop, row.what);
    assert.equal(back.odd.data, null);
    assert.equal(back.odd.shelf, undefined);
    assert.deepEqual(back.oddColumns.sort(), LIBRARY_COLUMNS.map((c) => c[0]).sort());
    // Newest first; the two records never opened come last, in either order.
    assert.deepEqual(back.order.slice(0, 3), ['loc_md_77', 'full_book_epub_123456', 'odd_pdf_3']);
    assert.deepEqual(back.order.slice(3).sort(), ['bare_txt_5', 'empty_texts_pdf_0']);
    assert.equal(back.missing, null);
    assert.equal(back.deleteMissing, 'ok');
    assert.ok(back.tables.includes('library') && back.tables.includes('highlights') &&
      back.tables.includes('bookmarks') && back.tables.includes('sessions'), back.tables.join());

    const outside = await s.run(async (r) => { await libPut(r); return libGet(r.id); }, OUTSIDE_RECORD.record);
    assert.deepEqual(outside, OUTSIDE_RECORD.desktop);
    await s.run((id) => libDelete(id), OUTSIDE_RECORD.record.id);

    const refused = await s.run(async () => {
      const errs = [];
      for (const r of [{ id: 'no_name' }, { name: 'no id.pdf' }]) {
        errs.push(await libPut(r).then(() => 'stored', (e) => String(e && e.message || e)));
      }
      return { errs, ids: (await libGetAll()).map((r) => r.id) };
    });
    assert.match(refused.errs[0], /NOT NULL/);
    assert.match(refused.errs[1], /no id/);
    assert.equal(refused.ids.length, RECORD_TABLE.length + 1);
  } finally {
    await s.close();
  }
});

describe('a saved book across restarts', () => {
  const home = freshProfile();
  let s;
  after(async () => { await s?.close(); });

  test('the record and its book-store file outlive the program, byte for byte', async () => {
    s = await startNorva({ home });
    await openBook(s, BOOK_NAME, BOOK);
    const saved = await s.run(async () => {
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      return { libId: state._libId, hash: state._contentHash };
    });
    assert.equal(saved.libId, BOOK_ID);
    await s.close();
    s = null;

    assert.deepEqual(readFileSync(path.join(booksDir(home), BOOK_ID)), BOOK);
    s = await startNorva({ home });
    const rec = await s.run((id) => libGet(id), BOOK_ID);
    assert.deepEqual(
      [rec.name, rec.fileType, rec.size, rec.contentHash, rec._nativeFs, rec.needsReopen, rec.data],
      [BOOK_NAME, 'docx', BOOK.length, saved.hash, true, false, null],
    );

    await s.run((id) => openFromLibrary(id), BOOK_ID);
    const opened = await s.waitFor(() => state.currentAB && state._libId && !document.getElementById('loading').classList.contains('active') &&
      [state.fileName, state._libId, state.currentAB.byteLength], { timeout: 15000 });
    assert.deepEqual(opened, [BOOK_NAME, BOOK_ID, BOOK.length]);
  });

  test('a renamed copy is recognised by its content and saved into the same record', async () => {
    await openBook(s, 'A copy under another name.docx', BOOK);
    const libId = await s.waitFor(() => state._libId);
    assert.equal(libId, BOOK_ID);
    const ids = await s.run(async () => {
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      return (await libGetAll()).map((r) => r.id);
    });
    assert.deepEqual(ids, [BOOK_ID]);
  });

  test('a store file deleted by hand is stored again from the copy this run already read', async () => {
    unlinkSync(path.join(booksDir(home), BOOK_ID));
    await recordNotices(s);
    await s.run(() => { window.__asked = 0; window._libAskForFile = () => { window.__asked += 1; }; });
    await s.run((id) => openFromLibrary(id), BOOK_ID);
    await s.waitFor(() => window.__notices.includes('Bytes restored to disk — future opens will skip the picker'), { timeout: 15000 });
    assert.equal(await s.run(() => window.__asked), 0);
    assert.deepEqual(readFileSync(path.join(booksDir(home), BOOK_ID)), BOOK);
  });

  test('after a restart a store file deleted by hand leads to the picker, and the picked file is stored again', async () => {
    await s.close();
    s = null;
    unlinkSync(path.join(booksDir(home), BOOK_ID));
    s = await startNorva({ home });
    await recordNotices(s);
    // The native chooser cannot be driven from here: the user "picks" the
    // book through the page's own picker handler.
    await s.run((name, b) => {
      window.__asked = 0;
      window._libAskForFile = () => {
        window.__asked += 1;
        handleFileSelect({ target: { files: [new File([new Uint8Array(b)], name)] } });
      };
    }, BOOK_NAME, [...BOOK]);
    await s.run((id) => openFromLibrary(id), BOOK_ID);
    await s.waitFor(() => window.__notices.includes('Bytes restored to disk — future opens will skip the picker'), { timeout: 15000 });
    const after = await s.run(async (id) => ({ rec: await libGet(id), asked: window.__asked, notices: window.__notices, libId: state._libId }), BOOK_ID);
    assert.equal(after.notices[0], 'Stored file missing — please re-select it');
    assert.equal(after.asked, 1);
    assert.equal(after.libId, BOOK_ID);
    assert.deepEqual([after.rec._nativeFs, after.rec.needsReopen], [true, false]);
    assert.deepEqual(readFileSync(path.join(booksDir(home), BOOK_ID)), BOOK);
  });

  test('a different file picked for a record whose stored file is gone is never stored under it', async () => {
    unlinkSync(path.join(booksDir(home), BOOK_ID));
    const before = await s.run((id) => libGet(id), BOOK_ID);
    const OTHER = readFileSync(path.join(FIXTURES, 'headings-pandoc.docx'));
    // The user picks another book (once under the record's own name), says
    // "Cancel" to the question, then "Open anyway".
    const PICKS = [
      { name: 'Another Book.docx', answer: false },
      { name: BOOK_NAME, answer: false },
      { name: 'Another Book.docx', answer: true },
    ];
    for (const pick of PICKS) {
      await recordNotices(s);
      await s.run((name, b) => {
        _sessionFileCache.delete(state._libId);
        _sessionFileCache.clear();
        window._libAskForFile = () => {
          handleFileSelect({ target: { files: [new File([new Uint8Array(b)], name)] } });
        };
      }, pick.name, [...OTHER]);
      await s.run((id) => openFromLibrary(id), BOOK_ID);
      const question = await s.waitFor(() => document.querySelector('.confirm-overlay') &&
        document.querySelector('.confirm-overlay').textContent, { timeout: 15000 });
      assert.match(question, new RegExp(`is not "${before.title}" from your library`), pick.name);
      await s.run((yes) => document.querySelector(`.confirm-overlay ${yes ? '.modal-btn-primary' : '.modal-btn-secondary'}`).click(), pick.answer);
      if (pick.answer) {
        await s.waitFor((n) => state.fileName === n && state.currentAB && !document.getElementById('loading').classList.contains('active'),
          { timeout: 15000 }, pick.name);
        assert.notEqual(await s.run(() => state._libId), BOOK_ID);
      }
      await new Promise((r) => setTimeout(r, 500));
      const now = await s.run(async (id) => ({ rec: await libGet(id), notices: window.__notices }), BOOK_ID);
      assert.deepEqual([now.rec.name, now.rec.contentHash, now.rec.size], [before.name, before.contentHash, before.size], pick.name);
      assert.equal(now.notices.includes('Bytes restored to disk — future opens will skip the picker'), false, pick.name);
      assert.equal(existsSync(path.join(booksDir(home), BOOK_ID)), false, pick.name);
    }

    // The right file, under another name, opens as the record's book, and
    // can be stored again.
    await recordNotices(s);
    await s.run((name, b) => {
      _sessionFileCache.clear();
      window._libAskForFile = () => handleFileSelect({ target: { files: [new File([new Uint8Array(b)], name)] } });
    }, 'Renamed Headings.docx', [...BOOK]);
    await s.run((id) => openFromLibrary(id), BOOK_ID);
    await s.waitFor((id) => state._libId === id && state.fileName === 'Renamed Headings.docx' && state.currentAB &&
      !document.getElementById('loading').classList.contains('active'), { timeout: 15000 }, BOOK_ID);
    assert.equal(await s.run(() => document.querySelector('.confirm-overlay')), null, 'no question for the right book');
    await s.run(() => libChangeStorage(null, 'local'));
    assert.deepEqual(readFileSync(path.join(booksDir(home), BOOK_ID)), BOOK);
  });

  test('"Clear all" empties the library and the book store', async () => {
    await openBook(s, 'Second.docx', readFileSync(path.join(FIXTURES, 'headings-pandoc.docx')));
    await s.run(() => saveToLibrary(state.currentFile, state.currentAB, 'local'));
    assert.equal(readdirSync(booksDir(home)).length, 2);
    await s.run(() => { window.__clearing = clearLibrary(); });
    await s.waitFor(() => document.querySelector('.confirm-overlay .modal-btn-primary'));
    const label = await s.run(() => {
      const btn = document.querySelector('.confirm-overlay .modal-btn-primary');
      const text = btn.textContent;
      btn.click();
      return window.__clearing.then(() => text);
    });
    assert.equal(label, 'Clear all');
    assert.deepEqual(await s.run(() => libGetAll()), []);
    assert.ok(existsSync(booksDir(home)));
    assert.deepEqual(readdirSync(booksDir(home)), []);
  });
});

test('a book whose file name is nearly as long as the file system allows is saved in File mode', async () => {
  const home = freshProfile();
  // 250 bytes: a legal name, whose name-and-size id would not be.
  const name = 'A Very Long Title Of A Public Domain Book That Goes On '.repeat(5).slice(0, 246) + '.txt';
  const text = 'A long-named book\n\n' + 'Its words. '.repeat(1500);
  writeFileSync(path.join(home, name), text);
  const s = await startNorva({ home });
  try {
    await recordNotices(s);
    await secondLaunch(home, [path.join(home, name)]);
    await s.waitFor((n) => state.fileName === n && state.currentAB && !document.getElementById('loading').classList.contains('active'),
      { timeout: 30000 }, name);
    const saved = await s.run(async () => {
      const rec = await saveToLibrary(state.currentFile, state.currentAB, 'local');
      return { id: rec.id, again: bookId(state.currentFile.name, state.currentFile.size), notices: window.__notices };
    });
    assert.deepEqual(saved.notices.filter((n) => /fail/i.test(n)), []);
    assert.ok(Buffer.byteLength(saved.id) <= 255, saved.id);
    assert.equal(saved.again, saved.id, 'the same id every time');
    assert.equal(readFileSync(path.join(booksDir(home), saved.id), 'utf8'), text);
    await s.run((id) => openFromLibrary(id), saved.id);
    const reopened = await s.waitFor((id) => state._libId === id && state.currentAB &&
      !document.getElementById('loading').classList.contains('active') && state.fileName, { timeout: 30000 }, saved.id);
    assert.equal(reopened, name);
  } finally {
    await s.close();
  }
});
