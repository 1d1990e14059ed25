// The ".nrv" bundle in a plain browser: hand-built bundles from strangers
// (tests/fixtures/make-nrv-fixtures.py) each end soundly; a sound one opens
// its book with the sender's marks held apart until they are integrated;
// and the open book exports as a bundle whose entries and manifest keys
// come in their order, with the book's bytes unchanged.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { usePage, withStorageRefusing } from '../harness.mjs';
import { FIXTURES, useBookPage, openBook as openFixture } from '../format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);
const openBook = (name, opts) => openFixture(book.page, name, opts);

const sandbox = () => book.page.evaluate(() => ({
  box: state._nrvSandboxAnnotations,
  source: state._pendingNrvSource,
  shared: getNrvSandboxedHighlights().length,
}));

// file, what the reader ends with: a notice, or the book open with the
// sender's marks counted
const HOSTILE = [
  ['nrv-no-manifest.nrv', { notice: '.nrv error: Not a valid .nrv file — missing manifest.json' }],
  ['nrv-marker-false.nrv', { notice: '.nrv error: Not a valid .nrv file' }],
  ['nrv-marker-string.nrv', { notice: '.nrv error: Not a valid .nrv file' }],
  ['nrv-no-book.nrv', { notice: '.nrv error: Book file not found in .nrv bundle' }],
  ['nrv-deep.nrv', { notice: '.nrv error: Book file not found in .nrv bundle' }],
  ['nrv-zeros.nrv', { notice: /^\.nrv error: "book\.txt" would unpack to 286 MiB, more than the 200 MiB/ }],
  ['nrv-version-2.nrv', { opens: 'moby-dick-opening.txt', highlights: 2, bookmarks: 1 }],
  ['nrv-bad-annotations.nrv', { opens: 'moby-dick-opening.txt', highlights: 0, bookmarks: 0 }],
  // Opened as the text the bundle holds, never as another bundle.
  ['nrv-named-nrv.nrv', { opens: 'a.txt', highlights: 0, bookmarks: 0 }],
  // A type outside the reader's is no entry name; the name keeps no folder.
  ['nrv-traversal.nrv', { opens: 'evil.txt', highlights: 0, bookmarks: 0 }],
];

for (const [file, want] of HOSTILE) {
  test(`${file}: ${want.notice ? 'refused with one notice, nothing left behind' : 'opens its text'}`, async () => {
    await book.page.evaluate(() => { window.__notices = []; const n = window.notify; window.__notify = window.__notify || n; window.notify = (m) => { window.__notices.push(m); window.__notify(m); }; });
    const got = await openBook(file);
    const notices = await book.page.evaluate(() => window.__notices);
    const sb = await sandbox();
    if (want.notice) {
      if (want.notice instanceof RegExp) assert.match(got.notice, want.notice);
      else assert.equal(got.notice, want.notice);
      assert.equal(notices.length, 1, 'one notice: ' + JSON.stringify(notices));
      assert.equal(got.empty, true);
      assert.equal(sb.box, null);
      assert.equal(sb.source, null);
      return;
    }
    assert.equal(got.type, 'txt');
    assert.match(got.fullText, /Call me Ishmael/);
    const name = await book.page.evaluate(() => state.fileName);
    assert.equal(name, want.opens);
    assert.equal(sb.box.highlights.length, want.highlights);
    assert.equal(sb.box.bookmarks.length, want.bookmarks);
  });
}

test('a sound bundle shows the sender\'s checked marks apart, as text, and none is stored', async () => {
  await book.page.evaluate(() => { localStorage.removeItem('norva_highlights'); state.highlights = []; state.bookmarks = []; });
  const got = await openBook('nrv-shared.nrv');
  assert.equal(got.title, 'Loomings Shared');
  const seen = await book.page.evaluate(async () => {
    await __until(() => document.getElementById('nrv-sandbox-banner'));
    switchPTab('notes');
    const items = [...document.querySelectorAll('#notes-list .hl-note-item')];
    return {
      banner: document.getElementById('nrv-sandbox-banner').innerText,
      bannerCount: document.querySelectorAll('#nrv-sandbox-banner').length,
      items: items.map((el) => el.querySelector('.hl-text').textContent),
      badges: document.querySelectorAll('#notes-list .note-shared-badge').length,
      markup: document.querySelectorAll('#notes-list img, #notes-list b, #nrv-sandbox-banner img').length,
      pwned: window.__pwned === 1,
      stored: localStorage.getItem('norva_highlights'),
      box: state._nrvSandboxAnnotations,
    };
  });
  assert.match(seen.banner, /Shared annotations from "Loomings Shared"/);
  assert.match(seen.banner, /2 highlights · 1 bookmark · Shown in teal — not saved to your library/);
  assert.equal(seen.bannerCount, 1);
  assert.deepEqual(seen.items.sort(), ['“<img src=x onerror="window.__pwned=1">whale”', '“Call me Ishmael.”']);
  assert.equal(seen.badges, 2);
  assert.equal(seen.markup, 0);
  assert.equal(seen.pwned, false);
  assert.ok(!seen.stored || !seen.stored.includes('Ishmael'));
  const [first, second] = seen.box.highlights;
  assert.equal(first._integrated, undefined, 'the sender\'s own fields stay behind');
  assert.equal(first._secret, undefined);
  assert.equal(second.color, 'yellow', 'a colour outside the four is not carried');
  assert.equal(seen.box.hlStyle, 'box');
  assert.deepEqual(seen.box.subjects, ['Sea', 'Whaling']);
});

test('integration adds fresh marks to this book once, compares within this book only, and asks about the style', async () => {
  await openBook('moby-dick-opening.txt', { as: 'other.txt' });
  await book.page.evaluate(() => {
    // The same sentence marked in another book is another mark.
    state.highlights = [{ id: 1700000000001, bookKey: 'another-book', text: 'Call me Ishmael.', color: 'blue', page: 1, note: '', tags: [], ts: '' }];
    state.bookmarks = [];
    persist();
  });
  await openBook('nrv-shared.nrv');
  const after = await book.page.evaluate(async () => {
    integrateNrvAnnotations();
    await __until(() => document.querySelector('.confirm-overlay'));
    const question = document.querySelector('.confirm-msg').textContent;
    [...document.querySelectorAll('.confirm-overlay button')].find((b) => b.textContent === 'Integrate').click();
    await __until(() => document.querySelector('.confirm-overlay'));
    const style = document.querySelector('.confirm-msg').textContent;
    [...document.querySelectorAll('.confirm-overlay button')].find((b) => b.textContent === 'Keep mine').click();
    const key = getCurrentBookKey();
    const mine = state.highlights.filter((x) => x.bookKey === key);
    return {
      question, style, key,
      mine,
      bookmarks: state.bookmarks.filter((x) => x.bookKey === key),
      stored: JSON.parse(localStorage.getItem('norva_highlights')).length,
      banner: Boolean(document.getElementById('nrv-sandbox-banner')),
      sandbox: state._nrvSandboxAnnotations,
      shared: getNrvSandboxedHighlights().length,
      notice: document.getElementById('notif').textContent,
    };
  });
  assert.equal(after.question, 'Integrate 2 highlights and 1 bookmark from "Loomings Shared" into your library?\n\nThey will be merged with your own notes and saved permanently.');
  assert.equal(after.style, 'This bundle uses "box" highlight style. Apply it to your library?');
  assert.equal(after.mine.length, 2);
  assert.equal(after.bookmarks.length, 1);
  const ids = new Set([...after.mine, ...after.bookmarks].map((m) => m.id));
  assert.equal(ids.size, 3);
  for (const id of [1700000000001, 1700000000002, 1700000000003]) assert.ok(!ids.has(id), 'the sender\'s ids are not taken over');
  assert.ok(after.mine.every((m) => m._integrated === true && m._integratedFrom === 'Loomings Shared'));
  assert.equal(after.stored, 3);
  assert.equal(after.banner, false);
  assert.equal(after.sandbox, null);
  assert.equal(after.shared, 0);
  // Integrating twice is not possible: nothing is left to integrate.
  const again = await book.page.evaluate(() => { integrateNrvAnnotations(); return document.querySelectorAll('.confirm-overlay').length; });
  assert.equal(again, 0);
});

// Local storage that refuses the bookmarks (over its quota) after it took
// the highlights: nothing is integrated, what storage holds is as before,
// and the shared marks stay in their banner for another try.
test('an integration whose marks cannot be stored integrates nothing and keeps the banner', async () => {
  await openBook('moby-dick-opening.txt', { as: 'other.txt' });
  await book.page.evaluate(() => { state.highlights = []; state.bookmarks = []; persist(); });
  await openBook('nrv-shared.nrv');
  await book.page.evaluate(() => __until(() => document.getElementById('nrv-sandbox-banner')));
  await withStorageRefusing(book.page, 'norva_bookmarks', () => book.page.evaluate(async () => {
    integrateNrvAnnotations();
    await __until(() => document.querySelector('.confirm-overlay'));
    [...document.querySelectorAll('.confirm-overlay button')].find((b) => b.textContent === 'Integrate').click();
    await __sleep(50);
  }));
  const got = await book.page.evaluate(() => {
    return {
      notice: document.getElementById('notif').textContent,
      lists: [state.highlights.length, state.bookmarks.length],
      stored: [JSON.parse(localStorage.getItem('norva_highlights')).length, JSON.parse(localStorage.getItem('norva_bookmarks')).length],
      banner: Boolean(document.getElementById('nrv-sandbox-banner')),
      shared: getNrvSandboxedHighlights().length,
      style: document.querySelectorAll('.confirm-overlay').length,
    };
  });
  assert.deepEqual(got, {
    notice: 'Not integrated — the highlights and bookmarks could not be stored',
    lists: [0, 0], stored: [0, 0], banner: true, shared: 2, style: 0,
  });
});

test('opening another book drops the shared marks; opening the bundle again brings them back', async () => {
  await openBook('nrv-shared.nrv');
  assert.equal((await sandbox()).shared, 2);
  await openBook('moby-dick-opening.txt');
  const gone = await sandbox();
  assert.equal(gone.box, null);
  assert.equal(gone.source, null);
  assert.equal(await book.page.evaluate(() => Boolean(document.getElementById('nrv-sandbox-banner'))), false);
  await openBook('nrv-shared.nrv');
  assert.equal((await sandbox()).shared, 2);
});

test('the open book exports as a bundle: entries and manifest keys in order, the PDF byte-equal', async () => {
  const pdf = Array.from(readFileSync(path.join(FIXTURES, 'colours.pdf')));
  await book.page.evaluate(async (b) => {
    loadFile(new File([new Uint8Array(b)], 'colours.pdf'));
    await __until(() => state.fileType === 'pdf' && state.totalPages > 0 && !document.getElementById('loading').classList.contains('active'));
  }, pdf);
  await book.page.evaluate(() => {
    state.highlights.push({ id: 42, bookKey: getCurrentBookKey(), text: 'red square', color: 'rose', page: 1, note: 'a note', tags: [], ts: new Date().toISOString() });
    persist();
  });
  const [download] = await Promise.all([book.page.waitForEvent('download'), book.page.evaluate(() => exportNrvBundle())]);
  const dir = mkdtempSync(path.join(os.tmpdir(), 'norva-nrv-'));
  const file = path.join(dir, download.suggestedFilename());
  await download.saveAs(file);
  assert.equal(download.suggestedFilename(), 'colours.nrv');
  const entries = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(entries, ['book.pdf', 'annotations.json', 'analysis.json', 'subjects.json', 'manifest.json', 'README.md']);
  const manifest = execFileSync('sh', ['-c', 'unzip -p "$1" manifest.json | jq -c keys_unsorted', 'sh', file], { encoding: 'utf8' }).trim();
  assert.equal(manifest, JSON.stringify(['_nrv', 'version', 'title', 'fileName', 'fileType', 'fileSize', 'contentHash',
    'wordCount', 'totalPages', 'lastPage', 'exportedAt', 'exportedBy', 'highlights', 'bookmarks', 'subjects']));
  const bookBytes = execFileSync('unzip', ['-p', file, 'book.pdf']);
  assert.ok(bookBytes.equals(readFileSync(path.join(FIXTURES, 'colours.pdf'))));
  const m = JSON.parse(execFileSync('unzip', ['-p', file, 'manifest.json'], { encoding: 'utf8' }));
  assert.equal(m._nrv, true);
  assert.equal(m.fileSize, bookBytes.length);
  assert.equal(m.highlights, 1);
  const readme = execFileSync('unzip', ['-p', file, 'README.md'], { encoding: 'utf8' });
  assert.match(readme, /> red square\n\n\*Note: a note\*\n\n— p\.1/);

  // The bundle opens again like a book, its mark in the sandbox.
  const bytes = Array.from(readFileSync(file));
  const back = await book.page.evaluate(async (b) => {
    loadFile(new File([new Uint8Array(b)], 'colours.nrv'));
    await __until(() => state.fileType === 'pdf' && state.totalPages > 0 && state._nrvSandboxAnnotations);
    return state._nrvSandboxAnnotations.highlights.map((x) => x.text);
  }, bytes);
  assert.deepEqual(back, ['red square']);
});

test('a bundle\'s book saved after integration keeps its origin and the integrated subjects', async () => {
  await openBook('nrv-shared.nrv');
  const rec = await book.page.evaluate(async () => {
    integrateNrvAnnotations();
    await __until(() => document.querySelector('.confirm-overlay'));
    [...document.querySelectorAll('.confirm-overlay button')].find((b) => b.textContent === 'Integrate').click();
    await __until(() => document.querySelector('.confirm-overlay'));
    [...document.querySelectorAll('.confirm-overlay button')].find((b) => b.textContent === 'Keep mine').click();
    await saveToLibrary(state.currentFile, state.currentAB, 'local');
    const all = await libGetAll();
    const r = all.find((x) => x.name === state.fileName);
    return { subjects: r.subjects, fromNrv: r._fromNrv, source: r._nrvSource };
  });
  assert.deepEqual(rec, { subjects: ['Sea', 'Whaling'], fromNrv: true, source: 'Loomings Shared' });
});
