// The ".norva" backup in a plain browser: the exported file as jq reads it,
// an export that cannot read the library, the round trip into the same
// profile, and a table of damaged and hostile files (each made from a real
// export with jq) that must give the sound result and lose nothing local.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { usePage, withStorageRefusing } from './harness.mjs';

const h = usePage();
let view;
const tmp = mkdtempSync(path.join(os.tmpdir(), 'norva-backup-'));

const jq = (filter, file, ...args) => execFileSync('jq', [...args, filter, file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });

const HASH = '0123456789abcdef';
const STORED = {
  id: 'stored_book_epub_2048', name: 'Stored Book.epub', title: 'Stored Book', author: 'Ada Writer', fileType: 'epub',
  size: 2048, addedAt: 1700000000000, lastOpened: 1700000500000, lastPage: 40, totalPages: 300, wordCount: 5000,
  cover: 'data:image/png;base64,iVBORw0K', folder: 'Novels', subjects: ['History'], contentHash: HASH,
  needsReopen: false, _nativeFs: false, _fromNrv: false, gutId: 1342, readStatus: 'reading',
  customCover: 'data:image/png;base64,AAAA', data: new Uint8Array(2048).fill(7).buffer,
};
const LOCATED = {
  id: 'located_txt_99', name: 'located.txt', title: 'Located', fileType: 'txt', size: 99, addedAt: 1700000000001,
  lastOpened: 1700000000002, lastPage: 3, totalPages: 10, wordCount: 20, needsReopen: true, data: null,
};
const HIGHLIGHTS = [
  { id: 1700000001000, bookKey: HASH, text: 'first passage', color: 'teal', page: 2, epubHref: null, note: '', tags: ['irony'], ts: '2023-11-14T22:13:21.000Z' },
  { id: 1700000002000, bookKey: HASH, text: 'second passage', color: 'yellow', page: 5, epubHref: null, note: 'a note', tags: ['irony', 'theme'], ts: '2023-11-14T22:13:22.000Z' },
  { id: 1700000003000, bookKey: 'located_txt_99', text: 'third', color: 'rose', page: 1, epubHref: null, note: '', tags: [], ts: '2023-11-14T22:13:23.000Z' },
];
const BOOKMARKS = [{ id: 1700000004000, bookKey: HASH, label: 'Page 7', page: 7, fileType: 'epub', epubHref: null, ts: '2023-11-14T22:13:24.000Z' }];

// Puts the prepared library in place: records, marks, tags, folders,
// settings and one cached text.
async function prepareLibrary(page) {
  await page.evaluate(async ({ stored, located, highlights, bookmarks }) => {
    stored.data = new Uint8Array(2048).fill(7).buffer;
    await libClear();
    for (const k of Object.keys(localStorage)) if (k !== 'norva_seen') localStorage.removeItem(k);
    await libPut(stored);
    await libPut(located);
    state.highlights = highlights.slice();
    state.bookmarks = bookmarks.slice();
    persist();
    localStorage.setItem('norva_all_tags', JSON.stringify(['irony', 'theme']));
    localStorage.setItem('norva_folders', JSON.stringify(['Novels']));
    localStorage.setItem('norva_subjects', JSON.stringify(['History']));
    localStorage.setItem('norva_hl_labels', JSON.stringify({ teal: 'Proof' }));
    localStorage.setItem('norva_theme', 'sepia');
    localStorage.setItem('norva_font_family', 'Georgia');
    localStorage.setItem('norva_font_size', '19');
    await fullTextPut('stored_book_epub_2048', 'The whole text of the stored book.');
    localStorage.setItem('norva_reading_list', JSON.stringify([{ source: 'gutenberg', id: 'gb-1342', title: 'Pride', url: 'https://www.gutenberg.org/ebooks/1342.epub.images' }]));
  }, { stored: { ...STORED, data: null }, located: LOCATED, highlights: HIGHLIGHTS, bookmarks: BOOKMARKS });
}

// Exports through the dialog's button and answers the saved file's path,
// its suggested name and the status line.
async function exportThroughDialog(page, to) {
  await page.evaluate(() => openNorvaBackup());
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('#norva-backup-modal .modal-btn-primary'),
  ]);
  await download.saveAs(to);
  await page.waitForFunction(() => /^✓ Exported/.test(document.getElementById('backup-status').textContent));
  return { name: download.suggestedFilename(), status: await page.textContent('#backup-status') };
}

// Imports a file through the dialog's file input; answers every status text
// it showed, in order, once the import has settled.
async function importThroughDialog(page, file) {
  await page.evaluate(() => {
    window.__statuses = [];
    const el = document.getElementById('backup-status');
    window.__statusWatch?.disconnect();
    window.__statusWatch = new MutationObserver(() => window.__statuses.push(el.textContent));
    window.__statusWatch.observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.setInputFiles('#norva-import-input', file);
  await page.waitForFunction(() => {
    const t = document.getElementById('backup-status').textContent;
    return /^(✓ Restored|Import failed|Not a valid)/.test(t) && document.getElementById('norva-import-input').value === '';
  });
  await page.waitForTimeout(50);
  return page.evaluate(() => window.__statuses.slice());
}

// What the local data looks like, for "nothing local was lost".
const snapshot = (page) => page.evaluate(async () => {
  const recs = (await libGetAll()).map((r) => ({ ...r, data: r.data ? r.data.byteLength : null }));
  recs.sort((a, b) => a.id.localeCompare(b.id));
  const ls = {};
  for (const k of Object.keys(localStorage).sort()) ls[k] = localStorage.getItem(k);
  // The cached texts of the books and of the ids the hostile files name.
  const texts = Array.from(await fullTextGetMany(recs.map((r) => r.id).concat(['__proto__', 'no_such_book_1'])));
  return { recs, ls, texts, theme: state.theme, fontFamily: state.fontFamily, dataTheme: document.documentElement.getAttribute('data-theme') };
});

let exported;

before(async () => {
  view = await h.openPage({ beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  // The start-up batch has had its look at the still empty library (it
  // offers the sample) before the library is prepared, so no write of its
  // own lands in the middle of a test, however late the batch runs.
  await view.page.waitForFunction(() => document.querySelector('#drop-zone .drop-sample-btn') !== null);
  await prepareLibrary(view.page);
  exported = path.join(tmp, 'export.norva');
  view.firstExport = await exportThroughDialog(view.page, exported);
});
after(async () => {
  await view?.close();
  rmSync(tmp, { recursive: true, force: true });
});
beforeEach(async () => {
  await prepareLibrary(view.page);
});

test('an export of a prepared library, as jq reads the file', () => {
  const { name, status } = view.firstExport;
  assert.match(name, /^norva-backup-\d{4}-\d{2}-\d{2}\.norva$/);
  assert.equal(name.slice(13, 23), jq('.exportedAt[0:10]', exported, '-r').trim());
  assert.equal(status, '✓ Exported: 2 books, 3 highlights, 1 bookmark, 1 folder');
  assert.deepEqual(JSON.parse(jq('keys_unsorted', exported)), ['_norva', 'version', 'exportedAt', 'appVersion', 'books',
    'highlights', 'bookmarks', 'hlLabels', 'allTags', 'readingList', 'settings', 'folders', 'bookFolders', 'subjects', 'fullTexts']);
  assert.equal(jq('[._norva, .version, .appVersion] | @json', exported, '-r').trim(), '[true,3,"Norva Reader"]');
  assert.match(jq('.exportedAt', exported, '-r').trim(), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  const stored = JSON.parse(jq('.books[] | select(.id == "stored_book_epub_2048")', exported));
  assert.deepEqual(Object.keys(stored), ['id', 'name', 'title', 'contentHash', 'folder', 'subjects', 'fileType', 'size',
    'addedAt', 'lastOpened', 'lastPage', 'totalPages', 'wordCount', 'needsReopen', 'cover', 'readStatus']);
  // The location-only book has no cover; its fallbacks are written as such.
  const located = JSON.parse(jq('.books[] | select(.id == "located_txt_99")', exported));
  assert.deepEqual([located.contentHash, located.folder, located.subjects, located.readStatus, 'cover' in located], [null, null, [], null, false]);
  assert.equal(jq('[.books[] | keys[] | select(. == "author" or . == "_nativeFs" or . == "customCover" or . == "data" or . == "gutId")] | length', exported).trim(), '0');
  assert.deepEqual(JSON.parse(jq('.settings | keys_unsorted', exported)), ['defaultStorage', 'coverMode', 'readingStrip',
    'theme', 'fontSize', 'fontFamily', 'lineHeight', 'maxWidth', 'ttsVoice', 'hlStyle']);
  assert.equal(jq('.settings | [.theme, .fontFamily, .fontSize, .coverMode, .maxWidth] | @json', exported, '-r').trim(), '["sepia","Georgia","19","art",null]');
  assert.equal(jq('[.bookFolders, .fullTexts, .hlLabels, .allTags] | @json', exported, '-r').trim(),
    '[{"stored_book_epub_2048":"Novels"},{"stored_book_epub_2048":"The whole text of the stored book."},{"teal":"Proof"},["irony","theme"]]');
  // Two-space indentation.
  assert.match(readFileSync(exported, 'utf8'), /^\{\n {2}"_norva": true,\n {2}"version": 3,/);
});

test('an export that cannot read the library fails with its error and saves nothing', async () => {
  const { page } = view;
  let downloads = 0;
  const count = () => { downloads++; };
  page.on('download', count);
  try {
    const status = await page.evaluate(async () => {
      const real = window.libGetAll;
      window.libGetAll = () => Promise.reject(new Error('database is locked'));
      try {
        await norvaExport();
      } finally {
        window.libGetAll = real;
      }
      const el = document.getElementById('backup-status');
      return [el.textContent, el.classList.contains('backup-status-error')];
    });
    await page.waitForTimeout(300);
    assert.deepEqual(status, ['Export failed: database is locked', true]);
    assert.equal(downloads, 0);
  } finally {
    page.off('download', count);
  }
});

test('importing the export into the same profile adds nothing and counts the file\'s tags', async () => {
  const before = await snapshot(view.page);
  const statuses = await importThroughDialog(view.page, exported);
  const date = await view.page.evaluate((at) => new Date(at).toLocaleDateString(), jq('.exportedAt', exported, '-r').trim());
  assert.equal(statuses.at(-1), `✓ Restored (exported ${date}): 0 new book records, 0 highlights, 0 bookmarks, 2 tags`);
  const after = await snapshot(view.page);
  assert.deepEqual(after.recs, before.recs);
  for (const k of ['norva_highlights', 'norva_bookmarks', 'norva_all_tags', 'norva_folders', 'norva_subjects', 'norva_reading_list',
    'norva_theme', 'norva_font_family', 'norva_font_size']) assert.equal(after.ls[k], before.ls[k], k);
  assert.deepEqual(after.texts, [['stored_book_epub_2048', 'The whole text of the stored book.']]);
  assert.deepEqual(after.texts, before.texts);
  // The stored settings are applied to the running page.
  assert.deepEqual([after.theme, after.dataTheme, after.fontFamily], ['sepia', 'sepia', 'Georgia']);
});

// Each case: how the file is made from the export (a jq filter, or a
// command), the last status it shows, and what must hold afterwards.
const NEW_ENTRY = '{"id":"new_book_pdf_10","name":"New Book.pdf","title":"New","fileType":"pdf","size":10,"addedAt":1700000000000,"lastOpened":1700000000000,"lastPage":1,"totalPages":5,"wordCount":1,"needsReopen":false}';
const CASES = [
  {
    what: 'no marker',
    filter: 'del(._norva)',
    status: 'Not a valid .norva file',
    unchanged: true,
  },
  {
    what: 'the marker false',
    filter: '._norva = false',
    status: 'Not a valid .norva file',
    unchanged: true,
  },
  {
    what: 'not JSON (a cut-off file)',
    make: (file) => writeFileSync(file, readFileSync(exported, 'utf8').slice(0, 200)),
    status: /^Import failed: /,
    unchanged: true,
  },
  {
    what: 'a newer version: the warning, then the merge, and the warning stays with the result',
    filter: `.version = 4 | .books += [${NEW_ENTRY}]`,
    status: /^✓ Restored \(exported .*\): 1 new book records, 0 highlights, 0 bookmarks, 2 tags\. File is from a newer version \(v4\)\. Some data may not restore correctly\.$/,
    check: (r, statuses) => {
      assert.ok(statuses.includes('File is from a newer version (v4). Some data may not restore correctly.'), statuses.join(' | '));
      assert.equal(r.after.recs.find((x) => x.id === 'new_book_pdf_10').needsReopen, true);
    },
  },
  {
    what: 'a book entry carrying book-store flags, inline bytes, a custom cover and an author',
    filter: `.books += [${NEW_ENTRY} + {"_nativeFs":true,"data":[1,2,3],"customCover":"data:image/png;base64,QUFB","author":"Mallory","gutId":9}]
      | .books |= map(if .id == "stored_book_epub_2048" then . + {"_nativeFs":true,"data":null,"customCover":null,"author":"Mallory","needsReopen":true} else . end)`,
    status: /: 1 new book records, /,
    check: (r) => {
      const added = r.after.recs.find((x) => x.id === 'new_book_pdf_10');
      assert.deepEqual([added.needsReopen, added._nativeFs, added.data, added.customCover, added.author, added.gutId],
        [true, false, null, undefined, undefined, undefined]);
      const stored = r.after.recs.find((x) => x.id === STORED.id);
      assert.deepEqual([stored.needsReopen, stored._nativeFs, stored.data, stored.customCover, stored.author, stored.gutId],
        [false, false, 2048, STORED.customCover, 'Ada Writer', 1342]);
    },
  },
  {
    what: '"__proto__" keys at every level',
    filter: `. + {"__proto__":{"polluted":1}} | .settings += {"__proto__":{"polluted":1}}
      | .books[0] += {"__proto__":{"polluted":1, "_nativeFs": true}} | .fullTexts += {"__proto__":"x"}
      | .bookFolders += {"__proto__":"Evil"} | .hlLabels += {"__proto__":{"yellow":"Evil"}}`,
    status: /: 0 new book records, /,
    check: (r) => {
      assert.equal(r.polluted, undefined);
      assert.deepEqual(r.after.texts, r.before.texts);
      assert.deepEqual(r.after.recs, r.before.recs);
    },
  },
  {
    what: 'a cached text for a library book and a changed one',
    filter: '.fullTexts += {"located_txt_99": "The restored text of the located book.", "stored_book_epub_2048": "A newer text."}',
    status: /: 0 new book records, /,
    check: (r) => assert.deepEqual(r.after.texts, [['located_txt_99', 'The restored text of the located book.'],
      ['stored_book_epub_2048', 'A newer text.']]),
  },
  {
    what: 'a title made of markup',
    filter: `.books += [${NEW_ENTRY} | .title = "<img src=x onerror=\\"window.__pwned=1\\">Bad"]`,
    status: /: 1 new book records, /,
    check: (r) => {
      assert.equal(r.after.recs.find((x) => x.id === 'new_book_pdf_10').title, '<img src=x onerror="window.__pwned=1">Bad');
      assert.deepEqual(r.library, { injected: 0, pwned: false, shown: true });
    },
  },
  {
    what: 'settings with CSS in the font, a theme and numbers out of range, an unknown style',
    filter: `.settings += {"fontFamily":"Lora; } body { display:none } x {","theme":"neon\\" onload=\\"x","fontSize":"999",
      "lineHeight":"abc","maxWidth":"-5","hlStyle":"url(javascript:x)","coverMode":"real","readingStrip":"sideways"}`,
    status: /^✓ Restored/,
    check: (r) => {
      for (const k of ['norva_font_family', 'norva_theme', 'norva_font_size', 'norva_line_height', 'norva_max_width', 'norva_hl_style', 'norva_reading_strip']) {
        assert.equal(r.after.ls[k], r.before.ls[k], k);
      }
      assert.deepEqual([r.after.fontFamily, r.after.theme, r.after.dataTheme], [r.before.fontFamily, r.before.theme, r.before.dataTheme]);
      // The one usable value is applied.
      assert.equal(r.after.ls.norva_cover_mode, 'real');
    },
  },
  {
    what: 'an older file that would roll back the reading position, with empty values',
    filter: `.books |= map(if .id == "stored_book_epub_2048" then . + {"lastPage":2,"totalPages":150,"lastOpened":1600000000000,
      "title":"","folder":null,"subjects":["Physics"],"readStatus":"read"} else . end)`,
    status: /: 0 new book records, /,
    check: (r) => {
      const rec = r.after.recs.find((x) => x.id === STORED.id);
      assert.deepEqual([rec.lastPage, rec.totalPages, rec.lastOpened, rec.title, rec.folder, rec.subjects, rec.readStatus],
        [40, 300, STORED.lastOpened, 'Stored Book', 'Novels', ['History', 'Physics'], 'read']);
    },
  },
  {
    what: 'a newer file moves the reading position on',
    filter: '.books |= map(if .id == "located_txt_99" then . + {"lastPage":8,"totalPages":12,"lastOpened":1800000000000} else . end)',
    status: /: 0 new book records, /,
    check: (r) => {
      const rec = r.after.recs.find((x) => x.id === LOCATED.id);
      assert.deepEqual([rec.lastPage, rec.totalPages, rec.lastOpened, rec.needsReopen], [8, 12, 1800000000000, true]);
    },
  },
  {
    what: 'reading-list addresses other than http(s), texts for unknown books, damaged marks',
    filter: `.readingList += [{"source":"arxiv","id":"evil","title":"Evil","pdfUrl":"javascript:alert(1)","absUrl":"file:///etc/passwd"},
      {"source":"arxiv","id":"2101.00001","title":"Good","pdfUrl":"https://arxiv.org/pdf/2101.00001"}]
      | .fullTexts += {"no_such_book_1":"orphan text"}
      | .highlights += [{"id":"not a number","text":"x"},{"id":1700000009000,"bookKey":"k","text":"fine","color":"red; background:url(x)"}]`,
    status: /: 0 new book records, 1 highlights, 0 bookmarks, 2 tags$/,
    check: (r) => {
      const list = JSON.parse(r.after.ls.norva_reading_list);
      const evil = list.find((i) => i.id === 'evil');
      assert.deepEqual([evil.pdfUrl, evil.absUrl], [undefined, undefined]);
      assert.equal(list.find((i) => i.id === '2101.00001').pdfUrl, 'https://arxiv.org/pdf/2101.00001');
      assert.deepEqual(r.after.texts, r.before.texts);
      const hl = JSON.parse(r.after.ls.norva_highlights);
      assert.equal(hl.length, 4);
      assert.equal(hl.at(-1).color, 'yellow');
    },
  },
  {
    what: 'a stored tag list that does not parse',
    before: (page) => page.evaluate(() => localStorage.setItem('norva_all_tags', '[broken')),
    filter: '.allTags += ["new-tag"]',
    status: /: 0 new book records, 0 highlights, 0 bookmarks, 3 tags$/,
    check: (r) => assert.deepEqual(JSON.parse(r.after.ls.norva_all_tags), ['irony', 'theme', 'new-tag']),
  },
];

for (const c of CASES) {
  test(`a damaged or hostile file: ${c.what}`, async () => {
    const { page } = view;
    const file = path.join(tmp, c.what.replace(/\W+/g, '-') + '.norva');
    if (c.make) c.make(file);
    else writeFileSync(file, jq(c.filter, exported));
    if (c.before) await c.before(page);
    const before = await snapshot(page);
    const statuses = await importThroughDialog(page, file);
    const last = statuses.at(-1);
    if (c.status instanceof RegExp) assert.match(last, c.status);
    else assert.equal(last, c.status);
    const after = await snapshot(page);
    if (c.unchanged) assert.deepEqual(after, before);
    // Nothing local is lost: every record and stored key is still there.
    for (const rec of before.recs) assert.ok(after.recs.some((x) => x.id === rec.id), rec.id);
    for (const k of Object.keys(before.ls)) assert.ok(k in after.ls, k);
    const library = await page.evaluate(async () => {
      toggleLibrary();
      await renderLibrary();
      const content = document.getElementById('lib-content');
      const r = {
        injected: content.querySelectorAll('img[src="x"], img[onerror]').length,
        pwned: window.__pwned === 1,
        shown: content.textContent.includes('<img src=x'),
      };
      closeLibrary();
      return r;
    });
    const polluted = await page.evaluate(() => ({}).polluted);
    if (c.check) c.check({ before, after, library, polluted }, statuses);
    assert.equal(library.pwned, false);
  });
}

test('choosing the same unusable file again runs the import again', async () => {
  const file = path.join(tmp, 'no-marker-again.norva');
  writeFileSync(file, jq('del(._norva)', exported));
  for (let i = 0; i < 2; i++) {
    const statuses = await importThroughDialog(view.page, file);
    assert.deepEqual(statuses.slice(-2), ['Reading file…', 'Not a valid .norva file']);
  }
  assert.equal(await view.page.evaluate(() => document.getElementById('backup-status').classList.contains('backup-status-error')), true);
});

test('a cloud pull fills only settings this profile lacks; an import applies them', async () => {
  const r = await view.page.evaluate(async () => {
    localStorage.removeItem('norva_line_height');
    const doc = { _norva: true, version: 3, settings: { theme: 'dark', lineHeight: '2', fontFamily: 'monospace' } };
    await applyNorvaData(doc, { cloudPull: true });
    const pulled = [localStorage.getItem('norva_theme'), localStorage.getItem('norva_line_height'), localStorage.getItem('norva_font_family'), state.lineHeight];
    await applyNorvaData(doc);
    const imported = [localStorage.getItem('norva_theme'), localStorage.getItem('norva_font_family'), state.fontFamily,
      document.documentElement.getAttribute('data-theme')];
    return { pulled, imported };
  });
  assert.deepEqual(r.pulled, ['sepia', '2', 'Georgia', 2]);
  assert.deepEqual(r.imported, ['dark', 'monospace', 'monospace', 'dark']);
});

test('a merge redraws the library where it is seen: a closed library only its count, an open one its cards', async () => {
  const r = await view.page.evaluate(async () => {
    const entry = (id) => ({ id, name: id + '.txt', title: 'Merged ' + id, fileType: 'txt', size: 1, addedAt: 1, lastOpened: Date.now(), lastPage: 1, totalPages: 1 });
    const cards = () => Array.from(document.querySelectorAll('#lib-content .lib-card')).map((c) => c.dataset.bookId);
    const count = () => document.getElementById('lib-count').textContent;
    const pause = (ms) => new Promise((res) => setTimeout(res, ms));
    const until = async (check) => {
      for (let i = 0; i < 250 && !check(); i++) await pause(20);
    };
    let drawn = 0;
    const real = window.buildGridCard;
    window.buildGridCard = (...a) => { drawn++; return real(...a); };
    try {
      closeLibrary();
      const n = (await libGetAll()).length;
      await applyNorvaData({ _norva: true, version: 3, books: [entry('merged_closed')] });
      await until(() => count() === (n + 1) + ' books');
      await pause(200);
      const closed = { drawn, listed: cards().includes('merged_closed') };
      toggleLibrary();
      await until(() => cards().includes('merged_closed'));
      await applyNorvaData({ _norva: true, version: 3, books: [entry('merged_open')] });
      await until(() => cards().includes('merged_open'));
      return { closed, open: [cards().includes('merged_open'), count() === (n + 2) + ' books'] };
    } finally {
      window.buildGridCard = real;
      closeLibrary();
    }
  });
  assert.deepEqual(r, { closed: { drawn: 0, listed: false }, open: [true, true] });
});

// A file with something new in every part the merge takes (a book, a
// highlight, a tag, a setting), and then a wrong kind of value under one
// top-level key: the whole file is refused and nothing of it is applied.
const EVERYTHING_NEW = `.books += [${NEW_ENTRY}] | .highlights += [{"id":1700000009999,"bookKey":"k","text":"new passage"}]
  | .allTags += ["fresh"] | .settings.theme = "dark" | .folders += ["Fresh shelf"]`;
const WRONG_TYPES = [
  ['books', '{"0": .books[0]}'],
  ['highlights', '{"0": .highlights[0]}'],
  ['bookmarks', '{"0": .bookmarks[0]}'],
  ['allTags', '"irony"'],
  ['readingList', '{"0": .readingList[0]}'],
  ['folders', '"Novels"'],
  ['subjects', '{"History": true}'],
  ['hlLabels', '["Proof"]'],
  ['settings', '["dark"]'],
  ['bookFolders', '"Novels"'],
  ['fullTexts', '["text"]'],
  ['version', '"3"'],
  ['exportedAt', '1700000000000'],
];

test('a wrong kind of value under any top-level key: not a valid file, nothing applied', async () => {
  const { page } = view;
  for (const [key, value] of WRONG_TYPES) {
    await prepareLibrary(page);
    const file = path.join(tmp, `wrong-${key}.norva`);
    writeFileSync(file, jq(`${EVERYTHING_NEW} | .${key} = ${value}`, exported));
    const before = await snapshot(page);
    const statuses = await importThroughDialog(page, file);
    assert.equal(statuses.at(-1), 'Not a valid .norva file', key);
    assert.deepEqual(await snapshot(page), before, key);
  }
  // The same file with the key right is taken whole.
  const file = path.join(tmp, 'everything-new.norva');
  writeFileSync(file, jq(EVERYTHING_NEW, exported));
  assert.match((await importThroughDialog(page, file)).at(-1), /: 1 new book records, 1 highlights, 0 bookmarks, 3 tags$/);
});

// Counts the elements that array scans walk over (an upper bound of the
// merge's work) while an import runs; past `budget` the scan throws, so a
// quadratic merge fails at once instead of freezing the test.
async function importCountingWork(page, file, budget) {
  await page.evaluate((b) => {
    window.__work = 0;
    window.__realArrayMethods = {};
    for (const name of ['includes', 'indexOf', 'lastIndexOf', 'find', 'findIndex', 'some', 'every', 'filter', 'map', 'forEach', 'reduce']) {
      const real = Array.prototype[name];
      window.__realArrayMethods[name] = real;
      Array.prototype[name] = function counted(...args) {
        window.__work += this.length;
        if (window.__work > b) throw new Error('work budget exceeded');
        return real.apply(this, args);
      };
    }
  }, budget);
  try {
    const statuses = await importThroughDialog(page, file);
    return { statuses, work: await page.evaluate(() => window.__work) };
  } finally {
    await page.evaluate(() => Object.assign(Array.prototype, window.__realArrayMethods));
  }
}

test('100,000 distinct tags: work in proportion to the file, and the tag list stops at its limit', async () => {
  const { page } = view;
  const runs = {};
  for (const n of [20000, 100000]) {
    await prepareLibrary(page);
    const file = path.join(tmp, `tags-${n}.norva`);
    writeFileSync(file, jq(`.allTags = [range(${n}) | "tag\\(.)"]`, exported, '-c'));
    runs[n] = await importCountingWork(page, file, 20 * n);
    const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('norva_all_tags')));
    assert.equal(kept.length, 10000, `${n} tags`);
    assert.deepEqual(kept.slice(0, 3), ['irony', 'theme', 'tag0']);
    assert.equal(runs[n].statuses.at(-1), `✓ Restored${runs[n].statuses.at(-1).match(/ \(exported [^)]*\)/)[0]}: 0 new book records, 0 highlights, 0 bookmarks, ` +
      `${n} tags. Not everything was imported: at most 10,000 tags are kept (${(n - 9998).toLocaleString('en-US')} left out).`);
    assert.equal(await page.textContent('#notif'), `Not everything was imported: at most 10,000 tags are kept (${(n - 9998).toLocaleString('en-US')} left out).`);
  }
  // Five times the tags, about five times the work (a merge that compares
  // each tag with those before it would do twenty-five times as much).
  const ratio = runs[100000].work / runs[20000].work;
  assert.ok(ratio < 6, `work ${runs[20000].work} then ${runs[100000].work}`);
});

test('books over the limit of one import: the first 10,000 in one transaction, the rest by importing again', async () => {
  const { page } = view;
  const file = path.join(tmp, 'many-books.norva');
  writeFileSync(file, jq(`.books += [range(10050) | {"id": "bulk_\\(.)", "name": "Bulk \\(.).txt", "title": "Bulk \\(.)",
    "fileType": "txt", "size": ., "lastOpened": (1700000000000 + .)}]`, exported, '-c'));
  await page.evaluate(() => {
    window.__writes = 0;
    const real = IDBDatabase.prototype.transaction;
    IDBDatabase.prototype.transaction = function counted(names, mode, ...rest) {
      if (mode === 'readwrite') window.__writes++;
      return real.call(this, names, mode, ...rest);
    };
    window.__realTransaction = real;
  });
  let statuses;
  let writes;
  try {
    statuses = await importThroughDialog(page, file);
    writes = await page.evaluate(() => window.__writes);
  } finally {
    await page.evaluate(() => { IDBDatabase.prototype.transaction = window.__realTransaction; });
  }
  const notice = 'Not everything was imported: at most 10,000 new books are added per import (50 left out: import the file again to add them).';
  assert.match(statuses.at(-1), /: 10000 new book records, 0 highlights, 0 bookmarks, 2 tags\. /);
  assert.ok(statuses.at(-1).endsWith(notice), statuses.at(-1));
  assert.equal(await page.textContent('#notif'), notice);
  assert.equal(writes, 1);
  // A long import says how far it has got.
  assert.equal(statuses[0], 'Reading file…');
  assert.ok(statuses.includes('Checking books: 5,000 of 10,052…'), statuses.join(' | '));
  assert.ok(statuses.includes('Saving 10,000 books…'), statuses.join(' | '));
  const ids = await page.evaluate(async () => (await libGetAll()).map((r) => r.id));
  assert.equal(ids.length, 10002);
  assert.ok(ids.includes('bulk_9999') && !ids.includes('bulk_10000'));

  const again = await importThroughDialog(page, file);
  assert.match(again.at(-1), /: 50 new book records, 0 highlights, 0 bookmarks, 2 tags$/);
  assert.equal(await page.evaluate(async () => (await libGetAll()).length), 10052);
});

test('a record write that fails applies nothing of the file', async () => {
  const { page } = view;
  const file = path.join(tmp, 'write-fails.norva');
  writeFileSync(file, jq(EVERYTHING_NEW, exported));
  const before = await snapshot(page);
  await page.evaluate(() => {
    window.__realPuts = [window.libPut, window.libPutMany];
    window.libPut = window.libPutMany = () => Promise.reject(new Error('disk full'));
  });
  let statuses;
  try {
    statuses = await importThroughDialog(page, file);
  } finally {
    await page.evaluate(() => { [window.libPut, window.libPutMany] = window.__realPuts; });
  }
  assert.equal(statuses.at(-1), 'Import failed: disk full');
  assert.deepEqual(await snapshot(page), before);
});

test('an import stopped between its records and the rest is named at the next start', async () => {
  const { page } = view;
  const file = path.join(tmp, 'Stopped Import.norva');
  writeFileSync(file, jq(EVERYTHING_NEW, exported));
  // The record write never ends: the page goes away in the middle of it.
  await page.evaluate(() => { window.libPutMany = () => new Promise(() => {}); });
  await page.setInputFiles('#norva-import-input', file);
  await page.waitForFunction(() => document.getElementById('backup-status').textContent === 'Saving 1 book…');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('notif')?.textContent.startsWith('The import of'), null, { timeout: 10000 });
  assert.equal(await page.textContent('#notif'), 'The import of Stopped Import.norva was interrupted: import the file again to finish it.');
  const after = await snapshot(page);
  assert.equal(after.recs.some((r) => r.id === 'new_book_pdf_10'), false);
  assert.equal(JSON.parse(after.ls.norva_highlights).length, HIGHLIGHTS.length);
  assert.equal(after.ls.norva_import_pending, undefined);
  // Importing it again takes it whole.
  assert.match((await importThroughDialog(page, file)).at(-1), /: 1 new book records, 1 highlights, 0 bookmarks, 3 tags$/);
});

// Local storage that refuses the marks (over its quota): the rest of the
// file is taken, and the status line counts no marks as restored and says
// which were not stored, instead of passing them off as kept.
test('marks that local storage refuses are not counted as restored, and the status says so', async () => {
  const { page } = view;
  const file = path.join(tmp, 'marks-refused.norva');
  writeFileSync(file, jq(EVERYTHING_NEW, exported));
  const statuses = await withStorageRefusing(page, 'norva_highlights', () => importThroughDialog(page, file));
  assert.match(statuses.at(-1), /: 1 new book records, 0 highlights, 0 bookmarks, 3 tags\. Not everything was imported: 1 highlights and 0 bookmarks could not be stored\.$/);
  const after = await snapshot(page);
  assert.equal(after.recs.some((r) => r.id === 'new_book_pdf_10'), true);
  assert.equal(JSON.parse(after.ls.norva_highlights).length, HIGHLIGHTS.length);
  assert.ok(JSON.parse(after.ls.norva_all_tags).includes('fresh'));
});

test('a cloud pull whose marks local storage refuses fails once the rest is applied', async () => {
  const { page } = view;
  const data = JSON.parse(jq(EVERYTHING_NEW, exported));
  const got = await withStorageRefusing(page, 'norva_highlights', () => page.evaluate(async (d) => {
    try {
      await applyNorvaData(d, { cloudPull: true });
      return 'applied';
    } catch (err) {
      return err.message;
    }
  }, data));
  assert.equal(got, 'The highlights and bookmarks from the cloud could not be stored here; the cloud copy was left as it was');
  const after = await snapshot(page);
  assert.equal(after.recs.some((r) => r.id === 'new_book_pdf_10'), true);
  assert.equal(JSON.parse(after.ls.norva_highlights).length, HIGHLIGHTS.length);
});
