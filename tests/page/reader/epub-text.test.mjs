// The EPUB's text, read section by section after the book is shown, in
// slices that give the page its turns: a newer open that begins between two
// slices stops the reading, and nothing of the older book lands in the
// newer one's text, chapters or search places.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);

test('the text and chapters of every section are read whole, in spine order', async () => {
  const got = await openEpub(book.page, await fixtureBytes('thirty-chapters-pandoc.epub'), { name: 'river.epub' });
  assert.equal(got.notice, '');
  const titles = got.chapters.map(([title]) => title);
  const roman = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X'];
  assert.deepEqual(titles.slice(-30, -20), roman.map((n) => 'CHAPTER ' + n));
  assert.equal(titles[titles.length - 1], 'CHAPTER XXX');
  const at = titles.slice(-30).map((t) => got.fullText.indexOf(t));
  assert.ok(at.every((v, i) => v >= 0 && (i === 0 || v > at[i - 1])), 'each chapter once, in order, in the full text');
});

test('a newer open between two slices of the text reading leaves the new book alone', async () => {
  const bytes = Array.from(await fixtureBytes('thirty-chapters-pandoc.epub'));
  const r = await book.page.evaluate(async (b) => {
    const note = 'A short note about the river and its ferry.\n\nIt flows on past the quay.\n';
    // Two slices of sections are read by the third call.
    const slices = __openAtSlice(3, () => loadFile(new File([note], 'note.txt')));
    try {
      loadFile(new File([new Uint8Array(b)], 'river.epub'));
      await __until(() => state.fileName === 'note.txt' && state.totalPages > 0 &&
        !document.getElementById('loading').classList.contains('active'));
      await __sleep(500);
      return {
        calls: slices.calls(),
        type: state.fileType,
        text: state.fullText,
        chapters: state.chapterTexts.map((c) => [c.title, c.href || null]),
        starts: state.epubTextStarts.length,
      };
    } finally {
      slices.restore();
    }
  }, bytes);
  assert.equal(r.calls, 3, 'the reading stopped at the slice after the newer open began');
  assert.equal(r.type, 'txt');
  assert.match(r.text, /It flows on past the quay\./);
  assert.ok(!r.text.includes('CHAPTER'), 'no text of the replaced book');
  assert.ok(r.chapters.every(([, href]) => href === null), `no section of the replaced book among the chapters: ${JSON.stringify(r.chapters)}`);
  assert.equal(r.starts, 0);
});
