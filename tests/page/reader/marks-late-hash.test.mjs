// A book's marks are filed under its content hash. A PDF is shown, and its
// marks listed, before its hash is known; when the hash lands after that
// (a slow machine, a long book), the lists and the shown page are brought
// up to date.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { usePage } from '../harness.mjs';
import { FIXTURES, openBook, useBookPage } from '../format-fixtures.mjs';

const h = usePage();
const book = useBookPage(h);

// Opens the PDF and answers once its first page's text is shown and its
// marks have been listed.
async function openPdf(page, name) {
  const bytes = Array.from(await fs.readFile(path.join(FIXTURES, name)));
  await page.evaluate(async ([b, n]) => {
    loadFile(new File([new Uint8Array(b)], n));
    await __until(() => state.fileName === n && document.querySelector('.pdf-page-wrap .textLayer span') &&
      _annListedSeq === state._openSeq, 30000);
  }, [bytes, name]);
}

test('marks filed under a PDF\'s content hash are listed and painted when the hash comes after its first page', async () => {
  const { page } = book;
  await openPdf(page, 'outline-lo.pdf');
  const hash = await page.evaluate(async () => {
    await __until(() => state._contentHash);
    const key = state._contentHash;
    const text = document.querySelector('.pdf-page-wrap .textLayer').textContent.trim().split(/\s+/).slice(0, 2).join(' ');
    state.highlights = [{ id: 7, bookKey: key, text, color: 'teal', page: 1, epubHref: null, note: '', tags: [], ts: '2024-03-05T10:00:00.000Z' }];
    state.bookmarks = [{ id: 8, bookKey: key, label: 'Dusk', page: 1, fileType: 'pdf', epubHref: null, ts: '2024-03-05T10:00:00.000Z' }];
    persist();
    // The hash of the next open comes well after its first page.
    const real = window.computeContentHash;
    window.__hashes = 0;
    window.computeContentHash = (ab) => new Promise((resolve) => {
      setTimeout(() => { window.__hashes++; resolve(real(ab)); }, 3000);
    });
    return key;
  });
  assert.ok(hash);
  await openBook(page, 'novel.txt');
  await openPdf(page, 'outline-lo.pdf');
  const listed = () => page.evaluate(() => ({
    hashes: window.__hashes,
    notes: Array.from(document.querySelectorAll('#notes-list .hl-note-item'), (e) => Number(e.dataset.id)),
    marks: Array.from(document.querySelectorAll('#bm-list .bm-label'), (e) => e.textContent),
    painted: document.querySelectorAll('.pdf-page-wrap .textLayer mark.norva-hl').length,
  }));
  // The open has listed its marks before its hash: the case this test is about.
  assert.deepEqual(await listed(), { hashes: 0, notes: [], marks: [], painted: 0 });
  await page.evaluate(() => __until(() => window.__hashes === 1, 10000));
  await page.evaluate(() => __until(() => document.querySelector('.pdf-page-wrap .textLayer mark.norva-hl'), 3000)).catch(() => {});
  const late = await listed();
  assert.deepEqual([late.hashes, late.notes, late.marks], [1, [7], ['Dusk']]);
  assert.ok(late.painted > 0, 'the highlight is painted on the shown page');
});
