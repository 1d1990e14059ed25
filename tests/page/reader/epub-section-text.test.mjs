// A section's text read straight from its markup is the text its cleaned
// document gives, and markup whose document could differ (not well formed,
// entities named by a document type, content the cleaning removes) is left
// to the document.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';
import { REFUSED, SAME, compareSectionTexts } from './epub-section-cases.mjs';

const h = usePage();
const book = useBookPage(h);

test('a section whose markup is plain XHTML gives the same text read from the markup as from its cleaned document', async () => {
  const r = await book.page.evaluate(compareSectionTexts, { same: SAME, refused: REFUSED });
  r.same.forEach(([markup, doc], i) => {
    assert.notEqual(markup, null, `case ${i} is read from its markup`);
    assert.equal(markup, doc, `case ${i}`);
  });
  r.refused.forEach((got, i) => assert.equal(got, null, `refused case ${i}: ${REFUSED[i]}`));
});

// text, its white space folded as a reader reads it
const FOLDS = [
  ['', ''],
  [' \n\t ', ''],
  ['a b', 'a b'],
  ['  two  blanks  ', 'two blanks'],
  ['a\tb\nc\r\nd\fe\vf', 'a b c d e f'],
  ['a \n b\n \nc', 'a b c'],
  ['line\u2028and\u2029paragraph', 'line and paragraph'],
  ['\u00a0kept\u00a0 \u00a0', '\u00a0kept\u00a0 \u00a0'],
  ['a \u3000 b', 'a \u3000 b'],
];

test('the white space of a section is folded: every run of it one blank, none at either end, no-break spaces kept', async () => {
  const got = await book.page.evaluate((list) => list.map((t) => _epubFoldSpace(t)), FOLDS.map(([t]) => t));
  FOLDS.forEach(([text, folded], i) => assert.equal(got[i], folded, JSON.stringify(text)));
});

test('a book of plain XHTML sections is read from its markup, with the text and chapters the documents give', async () => {
  const bytes = await fixtureBytes('thirty-chapters-pandoc.epub');
  const opened = await openEpub(book.page, bytes, { name: 'river.epub' });
  assert.equal(opened.notice, '');
  const r = await book.page.evaluate(async () => {
    const sections = _epubDistinctSections(state.epubBook);
    let loads = 0;
    for (const s of sections) {
      const load = s.load.bind(s);
      s.load = (...a) => { loads++; return load(...a); };
    }
    const readAll = async () => {
      loads = 0;
      const got = _epubGathered();
      await _epubSectionTexts(state.epubBook, state._openSeq, got);
      const { fullText, chapters } = _epubSettleText(got);
      return { fullText, chapters: chapters.map((c) => [c.title, c.href, c.text.length]), loads };
    };
    const byMarkup = await readAll();
    const kept = epubSectionMarkupText;
    epubSectionMarkupText = () => null;
    try {
      return { byMarkup, byDocuments: await readAll(), sections: sections.length, shown: state.fullText };
    } finally {
        epubSectionMarkupText = kept;
    }
  });
  assert.ok(r.sections > 30);
  assert.equal(r.byMarkup.loads, 0, 'no section was parsed into a document');
  assert.equal(r.byDocuments.loads, r.sections);
  assert.equal(r.byMarkup.fullText, r.byDocuments.fullText);
  assert.deepEqual(r.byMarkup.chapters, r.byDocuments.chapters);
  assert.equal(r.shown, r.byMarkup.fullText);
});
