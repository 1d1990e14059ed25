// The library store in a plain browser (IndexedDB), book identity, saving,
// storage modes and opening from the library; the host-only branches run
// against a stand-in host whose book-store answers each test chooses.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { usePage } from './harness.mjs';
import { installFakeShell } from './fake-shell.mjs';
import { RECORD_TABLE, ODD_RECORD } from './library-records.mjs';

const h = usePage();
let view;
let host;

// Page-side helpers: put a book "open" in the reader the way loadFile leaves
// it, and answer the chooser for a location-only book.
function pageHelpers() {
  window.__openBook = async (name, bytes, type) => {
    state._openSeq += 1;
    resetReader();
    state.fileName = name;
    state.fileType = type;
    const ab = new Uint8Array(bytes).buffer;
    const file = new File([ab], name);
    state.currentFile = file;
    state.currentAB = ab;
    state._contentHash = type === 'txt' ? null : await computeContentHash(ab);
    return file;
  };
  // Answers the confirmation dialog once it shows.
  window.__confirm = async (yes) => {
    const sel = yes ? '.confirm-overlay .modal-btn-primary' : '.confirm-overlay .modal-btn-secondary';
    for (let i = 0; i < 500; i++) {
      const btn = document.querySelector(sel);
      if (btn) {
        btn.click();
        return;
      }
      await new Promise((r) => setTimeout(r, 10));
    }
    throw new Error('no question was asked');
  };
  window.__question = async () => {
    for (let i = 0; i < 500; i++) {
      const msg = document.querySelector('.confirm-overlay .confirm-msg');
      if (msg) return msg.textContent;
      await new Promise((r) => setTimeout(r, 10));
    }
    return null;
  };
  window.__notice = () => (document.getElementById('notif') ? document.getElementById('notif').textContent : '');
}

before(async () => {
  view = await h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(() => localStorage.setItem('norva_seen', '1'));
      await page.addInitScript(pageHelpers);
    },
  });
  host = await h.openPage({
    beforeLoad: async (page) => {
      await page.addInitScript(installFakeShell, { localStorage: { norva_seen: '1' } });
      await page.addInitScript(pageHelpers);
    },
  });
  // The stand-in host keeps library records in memory; the book-store
  // commands answer what each test sets in window.__store.
  await host.page.evaluate(() => {
    const rows = new Map();
    const copy = (r) => (r ? JSON.parse(JSON.stringify(r)) : null);
    window.__rows = rows;
    window.libGet = async (id) => copy(rows.get(id));
    window.libPut = async (r) => { rows.set(r.id, copy({ ...r, data: null })); };
    window.libGetAll = async () => [...rows.values()].map(copy);
    window.libDelete = async (id) => { rows.delete(id); };
    window.libClear = async () => { rows.clear(); };
    window.__calls = [];
    window.__store = {};
    window.NorvaNative.invoke = async (cmd, args) => {
      window.__calls.push([cmd, args.id]);
      const answer = window.__store[cmd];
      if (answer && answer.fail) throw answer.fail;
      return typeof answer === 'function' ? answer(args) : answer === undefined ? null : answer;
    };
  });
});
after(async () => {
  await view?.close();
  await host?.close();
});

beforeEach(async () => {
  await view.page.evaluate(async () => {
    document.querySelectorAll('.confirm-overlay').forEach((el) => el.remove());
    await libClear();
    resetReader();
    hideLoading();
    state.fileName = '';
    state._needsAutoSaveToDisk = null;
    state._pendingLibraryId = null;
    _sessionFileCache.clear();
  });
  await host.page.evaluate(() => {
    document.querySelectorAll('.confirm-overlay').forEach((el) => el.remove());
    window.__rows.clear();
    window.__calls.length = 0;
    window.__store = {};
    resetReader();
    state.fileName = '';
    state._needsAutoSaveToDisk = null;
  });
});

const bytesOf = (n, seed = 1) => {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    out[i] = x >> 16;
  }
  return out;
};

test('the content hash is the first 16 hex digits of SHA-256 over the first 64 KiB and the last 4 KiB', async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-hash-'));
  try {
    for (const size of [3, 4096, 65535, 65536, 65537, 300000]) {
      const bytes = bytesOf(size, size);
      const file = path.join(dir, `b${size}`);
      writeFileSync(file, bytes);
      const expected = execFileSync('bash', ['-c', '(head -c 65536 "$1"; tail -c 4096 "$1") | sha256sum | cut -c1-16', '_', file],
        { encoding: 'utf8' }).trim();
      const got = await view.page.evaluate((b) => computeContentHash(new Uint8Array(b).buffer), [...bytes]);
      assert.equal(got, expected, `size ${size}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const none = await view.page.evaluate(async () => [await computeContentHash(null), await computeContentHash(new ArrayBuffer(0))]);
  assert.deepEqual(none, [null, null]);
});

test('library ids: every code unit outside A-Z, a-z, 0-9 becomes "_"', async () => {
  const table = [
    ['My Book (2).epub', 123456, 'my_book__2__epub_123456'],
    ['ÉTÉ.pdf', 10, '_t__pdf_10'],
    ['a😀.txt', 5, 'a___txt_5'],
    ['README', 0, 'readme_0'],
  ];
  const got = await view.page.evaluate((t) => t.map(([n, s]) => bookId(n, s)), table);
  assert.deepEqual(got, table.map((r) => r[2]));
});

test('library ids too long for a file name are cut, with a hash suffix, the same way every time', async () => {
  const long = (c) => 'The Long Title '.repeat(17).slice(0, 250) + c + '.txt';
  const cases = [
    { what: 'fits as it is', name: 'a'.repeat(249) + '.txt', size: 1, cut: false },
    { what: 'one byte over', name: 'a'.repeat(246) + '.txt', size: 12345, cut: true },
    { what: 'a long name', name: long('x'), size: 98765, cut: true },
    { what: 'the same head, another end', name: long('y'), size: 98765, cut: true },
  ];
  const got = await view.page.evaluate((cs) => cs.map((c) => [bookId(c.name, c.size), bookId(c.name, c.size)]), cases);
  for (const [i, c] of cases.entries()) {
    const [id, again] = got[i];
    assert.equal(id, again, c.what);
    assert.ok(id.length <= 255, c.what);
    assert.match(id, /^[a-z0-9_]+$/, c.what);
    assert.ok(id.endsWith('_' + c.size), c.what);
    const full = c.name.replace(/[^A-Za-z0-9]/g, '_').toLowerCase() + '_' + c.size;
    if (c.cut) assert.match(id, new RegExp('^' + full.slice(0, 200) + '.*_[0-9a-f]{8}_' + c.size + '$'), c.what);
    else assert.equal(id, full, c.what);
  }
  assert.notEqual(got[2][0], got[3][0], 'two long names that differ only past the cut keep apart');
});

test('the annotation key prefers the content hash, then the library id, then the file', async () => {
  const got = await view.page.evaluate(async () => {
    const keys = [getBestBookKey()];
    await window.__openBook('Key Book.pdf', [1, 2, 3, 4], 'pdf');
    keys.push(getBestBookKey() === state._contentHash);
    state._contentHash = null;
    keys.push(getBestBookKey());
    state._libId = 'lib_x';
    keys.push(getBestBookKey());
    return keys;
  });
  assert.deepEqual(got, [null, true, 'key_book_pdf_4', 'lib_x']);
});

test('records round-trip whole through IndexedDB, listed by id', async () => {
  const out = await view.page.evaluate(async ({ table, odd }) => {
    const withBytes = { ...odd, data: new Uint8Array(odd.data).buffer };
    for (const row of table) await libPut(row.record);
    await libPut(withBytes);
    const back = [];
    for (const row of table) back.push(await libGet(row.record.id));
    const oddBack = await libGet(odd.id);
    const all = await libGetAll();
    return {
      back,
      oddBack: { ...oddBack, data: [...new Uint8Array(oddBack.data)] },
      ids: all.map((r) => r.id),
      missing: (await libGet('no_such_book')) ?? null,
      deleteMissing: await libDelete('no_such_book').then(() => 'ok'),
      sentinel: localStorage.getItem('norva_had_library'),
    };
  }, { table: RECORD_TABLE, odd: ODD_RECORD });
  assert.deepEqual(out.back, RECORD_TABLE.map((r) => r.record));
  assert.deepEqual(out.oddBack, ODD_RECORD);
  assert.deepEqual(out.ids, [...RECORD_TABLE.map((r) => r.record.id), ODD_RECORD.id].sort());
  assert.equal(out.missing, null);
  assert.equal(out.deleteMissing, 'ok');
  assert.equal(out.sentinel, '1');

  const after = await view.page.evaluate(async (id) => {
    await libPut({ id, name: 'Full Book.epub' });
    const replaced = await libGet(id);
    await libClear();
    return { replaced, all: await libGetAll(), sentinel: localStorage.getItem('norva_had_library') };
  }, RECORD_TABLE[0].record.id);
  assert.deepEqual(after.replaced, { id: RECORD_TABLE[0].record.id, name: 'Full Book.epub' });
  assert.deepEqual(after.all, []);
  assert.equal(after.sentinel, '1');
});

test('saving keeps the organising fields and takes the open book\'s progress', async () => {
  const out = await view.page.evaluate(async () => {
    const file = await window.__openBook('Story.pdf', [9, 8, 7, 6, 5], 'pdf');
    state.bookTitle = 'A Story';
    state.currentPage = 4;
    state.totalPages = 20;
    await saveToLibrary(file, state.currentAB, 'local');
    const first = await libGet('story_pdf_5');
    await libPut({ ...first, folder: 'Shelf', subjects: ['Art'], cover: 'data:c', readStatus: 'read', customCover: 'data:cc', addedAt: 11 });
    await saveToLibrary(file, state.currentAB, 'local');
    const again = await libGet('story_pdf_5');
    await saveToLibrary(file, state.currentAB, 'locate');
    const located = await libGet('story_pdf_5');
    return { first: { ...first, data: [...new Uint8Array(first.data)] }, again, located, libId: state._libId };
  });
  assert.equal(out.first.title, 'A Story');
  assert.equal(out.first.fileType, 'pdf');
  assert.deepEqual([out.first.lastPage, out.first.totalPages, out.first.needsReopen], [4, 20, false]);
  assert.deepEqual(out.first.data, [9, 8, 7, 6, 5]);
  assert.match(out.first.contentHash, /^[0-9a-f]{16}$/);
  assert.deepEqual(
    [out.again.folder, out.again.subjects, out.again.cover, out.again.readStatus, out.again.customCover, out.again.addedAt],
    ['Shelf', ['Art'], 'data:c', 'read', 'data:cc', 11],
  );
  assert.deepEqual([out.located.needsReopen, out.located.data], [true, null]);
  assert.equal(out.libId, 'story_pdf_5');
});

test('a renamed copy updates the record it matches by content: one book, one record', async () => {
  const out = await view.page.evaluate(async () => {
    const bytes = [1, 2, 3, 4, 5, 6];
    const a = await window.__openBook('Original.epub', bytes, 'epub');
    await saveToLibrary(a, state.currentAB, 'local');
    const before = await libGet('original_epub_6');
    const b = await window.__openBook('Copy of it.epub', bytes, 'epub');
    // The caller names the record it found by content before saving.
    state._libId = 'original_epub_6';
    await saveToLibrary(b, state.currentAB, 'local');
    // A caller that guessed the name-and-size id is corrected too.
    const c = await window.__openBook('Third name.epub', bytes, 'epub');
    state._libId = bookId(c.name, c.size);
    await saveToLibrary(c, state.currentAB, 'locate');
    const all = await libGetAll();
    return { ids: all.map((r) => r.id), addedKept: all[0].addedAt === before.addedAt, name: all[0].name, libId: state._libId };
  });
  assert.deepEqual(out.ids, ['original_epub_6']);
  assert.equal(out.addedKept, true);
  assert.equal(out.name, 'Third name.epub');
  assert.equal(out.libId, 'original_epub_6');
});

// record's title, the title the book shows, what the progress save leaves
const PROGRESS_TITLES = [
  ['News from Nowhere', 'The Project Gutenberg eBook, News from Nowhere, by William Morris', 'News from Nowhere'],
  // The title a record takes from its file's name.
  ['Pg3261', 'News from Nowhere', 'News from Nowhere'],
  ['', 'News from Nowhere', 'News from Nowhere'],
  ['Pg3261', 'Pg3261', 'Pg3261'],
];

test('the progress save gives a record the book\'s own title only while it has none better than the file name', async () => {
  for (const [had, shown, kept] of PROGRESS_TITLES) {
    const out = await view.page.evaluate(async ([recTitle, bookTitle]) => {
      await libClear();
      const f = await window.__openBook('pg3261.txt', [72, 105], 'txt');
      const rec = await saveToLibrary(f, state.currentAB, 'local');
      rec.title = recTitle;
      await libPut(rec);
      state._libId = rec.id;
      state.bookTitle = bookTitle;
      state.currentPage = 1;
      await updateLibraryProgress();
      return (await libGet(rec.id)).title;
    }, [had, shown]);
    assert.equal(out, kept, `${had} / ${shown}`);
  }
});

test('two books whose names share a library id never overwrite each other', async () => {
  const cases = [
    { a: 'ÉTÉ.pdf', b: 'ÀTÀ.pdf', type: 'pdf' },
    { a: 'Ящик.txt', b: 'Вода.txt', type: 'txt' },
  ];
  for (const c of cases) {
    const out = await view.page.evaluate(async ({ a, b, type }) => {
      await libClear();
      const fa = await window.__openBook(a, [1, 1, 1, 1, 1, 1, 1, 1, 1, 1], type);
      state.currentPage = 3;
      await saveToLibrary(fa, state.currentAB, 'local');
      const fb = await window.__openBook(b, [2, 2, 2, 2, 2, 2, 2, 2, 2, 2], type);
      state._libId = bookId(fb.name, fb.size);
      await saveToLibrary(fb, state.currentAB, 'local');
      const bId = state._libId;
      state.currentPage = 9;
      await updateLibraryProgress();
      // Saving each again lands on its own record.
      await saveToLibrary(fb, state.currentAB, 'local');
      const fa2 = await window.__openBook(a, [1, 1, 1, 1, 1, 1, 1, 1, 1, 1], type);
      await saveToLibrary(fa2, state.currentAB, 'local');
      const all = await libGetAll();
      return {
        sameKey: bookId(a, 10) === bookId(b, 10),
        aId: bookId(a, 10),
        bId,
        books: all.map((r) => [r.name, [...new Uint8Array(r.data)][0]]).sort(),
      };
    }, c);
    assert.equal(out.sameKey, true, c.a);
    assert.notEqual(out.bId, out.aId, c.a);
    assert.deepEqual(out.books, [[c.a, 1], [c.b, 2]].sort(), c.a);
  }
});

test('opening a file finds its own record, never another book\'s that shares its library id', async () => {
  const out = await view.page.evaluate(async () => {
    const realLoader = window.loadPDF;
    const real = { libGet: window.libGet, libGetAll: window.libGetAll };
    window.loadPDF = () => {};
    // The open's lookups are not awaited by anyone: count them, and read the
    // answer once the hash is in and no lookup is left.
    let pending = 0;
    for (const name of Object.keys(real)) {
      window[name] = (...args) => {
        pending += 1;
        return Promise.resolve(real[name](...args)).finally(() => { pending -= 1; });
      };
    }
    const openAndSettle = async (name, bytes) => {
      loadFile(new File([new Uint8Array(bytes)], name));
      do await new Promise((r) => setTimeout(r, 10));
      while (!state._contentHash || pending > 0);
      return state._libId;
    };
    try {
      const a = await window.__openBook('ÉTÉ.pdf', [1, 1, 1, 1, 1, 1, 1, 1, 1, 1], 'pdf');
      await saveToLibrary(a, state.currentAB, 'local');
      const s = await window.__openBook('Same.pdf', [7, 7, 7], 'pdf');
      await saveToLibrary(s, state.currentAB, 'local');
      return [
        await openAndSettle('ÀTÀ.pdf', [2, 2, 2, 2, 2, 2, 2, 2, 2, 2]),
        await openAndSettle('Same.pdf', [8, 8, 8]),
        await openAndSettle('Renamed.pdf', [1, 1, 1, 1, 1, 1, 1, 1, 1, 1]),
        await openAndSettle('Same.pdf', [7, 7, 7]),
      ];
    } finally {
      window.loadPDF = realLoader;
      Object.assign(window, real);
      hideLoading();
    }
  });
  assert.deepEqual(out, [null, null, '_t__pdf_10', 'same_pdf_3']);
});

test('a failed save reports, rejects and leaves the stored record as it was', async () => {
  const out = await view.page.evaluate(async () => {
    const file = await window.__openBook('Full.pdf', [5, 5, 5], 'pdf');
    await saveToLibrary(file, state.currentAB, 'local');
    const realPut = window.libPut;
    const results = [];
    for (const err of [new DOMException('quota', 'QuotaExceededError'), new Error('disk /home/ann/x.db is locked')]) {
      window.libPut = async () => { throw err; };
      state.currentPage = 77;
      results.push(await saveToLibrary(file, state.currentAB, 'local').then(() => 'saved', (e) => e === err));
      results.push(window.__notice());
    }
    window.libPut = realPut;
    return { results, page: (await libGet('full_pdf_3')).lastPage };
  });
  assert.deepEqual(out.results, [
    true, 'Browser storage full — free up space or use Location mode',
    true, 'Save failed: disk [path] is locked',
  ]);
  assert.equal(out.page, 1);
});

test('an 80 MiB book is kept by location only in the browser', async () => {
  const out = await view.page.evaluate(async () => {
    state._openSeq += 1;
    resetReader();
    state.fileName = 'Huge.pdf';
    state.fileType = 'pdf';
    const ab = new ArrayBuffer(80 * 1024 * 1024);
    const file = new File([ab], 'Huge.pdf');
    state.currentFile = file;
    state.currentAB = ab;
    await saveToLibrary(file, ab, 'local');
    const rec = await libGet(bookId('Huge.pdf', ab.byteLength));
    return [rec.needsReopen, rec.data];
  });
  assert.deepEqual(out, [true, null]);
});

test('the progress write takes the book and page of the moment it is asked for', async () => {
  const out = await view.page.evaluate(async () => {
    await libPut({ id: 'old_pdf_1', name: 'old.pdf', lastPage: 1, title: 'Old' });
    await libPut({ id: 'new_pdf_1', name: 'new.pdf', lastPage: 1, title: 'New' });
    state.fileName = 'old.pdf';
    state._libId = 'old_pdf_1';
    state.currentPage = 7;
    state.totalPages = 30;
    state.bookTitle = 'The Old Book';
    state._contentHash = 'feedfacefeedface';
    const flush = updateLibraryProgress();
    // The reader moves on to the next book before the write lands.
    state._libId = 'new_pdf_1';
    state.fileName = 'new.pdf';
    state.currentPage = 2;
    state.bookTitle = 'Other';
    state._contentHash = null;
    await flush;
    return [await libGet('old_pdf_1'), await libGet('new_pdf_1')];
  });
  assert.deepEqual([out[0].lastPage, out[0].totalPages, out[0].title, out[0].contentHash], [7, 30, 'The Old Book', 'feedfacefeedface']);
  assert.ok(out[0].lastOpened > 0);
  assert.deepEqual([out[1].lastPage, out[1].title], [1, 'New']);
});

test('switching a stored book to Location asks first; File again needs the open book', async () => {
  const out = await view.page.evaluate(async () => {
    const file = await window.__openBook('Kept.pdf', [4, 4, 4, 4], 'pdf');
    await saveToLibrary(file, state.currentAB, 'local');
    const id = state._libId;
    const steps = [];
    let asked = libChangeStorage(id, 'locate', null);
    steps.push((await window.__question()) !== null);
    await window.__confirm(false);
    await asked;
    steps.push((await libGet(id)).data !== null);
    asked = libChangeStorage(id, 'locate', null);
    await window.__confirm(true);
    await asked;
    const located = await libGet(id);
    steps.push([located.data, located.needsReopen, window.__notice()]);
    await libChangeStorage(id, 'local', null);
    const stored = await libGet(id);
    steps.push([[...new Uint8Array(stored.data)], stored.needsReopen, window.__notice()]);
    await libPut({ ...stored, data: null, needsReopen: true });
    resetReader();
    state.fileName = '';
    await libChangeStorage(id, 'local', null);
    steps.push(window.__notice());
    await libChangeStorage('nope', 'local', null);
    steps.push(window.__notice());
    return steps;
  });
  assert.deepEqual(out, [
    true,
    true,
    [null, true, 'File data removed — location saved'],
    [[4, 4, 4, 4], false, 'File stored locally ✓'],
    'Open this book first, then switch to File storage',
    'Book not in library',
  ]);
});

test('the storage rows follow the default and the open book', async () => {
  const out = await view.page.evaluate(async () => {
    const active = () => ['def-store-local', 'def-store-locate', 'book-store-local', 'book-store-locate']
      .filter((id) => document.getElementById(id).classList.contains('active'));
    const steps = [];
    await setDefaultStorage('locate');
    steps.push([localStorage.getItem('norva_default_storage'), getDefaultStorage(), document.getElementById('book-storage-row').classList.contains('hidden'), active()]);
    const file = await window.__openBook('Row.pdf', new Array(1048576 * 2).fill(7), 'pdf');
    await saveToLibrary(file, state.currentAB, 'local');
    await setDefaultStorage('local');
    const hint = document.querySelector('#book-storage-hint .storage-hint');
    steps.push([document.getElementById('book-storage-row').classList.contains('hidden'), active(), hint.textContent]);
    await libPut({ ...(await libGet(state._libId)), data: null, needsReopen: true });
    await updateStorageUI();
    steps.push([active(), document.querySelectorAll('#book-storage-hint .storage-hint').length, document.querySelector('#book-storage-hint .storage-hint').textContent]);
    return steps;
  });
  assert.deepEqual(out, [
    ['locate', 'locate', true, ['def-store-locate']],
    [false, ['def-store-local', 'book-store-local'], 'File stored (2.0 MB). Switch to free up space.'],
    [['def-store-local', 'book-store-locate'], 1, 'Location only saved. Switch to store file locally.'],
  ]);
});

test('opening from the library: inline bytes, the session cache, an empty copy and the picker', async () => {
  const out = await view.page.evaluate(async () => {
    const opened = [];
    const realLoad = window.loadFile;
    const realAsk = window._libAskForFile;
    let asked = 0;
    window._libAskForFile = () => { asked += 1; };
    window.loadFile = (file) => opened.push([file.name, file.size, state._pendingLibraryId, state._resumePage]);
    try {
      await libPut({ id: 'inline_pdf_3', name: 'inline.pdf', lastPage: 5, data: new Uint8Array([1, 2, 3]).buffer, needsReopen: false });
      await openFromLibrary('inline_pdf_3');
      await libPut({ id: 'empty_pdf_3', name: 'empty.pdf', title: 'Empty One', lastPage: 2, data: new ArrayBuffer(0), needsReopen: false });
      await openFromLibrary('empty_pdf_3');
      const emptyNotice = window.__notice();
      await new Promise((r) => setTimeout(r, 80));
      const emptyRec = await libGet('empty_pdf_3');
      const pending = [state._pendingLibraryId, state._pendingResumePage, asked];
      state._pendingLibraryId = null;
      _sessionFileCache.set('loc_pdf_4', { file: new File([new Uint8Array(4)], 'loc.pdf'), ab: null });
      await libPut({ id: 'loc_pdf_4', name: 'loc.pdf', lastPage: 8, needsReopen: true });
      await openFromLibrary('loc_pdf_4');
      const cachedRec = await libGet('loc_pdf_4');
      await openFromLibrary('missing_id');
      return { opened, emptyNotice, emptyRec: [emptyRec.data, emptyRec.needsReopen], pending, cachedOpened: cachedRec.lastOpened > 0, missing: window.__notice(), asked };
    } finally {
      window.loadFile = realLoad;
      window._libAskForFile = realAsk;
    }
  });
  assert.deepEqual(out.opened, [['inline.pdf', 3, 'inline_pdf_3', 5], ['loc.pdf', 4, 'loc_pdf_4', 8]]);
  assert.equal(out.emptyNotice, '📂 Select "Empty One" from your device to open it');
  assert.deepEqual(out.emptyRec, [null, true]);
  assert.deepEqual(out.pending, ['empty_pdf_3', 2, 1]);
  assert.equal(out.cachedOpened, true);
  assert.equal(out.missing, 'Book not found in library');
  assert.equal(out.asked, 1);
});

test('a downloaded book is named by the last segment of its record\'s name', async () => {
  const names = ['My Book.epub', '../../etc/Sneaky Name.pdf', 'C:\\Users\\x\\Win.txt'];
  const got = [];
  for (const name of names) {
    const [download] = await Promise.all([
      view.page.waitForEvent('download'),
      view.page.evaluate(async (n) => {
        await libPut({ id: 'dl_1', name: n, data: new Uint8Array([1, 2]).buffer });
        state._libId = 'dl_1';
        await downloadCurrentFile();
      }, name),
    ]);
    got.push(download.suggestedFilename());
  }
  assert.deepEqual(got, ['My Book.epub', 'Sneaky Name.pdf', 'Win.txt']);
  const notices = await view.page.evaluate(async () => {
    const out = [];
    state._libId = null;
    await downloadCurrentFile();
    out.push(window.__notice());
    state._libId = 'gone';
    await downloadCurrentFile();
    out.push(window.__notice());
    await libPut({ id: 'dl_2', name: 'x.pdf', needsReopen: true });
    state._libId = 'dl_2';
    await downloadCurrentFile();
    out.push(window.__notice());
    return out;
  });
  assert.deepEqual(notices, [
    'File not in library',
    'Library record missing',
    'This book uses location-only storage — open it once first, then try again',
  ]);
});

test('clearing the library names the count, asks, and forgets the open book\'s record', async () => {
  const out = await view.page.evaluate(async () => {
    const res = [];
    await clearLibrary();
    res.push(window.__notice());
    for (const n of [1, 3]) {
      for (let i = 0; i < n; i++) await libPut({ id: 'c' + i, name: 'c' + i + '.pdf' });
      state._libId = 'c0';
      const done = clearLibrary();
      res.push(await window.__question());
      res.push(document.querySelector('.confirm-overlay .modal-btn-primary').textContent);
      await window.__confirm(true);
      await done;
      res.push([window.__notice(), (await libGetAll()).length, state._libId]);
    }
    return res;
  });
  const tip = '\n\nTip: export a .norva backup first to keep your data.';
  assert.deepEqual(out, [
    'Library is already empty',
    'Remove 1 book from your library? This cannot be undone.' + tip, 'Clear all', ['Library cleared — 1 book removed', 0, null],
    'Remove 3 books from your library? This cannot be undone.' + tip, 'Clear all', ['Library cleared — 3 books removed', 0, null],
  ]);
});

test('removing one book asks and removes only that record', async () => {
  const out = await view.page.evaluate(async () => {
    await libPut({ id: 'keep', name: 'keep.pdf' });
    await libPut({ id: 'drop', name: 'drop.pdf' });
    deleteFromLibrary('drop');
    const msg = await window.__question();
    await window.__confirm(true);
    let ids;
    do ids = (await libGetAll()).map((r) => r.id);
    while (ids.length > 1);
    return { msg, ids };
  });
  assert.deepEqual(out, { msg: 'Remove this book from your library?', ids: ['keep'] });
});

test('inside the host only a stored file that is really gone makes the book location-only', async () => {
  const base = { id: 'stored_pdf_3', name: 'stored.pdf', title: 'Stored', lastPage: 6, _nativeFs: true, needsReopen: false };
  const run = (store) => host.page.evaluate(async ({ rec, store }) => {
    window.__rows.set(rec.id, rec);
    window.__store = store;
    const opened = [];
    let asked = 0;
    const realLoad = window.loadFile;
    const realAsk = window._libAskForFile;
    window.loadFile = (file) => opened.push([file.name, file.size, state._pendingLibraryId, state._resumePage]);
    window._libAskForFile = () => { asked += 1; };
    try {
      await openFromLibrary(rec.id);
      const notice = window.__notice();
      await new Promise((r) => setTimeout(r, 80));
      const after = window.__rows.get(rec.id);
      return {
        opened, asked, notice,
        flags: [after._nativeFs, after.needsReopen],
        resave: state._needsAutoSaveToDisk,
        loading: document.getElementById('loading').classList.contains('active'),
        calls: window.__calls.map((c) => c[0]),
      };
    } finally {
      window.loadFile = realLoad;
      window._libAskForFile = realAsk;
      state._needsAutoSaveToDisk = null;
      window.__calls.length = 0;
    }
  }, { rec: base, store });

  const ok = await run({ book_load: new Array(3).fill(9) });
  assert.deepEqual(ok.opened, [['stored.pdf', 3, 'stored_pdf_3', 6]]);

  const transient = await run({ book_load: { fail: 'Input/output error' }, book_exists: true });
  assert.equal(transient.notice, 'Could not open: Input/output error');
  assert.deepEqual([transient.flags, transient.asked, transient.opened, transient.resave, transient.loading],
    [[true, false], 0, [], null, false]);

  const noAnswer = await run({ book_load: { fail: 'Input/output error' }, book_exists: { fail: 'channel closed' } });
  assert.deepEqual([noAnswer.flags, noAnswer.asked], [[true, false], 0]);

  const gone = await run({ book_load: { fail: 'No such file or directory' }, book_exists: false });
  assert.deepEqual(gone.calls, ['book_load', 'book_exists']);
  assert.deepEqual([gone.flags, gone.asked, gone.opened, gone.resave], [[false, true], 1, [], 'stored_pdf_3']);
  assert.equal(gone.notice, '📂 Select "Stored" from your device to open it');
});

test('inside the host the bytes go to the book store and leave the record only once written', async () => {
  const out = await host.page.evaluate(async () => {
    const file = await window.__openBook('Desk.pdf', [3, 1, 4, 1, 5], 'pdf');
    const res = {};
    window.__store = { book_save: { fail: 'No space left on device' } };
    res.failed = await saveToLibrary(file, state.currentAB, 'local').then(() => 'saved', (e) => e);
    res.failNotice = window.__notice();
    res.rowsAfterFail = window.__rows.size;
    window.__store = {};
    window.__calls.length = 0;
    await saveToLibrary(file, state.currentAB, 'local');
    res.saved = window.__rows.get('desk_pdf_5');
    res.calls = window.__calls.slice();
    await updateStorageUI();
    res.hint = document.querySelector('#book-storage-hint .storage-hint').textContent;
    // Switching to Location removes the stored file, after asking.
    window.__calls.length = 0;
    const change = libChangeStorage('desk_pdf_5', 'locate', null);
    await window.__confirm(true);
    await change;
    res.afterLocate = window.__rows.get('desk_pdf_5');
    res.locateCalls = window.__calls.slice();
    return res;
  });
  assert.equal(out.failed, 'No space left on device');
  assert.equal(out.failNotice, 'Save failed: No space left on device');
  assert.equal(out.rowsAfterFail, 0);
  assert.deepEqual([out.saved._nativeFs, out.saved.needsReopen, out.saved.data], [true, false, null]);
  assert.deepEqual(out.calls, [['book_save', 'desk_pdf_5']]);
  assert.equal(out.hint, 'File stored (? MB). Switch to free up space.');
  assert.deepEqual([out.afterLocate._nativeFs, out.afterLocate.needsReopen], [false, true]);
  assert.deepEqual(out.locateCalls, [['book_delete', 'desk_pdf_5']]);
});

test('no page errors along the way', () => {
  // The failures the tests cause on purpose are logged, as they should be.
  const expected = /^console: (Library save failed:|openFromLibrary failed:)/;
  assert.deepEqual(view.problems.filter((p) => !expected.test(p)), []);
  assert.deepEqual(host.problems.filter((p) => !expected.test(p)), []);
});
