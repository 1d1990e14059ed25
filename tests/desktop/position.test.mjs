// The reading position of library books in the real window: a book reopened
// from its record, or opened again from its file by any road (a second
// launch, a drop, a renamed copy, a launch argument), shows the page it was
// left at, and its record keeps that page.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { freshProfile, secondLaunch, simulateDrop, startNorva } from './harness.mjs';
import { longCrlfText } from '../fixtures/book-texts.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// Waits until `name` is open and drawn, and answers what the reader shows.
function opened(s, name, page = null) {
  return s.waitFor((n, want) => {
    if (state.fileName !== n || document.getElementById('loading').classList.contains('active')) return false;
    const frame = document.querySelector('#epub-container iframe');
    const section = frame && frame.contentDocument && frame.contentDocument.body;
    const drawn = state.fileType === 'pdf'
      ? [...document.querySelectorAll('#canvas-area .pdf-page-wrap')].map((w) => Number(w.dataset.page))[0]
      : state.fileType === 'epub' ? (section && section.textContent.trim() ? state.currentPage : 0)
        : Number((/Page (\d+) of/.exec(document.querySelector('#txt-viewer .txt-pg-nav')?.textContent || '') || [])[1]);
    if (!drawn || (want !== null && drawn !== want)) return false;
    return { page: state.currentPage, drawn, field: Number(document.getElementById('page-input').value), libId: state._libId };
  }, { timeout: 30000 }, name, page);
}

// Another book opened flushes the pending position of the one before it.
async function openOther(s, home) {
  await secondLaunch(home, [path.join(home, 'other.txt')]);
  await opened(s, 'other.txt');
}

const lastPage = (s, id) => s.run(async (i) => (await libGet(i)).lastPage, id);

describe('library books open where the reader left them', () => {
  const home = freshProfile();
  const BOOKS = [
    { what: 'a long CR LF text', name: 'whaling.txt', write: (p) => writeFileSync(p, longCrlfText()), page: 200 },
    { what: 'a pandoc DOCX', name: 'thirty-chapters-pandoc.docx', write: (p) => copyFileSync(path.join(FIXTURES, 'thirty-chapters-pandoc.docx'), p), page: 9 },
    { what: 'a PDF', name: 'pages-64.pdf', write: (p) => copyFileSync(path.join(FIXTURES, 'pages-64.pdf'), p), page: 57 },
    { what: 'a pandoc EPUB', name: 'thirty-chapters-pandoc.epub', write: (p) => copyFileSync(path.join(FIXTURES, 'thirty-chapters-pandoc.epub'), p), page: 14 },
  ];
  const ids = {};
  let s;
  before(async () => {
    writeFileSync(path.join(home, 'other.txt'), 'Another book\n\nOpened in between.');
    for (const b of BOOKS) b.write(path.join(home, b.name));
    s = await startNorva({ home });
    // Each book saved to the library, its record left at a page well inside it.
    for (const b of BOOKS) {
      await secondLaunch(home, [path.join(home, b.name)]);
      await opened(s, b.name);
      // The open is over once its book is offered for the library (an EPUB
      // is shown before its text is read): its position save is due then.
      await s.waitFor(() => !document.getElementById('save-prompt').hidden, { timeout: 30000 });
      ids[b.name] = await s.run(async (page) => {
        const rec = await saveToLibrary(state.currentFile, state.currentAB, 'local');
        rec.lastPage = page;
        await libPut(rec);
        return rec.id;
      }, b.page);
    }
    await openOther(s, home);
  });
  after(async () => { await s?.close(); });

  for (const b of BOOKS) {
    test(`${b.what} reopened from its record shows its saved page, and the record keeps it`, async () => {
      await s.run((id) => openFromLibrary(id), ids[b.name]);
      const got = await opened(s, b.name, b.page);
      assert.deepEqual([got.page, got.field, got.libId], [b.page, b.page, ids[b.name]]);
      await openOther(s, home);
      assert.equal(await lastPage(s, ids[b.name]), b.page);
    });
  }

  const ROADS = [
    { road: 'a second launch', book: 'whaling.txt', open: (file) => secondLaunch(home, [file]) },
    { road: 'a drop on the window', book: 'thirty-chapters-pandoc.docx', open: async (file) => simulateDrop([file]) },
    { road: 'a drop on the window', book: 'thirty-chapters-pandoc.epub', open: async (file) => simulateDrop([file]) },
    {
      road: 'a renamed copy, known by its content', book: 'pages-64.pdf', opens: 'Renamed Copy.pdf',
      open: (file) => {
        const copy = path.join(home, 'Renamed Copy.pdf');
        copyFileSync(file, copy);
        return secondLaunch(home, [copy]);
      },
    },
  ];
  for (const r of ROADS) {
    test(`opened from its file by ${r.road}, a library book (${r.book}) shows its saved page`, async () => {
      const b = BOOKS.find((x) => x.name === r.book);
      await r.open(path.join(home, b.name));
      const got = await opened(s, r.opens || b.name, b.page);
      assert.deepEqual([got.page, got.libId], [b.page, ids[b.name]]);
      await openOther(s, home);
      assert.equal(await lastPage(s, ids[b.name]), b.page);
    });
  }

  test('opened from a launch argument after a restart, a library book shows its saved page', async () => {
    await s.close();
    s = await startNorva({ home, args: [path.join(home, 'whaling.txt')] });
    const got = await opened(s, 'whaling.txt', 200);
    assert.deepEqual([got.page, got.libId], [200, ids['whaling.txt']]);
    await secondLaunch(home, [path.join(home, 'thirty-chapters-pandoc.epub')]);
    const epub = await opened(s, 'thirty-chapters-pandoc.epub', 14);
    assert.deepEqual([epub.page, epub.libId], [14, ids['thirty-chapters-pandoc.epub']]);
    await openOther(s, home);
    assert.equal(await lastPage(s, ids['thirty-chapters-pandoc.epub']), 14);
  });
});
