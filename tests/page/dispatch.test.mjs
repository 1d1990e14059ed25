// The open dispatcher: reader types, titles, the refusals and their texts,
// and one open owning its hand-over and its late results.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
});
after(async () => { await view?.close(); });

// Every test starts from an empty reader with recording loader stubs; the
// later modules' library and hash functions are stubbed where a test needs
// them and removed again here.
beforeEach(async () => {
  await view.page.evaluate(() => {
    window.__loaded = [];
    const stub = (name) => (arg, seq) => {
      window.__loaded.push({
        name,
        seq,
        current: isCurrentOpen(seq),
        isText: typeof arg === 'string',
        bytes: typeof arg === 'string' ? arg.length : arg.byteLength,
        libId: state._libId,
        resumePage: state._resumePage,
        title: state.bookTitle,
      });
    };
    for (const name of ['loadPDF', 'loadEPUB', 'loadDOCX', 'loadMOBI', 'loadFB2', 'loadCBZ', 'loadHTMLBook', 'loadMarkdown', 'loadTXT']) {
      window[name] = stub(name);
    }
    for (const name of ['bookId', 'libGet', 'libGetAll', 'computeContentHash']) window[name] = undefined;
    state._pendingLibraryId = null;
    state._resumePage = null;
    state._needsAutoSaveToDisk = null;
    resetReader();
    state.fileName = '';
    state.fileType = null;
    hideLoading();
    document.getElementById('drop-zone').classList.remove('hidden');
    document.getElementById('book-title').textContent = 'Drop a book to begin';
    const n = document.getElementById('notif');
    if (n) { n.textContent = ''; n.classList.remove('show'); }
  });
});

const settle = (ms = 30) => view.page.evaluate((t) => new Promise((r) => setTimeout(r, t)), ms);

// What the page shows and holds after an open attempt.
const snapshot = () => view.page.evaluate(() => ({
  notice: document.getElementById('notif') ? document.getElementById('notif').textContent : '',
  loading: document.getElementById('loading').classList.contains('active'),
  emptyShown: !document.getElementById('drop-zone').classList.contains('hidden'),
  title: document.getElementById('book-title').textContent,
  fileName: state.fileName,
  fileType: state.fileType,
  loaded: window.__loaded.map((l) => l.name),
}));

// Opens a real File built in the page from the given bytes.
const openBytes = (name, bytes) => view.page.evaluate(({ name, bytes }) => {
  loadFile(new File([new Uint8Array(bytes)], name));
}, { name, bytes });

const openText = (name, text) => view.page.evaluate(({ name, text }) => {
  loadFile(new File([text], name));
}, { name, text });

test('reader types by extension', async () => {
  const cases = [
    ['Book.PDF', 'pdf'], ['a.epub', 'epub'], ['notes.txt', 'txt'], ['old.doc', 'docx'], ['new.docx', 'docx'],
    ['k.mobi', 'mobi'], ['k.azw', 'mobi'], ['k.AZW3', 'mobi'], ['tale.fb2', 'fb2'], ['comic.cbz', 'cbz'],
    ['page.html', 'html'], ['page.htm', 'html'], ['readme.md', 'md'], ['shared.nrv', 'nrv'],
    ['archive.tar.gz', null], ['README', null], ['library.norva', null], ['pdf', null], ['book.pdf.zip', null],
    ['trailing.', null], ['book.pdf ', null], ['book.p-df', null], ['', null],
  ];
  const got = await view.page.evaluate((names) => names.map((n) => getFileType(n)), cases.map((c) => c[0]));
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('titles from file names', async () => {
  const cases = [
    ['my_great-book.pdf', 'My Great Book'],
    ['TheHobbit.epub', 'The Hobbit'],
    ['HTMLPrimer.pdf', 'HTML Primer'],
    ['archive.tar.gz', 'Archive.Tar'],
    ['README', 'README'],
    ['  lots   of__space--here .txt', 'Lots Of Space Here'],
    ['war and peace.txt', 'War And Peace'],
    ['élan vital.md', 'élan Vital'],
    ['2nd_edition.pdf', '2nd Edition'],
  ];
  const got = await view.page.evaluate((names) => names.map((n) => cleanFileName(n)), cases.map((c) => c[0]));
  assert.deepEqual(got, cases.map((c) => c[1]));
});

test('setBookTitle falls back to the cleaned file name', async () => {
  const got = await view.page.evaluate(() => {
    state.fileName = 'the_silent-sea.epub';
    setBookTitle('');
    const fallback = [state.bookTitle, document.getElementById('book-title').textContent];
    setBookTitle('<b>Real</b> Title');
    return { fallback, given: [state.bookTitle, document.getElementById('book-title').textContent] };
  });
  assert.deepEqual(got, { fallback: ['The Silent Sea', 'The Silent Sea'], given: ['<b>Real</b> Title', '<b>Real</b> Title'] });
});

test('the size limit: exactly 200 MiB opens, one byte more is refused and the open book stays', async () => {
  // A file-like object: the dispatcher looks at size before reading.
  const open = (size) => view.page.evaluate((size) => {
    loadFile({ name: 'big.pdf', size, arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer });
  }, size);

  await openBytes('first.epub', [1, 2, 3, 4]);
  await settle();
  await open(209715201);
  await settle();
  let s = await snapshot();
  assert.equal(s.notice, 'File too large (>200MB). Try a smaller file.');
  assert.deepEqual([s.fileName, s.title, s.loaded], ['first.epub', 'First', ['loadEPUB']]);

  await open(209715200);
  await settle();
  s = await snapshot();
  assert.deepEqual([s.fileName, s.fileType, s.loaded], ['big.pdf', 'pdf', ['loadEPUB', 'loadPDF']]);
});

test('names without a reader type are refused and the open book stays', async () => {
  await openBytes('first.epub', [1, 2, 3, 4]);
  await settle();
  for (const name of ['archive.tar.gz', 'README', 'library.norva']) {
    await openBytes(name, [1, 2, 3]);
    await settle();
    const s = await snapshot();
    assert.equal(s.notice, 'Unsupported file type. Please use PDF, EPUB, TXT or DOCX.', name);
    assert.deepEqual([s.fileName, s.title, s.loaded, s.emptyShown], ['first.epub', 'First', ['loadEPUB'], false], name);
  }
});

test('failures that end in the empty view', async () => {
  const cases = [
    { name: 'legacy.doc', bytes: [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1], notice: 'Legacy .doc files are not supported. Please save the document as .docx and try again.' },
    { name: 'legacy.docx', bytes: [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1], notice: 'Legacy .doc files are not supported. Please save the document as .docx and try again.' },
    { name: 'empty.pdf', bytes: [], notice: 'File appears to be empty.' },
    { name: 'empty.txt', bytes: [], notice: 'File appears to be empty.' },
    { name: 'blank.txt', text: '  \n\t\r\n   \n', notice: 'File appears to be empty.' },
    { name: 'bom-only.txt', bytes: [0xef, 0xbb, 0xbf, 0x20, 0x0a], notice: 'File appears to be empty.' },
  ];
  for (const c of cases) {
    await openBytes('first.epub', [1, 2, 3, 4]);
    await settle();
    if (c.text !== undefined) await openText(c.name, c.text);
    else await openBytes(c.name, c.bytes);
    await settle();
    const s = await snapshot();
    assert.equal(s.notice, c.notice, c.name);
    assert.deepEqual([s.loading, s.emptyShown, s.loaded], [false, true, ['loadEPUB']], c.name);
    await view.page.evaluate(() => { window.__loaded = []; });
  }
});

test('a type whose loader is not there is reported, not left loading', async () => {
  await view.page.evaluate(() => { window.loadCBZ = undefined; });
  await openBytes('comic.cbz', [0x50, 0x4b, 0x03, 0x04]);
  await settle();
  const s = await snapshot();
  assert.deepEqual(
    [s.notice, s.loading, s.emptyShown],
    ['Unsupported file type. Please use PDF, EPUB, TXT or DOCX.', false, true],
  );
});

test('an unreadable file and a failing text loader', async () => {
  await view.page.evaluate(() => {
    loadFile({ name: 'locked.epub', size: 10, arrayBuffer: () => Promise.reject(new Error('NotReadableError')) });
  });
  await settle();
  let s = await snapshot();
  assert.deepEqual([s.notice, s.loading, s.emptyShown], ['Could not read file — it may be locked or corrupted.', false, true]);

  await view.page.evaluate(() => { window.loadTXT = async () => { throw new Error('bad text in /Users/me/x.txt'); }; });
  await openText('story.txt', 'Once upon a time');
  await settle();
  s = await snapshot();
  assert.deepEqual([s.notice, s.loading, s.emptyShown], ['Error reading file: bad text in [path]', false, true]);
});

test('plain text reaches its loader decoded, without the byte-order mark', async () => {
  await openBytes('bom.txt', [0xef, 0xbb, 0xbf, 0x48, 0x69, 0xff]);
  await settle();
  const got = await view.page.evaluate(() => ({ loaded: window.__loaded[0], cached: state.currentAB.byteLength }));
  assert.deepEqual([got.loaded.name, got.loaded.isText, got.loaded.bytes, got.cached], ['loadTXT', true, 3, 6]);
});

test('a handed-over library id and resume page belong to that one open', async () => {
  await view.page.evaluate(() => {
    state._pendingLibraryId = 'lib-7';
    state._resumePage = 12;
  });
  await openBytes('kept.pdf', [1, 2, 3]);
  await settle();
  await openBytes('next.epub', [1, 2, 3]);
  await settle();
  await openBytes('again.pdf', [1, 2, 3]);
  await settle();
  const got = await view.page.evaluate(() => ({
    loaded: window.__loaded.map((l) => [l.name, l.libId, l.resumePage]),
    cached: _sessionFileCache.has('lib-7') && _sessionFileCache.get('lib-7').file.name,
    pending: [state._pendingLibraryId, state._resumePage],
  }));
  assert.deepEqual(got.loaded, [['loadPDF', 'lib-7', 12], ['loadEPUB', null, null], ['loadPDF', null, null]]);
  assert.equal(got.cached, 'kept.pdf');
  assert.deepEqual(got.pending, [null, null]);

  // Refused: the hand-over goes with the refused open.
  await view.page.evaluate(() => {
    state._pendingLibraryId = 'lib-8';
    state._resumePage = 3;
  });
  await openBytes('backup.norva', [1]);
  await openBytes('other.pdf', [1, 2, 3]);
  await settle();
  const last = await view.page.evaluate(() => window.__loaded.at(-1));
  assert.deepEqual([last.libId, last.resumePage], [null, null]);
});

test('a late result of one open never lands on the next', async () => {
  await view.page.evaluate(() => {
    const later = (ms, value) => new Promise((r) => setTimeout(() => r(value), ms));
    window.bookId = (name, size) => name + ':' + size;
    // The library knows book A under two keys and by its hash; every answer
    // about A comes late.
    window.libGet = (key) => (key.startsWith('a.pdf') ? later(120, { id: 'lib-A' }) : later(5, null));
    window.computeContentHash = (ab) => (ab.byteLength === 3 ? later(120, 'hash-A') : later(5, 'hash-B'));
    window.libGetAll = () => later(5, [{ id: 'lib-hash-A', contentHash: 'hash-A' }]);
    window.loadPDF = async (ab, seq) => {
      await later(150);
      if (!isCurrentOpen(seq)) return;
      setBookTitle('Title Of A');
      state.totalPages = 99;
    };
    window.loadEPUB = async () => {
      setBookTitle('Title Of B');
      state.totalPages = 4;
      hideLoading();
    };
    loadFile(new File([new Uint8Array([1, 2, 3])], 'a.pdf'));
    // B starts while A's bytes, lookups and loader are all still pending.
    setTimeout(() => loadFile(new File([new Uint8Array([4, 5, 6, 7])], 'b.epub')), 1);
  });
  await settle(400);
  const got = await view.page.evaluate(() => ({
    title: document.getElementById('book-title').textContent,
    fields: [state.fileName, state.fileType, state.bookTitle, state.totalPages, state._libId, state._contentHash, state.currentFile && state.currentFile.name],
    loading: document.getElementById('loading').classList.contains('active'),
  }));
  assert.equal(got.title, 'Title Of B');
  assert.deepEqual(got.fields, ['b.epub', 'epub', 'Title Of B', 4, null, 'hash-B', 'b.epub']);
  assert.equal(got.loading, false);
});

test('the library lookups name the open book', async () => {
  await view.page.evaluate(() => {
    window.bookId = (name, size) => name + ':' + size;
    window.libGet = async (key) => (key === 'known.pdf:3' ? { id: 'lib-known' } : null);
    window.computeContentHash = async () => 'hash-X';
    window.libGetAll = async () => [{ id: 'other', contentHash: 'hash-Y' }, { id: 'lib-by-hash', contentHash: 'hash-X' }];
  });
  await openBytes('known.pdf', [1, 2, 3]);
  await settle();
  const byKey = await view.page.evaluate(() => [state._libId, state._contentHash]);
  await openBytes('renamed.pdf', [1, 2, 3, 4]);
  await settle();
  const byHash = await view.page.evaluate(() => [state._libId, state._contentHash]);
  assert.deepEqual({ byKey, byHash }, { byKey: ['lib-known', 'hash-X'], byHash: ['lib-by-hash', 'hash-X'] });
});

test('the reader reset clears the previous book and its views', async () => {
  await view.page.evaluate(() => {
    state.fullText = 'old text';
    state.chapterTexts = [{ title: 'x', text: 'y' }];
    state.nlp = {};
    state._pendingLibrarySave = { file: 1 };
    document.getElementById('txt-viewer').innerHTML = '<p>old</p>';
    document.getElementById('stat-pct').textContent = '55%';
    document.getElementById('progress-bar').style.width = '55%';
  });
  await openBytes('fresh.epub', [1, 2, 3]);
  await settle();
  const got = await view.page.evaluate(() => ({
    fields: [state.fullText, state.chapterTexts.length, state.nlp, state._pendingLibrarySave.file.name],
    viewer: document.getElementById('txt-viewer').innerHTML,
    pct: document.getElementById('stat-pct').textContent,
    bar: document.getElementById('progress-bar').style.width,
    toc: document.getElementById('toc-list').textContent,
  }));
  assert.deepEqual(got, {
    fields: ['', 0, null, 'fresh.epub'],
    viewer: '',
    pct: '0%',
    bar: '0%',
    toc: 'Open a book to see the table of contents',
  });
});

const PDF_TIP = 'Typography (theme only — PDF text is part of the page image)';
const TEXT_TIP = 'Typography — font, size, line spacing';

test('showReaderMode switches the views and the typography button', async () => {
  const modes = await view.page.evaluate(() => ['pdf', 'epub', 'txt'].map((m) => {
    showReaderMode(m);
    const canvas = document.getElementById('canvas-area');
    const btn = document.getElementById('type-drawer-btn');
    return {
      epub: document.getElementById('epub-container').style.display,
      txt: document.getElementById('txt-viewer').style.display,
      overflow: canvas.style.overflow,
      opacity: btn.style.opacity,
      controls: !document.getElementById('pdf-view-controls').classList.contains('hidden'),
      tip: btn.getAttribute('data-tip'),
    };
  }));
  assert.deepEqual(modes, [
    { epub: 'none', txt: 'none', overflow: 'auto', opacity: '0.4', controls: true, tip: PDF_TIP },
    { epub: 'block', txt: 'none', overflow: 'hidden', opacity: '1', controls: false, tip: TEXT_TIP },
    { epub: 'none', txt: 'block', overflow: 'auto', opacity: '1', controls: false, tip: TEXT_TIP },
  ]);
});

test('no page errors along the way', () => {
  assert.deepEqual(view.problems, []);
});
