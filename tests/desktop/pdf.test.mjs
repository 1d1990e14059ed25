// A PDF in the real WebKit view of norva: opened by a launch argument, its
// first page drawn by the WebAssembly engine, its words selectable with the
// pointer; its pages turned with the keyboard and its text searched.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, click, freshProfile, keys, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

test('a PDF opens from the command line with its first page drawn and its words selectable', async () => {
  const home = freshProfile();
  const book = path.join(home, 'The River Book.pdf');
  copyFileSync(path.join(FIXTURES, 'outline-lo.pdf'), book);
  const s = await startNorva({ home, args: [book] });
  try {
    const view = await s.waitFor(() => {
      const wrap = document.querySelector('#canvas-area .pdf-page-wrap');
      const canvas = wrap && wrap.querySelector('canvas');
      const layer = wrap && wrap.querySelector('.pdf-text-layer');
      if (!canvas || !layer || !layer.querySelector('span')) return false;
      if (document.getElementById('loading').classList.contains('active')) return false;
      const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 100 && d[i + 1] < 100 && d[i + 2] < 100) dark++;
      return {
        page: wrap.dataset.page,
        size: [canvas.width, canvas.height],
        dark,
        total: document.getElementById('page-total').textContent,
        title: document.getElementById('book-title').textContent.trim(),
        toc: [...document.querySelectorAll('#toc-list .toc-item')].map((e) => e.textContent),
        words: [...layer.querySelectorAll('span')].map((e) => e.textContent),
      };
    }, { timeout: 20000 });
    assert.equal(view.page, '1');
    assert.equal(view.total, '/ 3');
    assert.equal(view.title, 'The River Book');
    assert.ok(view.size[0] > 300 && view.size[1] > 400, `canvas ${view.size}`);
    assert.ok(view.dark > 100, `${view.dark} dark pixels`);
    assert.deepEqual(view.toc, ['Part One', 'A Walk', 'The Bridge', 'Part Two <b> & Co', 'Night', 'Part Three']);
    // A line's last word carries the blank between lines.
    assert.deepEqual(view.words.slice(0, 7), ['Part ', 'One ', 'The ', 'first ', 'part ', 'opens ', 'on ']);

    // This driver has no pointer actions; the selection is made the way a
    // drag makes it: from the caret positions that hit-testing finds under
    // the pointer at the start of "The" and the end of "opens".
    // A book opened from disk is offered for the library over the page;
    // the reader answers it before selecting.
    await answerSavePrompt(s);
    const picked = await s.run(() => {
      const spans = [...document.querySelectorAll('.pdf-page-wrap .pdf-text-layer span')];
      const from = spans.find((e) => e.textContent === 'The ').getBoundingClientRect();
      // The printed word without its trailing blank.
      const word = document.createRange();
      word.setStart(spans.find((e) => e.textContent === 'opens ').firstChild, 0);
      word.setEnd(word.startContainer, 5);
      const to = word.getBoundingClientRect();
      const y = from.top + from.height / 2;
      const a = document.caretRangeFromPoint(from.left + 0.5, y);
      const b = document.caretRangeFromPoint(to.right - 1, y);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.setBaseAndExtent(a.startContainer, a.startOffset, b.startContainer, b.startOffset);
      return {
        hit: [a.startContainer.parentElement.textContent, b.startContainer.parentElement.textContent],
        inLayer: [a.startContainer, b.startContainer].every((n) => n.parentElement.closest('.pdf-text-layer') !== null),
      };
    });
    assert.deepEqual(picked.hit, ['The ', 'opens ']);
    assert.equal(picked.inLayer, true);
    const selected = await s.run(() => window.getSelection().toString());
    assert.equal(selected, 'The first part opens');
  } finally {
    await s.close();
  }
});

// The page drawn in the reading area and the words of its text layer.
const drawnPage = (session, n) => session.waitFor((want) => {
  const wraps = [...document.querySelectorAll('#canvas-area .pdf-page-wrap')];
  const layer = wraps.length === 1 && wraps[0].querySelector('.pdf-text-layer');
  return state.currentPage === want && layer && wraps[0].dataset.page === String(want) && layer.querySelector('span') && {
    field: document.getElementById('page-input').value,
    words: [...layer.querySelectorAll('span')].map((e) => e.textContent.trim()),
  };
}, { timeout: 10000 }, n);

test('a PDF: arrow keys turn its pages, Ctrl+F finds a word and its hit marks the drawn page', async () => {
  const home = freshProfile();
  const book = path.join(home, 'nine.pdf');
  copyFileSync(path.join(FIXTURES, 'pages-9.pdf'), book);
  const s = await startNorva({ home, args: [book] });
  try {
    await s.waitFor(() => state.totalPages === 9 && !document.getElementById('loading').classList.contains('active'),
      { timeout: 20000 });
    assert.deepEqual((await drawnPage(s, 1)).words, ['Page', '1', 'heading', 'alpha1', 'bravo1', 'charlie1']);

    keys('Right');
    assert.deepEqual(await drawnPage(s, 2), { field: '2', words: ['Page', '2', 'heading', 'alpha2', 'bravo2', 'charlie2'] });
    keys('Down', 'Left', 'Left', 'Up');
    await drawnPage(s, 1);

    keys('ctrl+f');
    await s.waitFor(() => document.activeElement === document.getElementById('search-input'));
    keys('b', 'r', 'a', 'v', 'o', '7');
    const listed = await s.waitFor(() => {
      const items = [...document.querySelectorAll('#search-results .search-result')];
      return items.length === 1 && {
        count: document.getElementById('search-count').textContent,
        page: items[0].querySelector('.search-result-pg').textContent,
      };
    });
    assert.deepEqual(listed, { count: '1 result found', page: 'Page ~7' });

    await click(s, '#search-results .search-result');
    await drawnPage(s, 7);
    const marks = await s.waitFor(() => {
      const m = [...document.querySelectorAll('.pdf-page-wrap[data-page="7"] .textLayer mark.norva-search')];
      return m.length > 0 && m.map((e) => e.textContent);
    });
    assert.deepEqual(marks, ['bravo7']);
  } finally {
    await s.close();
  }
});
