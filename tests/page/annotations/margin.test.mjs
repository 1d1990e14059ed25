// Margin marks: the glyph column beside each PDF page that has marks, and
// the text viewer's strip with one glyph per page; they follow the open
// book and disappear with its last annotation.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook, fakePdf, words } from '../reader-fixtures.mjs';

const h = usePage();

function marginHelpers() {
  window.__rec = (kind, page, extra = {}) => {
    const rec = { id: Math.random(), bookKey: getBestBookKey(), page, ts: new Date().toISOString(), ...extra };
    if (kind === 'bm') state.bookmarks.push({ label: 'b', fileType: state.fileType, ...rec });
    else state.highlights.push({ text: 'some text', color: 'yellow', note: '', tags: [], ...rec });
  };
  window.__strip = () => {
    const strip = document.getElementById('txt-margin-col');
    if (!strip) return null;
    const height = strip.getBoundingClientRect().height;
    return Array.from(strip.querySelectorAll('.margin-glyph')).map((g) => [g.textContent, g.title, g.className,
      Math.round((g.getBoundingClientRect().top - strip.getBoundingClientRect().top) / height * 100)]);
  };
}

test('PDF: a column beside each page with marks, glyphs in order with their counts', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(marginHelpers);
    await fakePdf(page, { pages: 5 });
    const got = await page.evaluate(() => {
      const area = document.getElementById('canvas-area');
      for (const n of [1, 2, 3]) {
        const wrap = document.createElement('div');
        wrap.className = 'pdf-page-wrap';
        wrap.dataset.page = String(n);
        wrap.style.width = '300px';
        wrap.style.height = '400px';
        area.appendChild(wrap);
      }
      __rec('hl', 2);
      __rec('hl', 2, { note: 'why here?' });
      __rec('bm', 2);
      __rec('hl', 3, { note: '   ' });
      __rec('bm', 3, { bookKey: 'other-book' });
      __rec('hl', 1, { bookKey: 'other-book' });
      renderMarginMarks();
      renderMarginMarks();
      const cols = Array.from(document.querySelectorAll('.pdf-page-wrap')).map((wrap) => {
        const col = wrap.querySelectorAll('.margin-mark-col');
        const top = wrap.getBoundingClientRect().top;
        return [wrap.dataset.page, col.length, Array.from(wrap.querySelectorAll('.margin-glyph')).map((g) =>
          [g.textContent, g.title, g.classList[1], Math.round(g.getBoundingClientRect().top - top)])];
      });
      const col = document.querySelector('.pdf-page-wrap[data-page="2"] .margin-mark-col');
      const cs = getComputedStyle(col);
      const colLook = [cs.position, cs.width, cs.pointerEvents, cs.zIndex, col.getBoundingClientRect().right === col.parentElement.getBoundingClientRect().right];
      switchPTab('analysis');
      col.querySelector('.margin-glyph-bm').click();
      return { cols, colLook, notes: document.getElementById('ptab-notes').style.display, hover: getComputedStyle(col.firstChild).opacity };
    });
    assert.deepEqual(got.cols, [
      ['1', 0, []],
      ['2', 1, [['●', '2 highlights', 'margin-glyph-hl', 8], ['✎', '1 note', 'margin-glyph-note', 20], ['❖', 'Bookmark', 'margin-glyph-bm', 32]]],
      ['3', 1, [['●', '1 highlight', 'margin-glyph-hl', 8]]],
    ]);
    assert.deepEqual(got.colLook, ['absolute', '20px', 'none', '3', true]);
    assert.equal(got.notes, '', 'a glyph opens the Notes tab');
    assert.equal(got.hover, '0.55');
  });
});

test('text viewer: one glyph per page in page order, placed by page, the kind that matters most', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(marginHelpers);
    assert.equal(await openTxtBook(page, words(1790), 'three.txt'), 3);
    const got = await page.evaluate(async () => {
      __rec('hl', 3, { note: 'a note' });
      __rec('hl', 1);
      __rec('hl', 2);
      __rec('bm', 2);
      renderMarginMarks();
      const strip = __strip();
      document.querySelector('#txt-margin-col .margin-glyph[title="p.3"]').click();
      await __until(() => state.txtCurrentPage === 3);
      return { strip, page: state.txtCurrentPage, inArea: document.getElementById('txt-margin-col').parentElement.id };
    });
    assert.deepEqual(got.strip, [
      ['●', 'p.1', 'margin-glyph margin-glyph-hl', 0],
      ['❖', 'p.2', 'margin-glyph margin-glyph-hl', 33],
      ['✎', 'p.3', 'margin-glyph margin-glyph-hl', 67],
    ]);
    assert.deepEqual([got.page, got.inArea], [3, 'canvas-area']);
  });
});

test('the strip goes with the last annotation, with the book, and in EPUB', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(marginHelpers);
    await openTxtBook(page, words(700), 'first.txt');
    const got = await page.evaluate(async (text) => {
      const out = {};
      __rec('hl', 2);
      renderMarginMarks();
      out.first = __strip();
      // Deleting the last one repaints through the store write.
      deleteHighlight(state.highlights[0].id);
      await __until(() => !document.getElementById('txt-margin-col'));
      out.afterDelete = __strip();
      __rec('hl', 1);
      renderMarginMarks();
      out.again = __strip().length;
      loadFile(new File([text], 'second.txt'));
      await __until(() => state.fileName === 'second.txt' && document.querySelector('#txt-viewer .txt-page-body'));
      await __sleep(100);
      out.second = __strip();
      __rec('bm', 2);
      renderMarginMarks();
      out.secondOwn = __strip();
      state.fileType = 'epub';
      renderMarginMarks();
      out.epub = __strip();
      return out;
    }, words(700, 5));
    assert.deepEqual(got.first.map((g) => g[1]), ['p.2']);
    assert.equal(got.afterDelete, null);
    assert.equal(got.again, 1);
    assert.equal(got.second, null, 'the next book shows none of the first one\'s glyphs');
    assert.deepEqual(got.secondOwn.map((g) => [g[0], g[1]]), [['❖', 'p.2']]);
    assert.equal(got.epub, null);
  });
});
