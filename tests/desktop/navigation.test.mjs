// Reading a text book in the real window with the keyboard: the arrow keys
// turn its pages, Ctrl+F opens the search, typing lists the marked hits, and
// a hit shows its page with the query marked in the text.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { click, freshProfile, keys, startNorva } from './harness.mjs';

// Three pages of the text viewer (600 words each); the lamp is mentioned on
// the second and the third.
function writeBook(home) {
  const filler = (from, n) => Array.from({ length: n }, (_, i) => `tide${from + i}`).join(' ');
  const text = ['The Tide Tables', '',
    filler(1, 597), '',
    'The lamp was lit at dusk.', filler(700, 594), '',
    'Morning came and the lamp went out.', filler(1400, 300)].join('\n');
  const file = path.join(home, 'tide-tables.txt');
  writeFileSync(file, text);
  return file;
}

// Waits until page `n` is shown and answers what the toolbar and the page
// show.
const pageShown = (session, n) => session.waitFor((want) => state.currentPage === want && {
  field: document.getElementById('page-input').value,
  first: document.querySelector('#txt-viewer .txt-page-body').textContent.trim().split(/\s+/)[0],
}, {}, n);

test('a text book: arrow keys turn pages, Ctrl+F finds and marks the hits', async () => {
  const home = freshProfile();
  const book = writeBook(home);
  const s = await startNorva({ home, args: [book] });
  try {
    await s.waitFor(() => state.totalPages === 3 && document.querySelector('#txt-viewer .txt-page-body') !== null,
      { timeout: 15000 });
    keys('Right');
    assert.deepEqual(await pageShown(s, 2), { field: '2', first: 'The' });

    keys('Down', 'Down');
    assert.deepEqual(await pageShown(s, 3), { field: '3', first: 'Morning' }, 'the last page stays the last');
    keys('Left');
    await pageShown(s, 2);

    keys('ctrl+f');
    await s.waitFor(() => !document.getElementById('search-box').hidden &&
      document.activeElement === document.getElementById('search-input'));
    keys('L', 'A', 'M', 'P');
    // "lam" finds the same two lines: wait for the results of the whole word.
    const listed = await s.waitFor(() => {
      const items = [...document.querySelectorAll('#search-results .search-result')];
      const whole = [...document.querySelectorAll('#search-results mark')].every((m) => m.textContent.toLowerCase() === 'lamp');
      return items.length === 2 && whole && document.getElementById('search-input').value.toLowerCase() === 'lamp' && {
        count: document.getElementById('search-count').textContent,
        pages: items.map((i) => i.querySelector('.search-result-pg').textContent),
        marks: items.map((i) => [...i.querySelectorAll('.search-result-ctx mark')].map((m) => m.textContent)),
      };
    });
    assert.deepEqual(listed, { count: '2 results found', pages: ['Page ~2', 'Page ~3'], marks: [['lamp'], ['lamp']] });

    // Arrows typed in the field move its caret, not the book.
    keys('Right', 'Left', 'Down');
    assert.equal(await s.run(() => state.currentPage), 2);

    await click(s, '#search-results .search-result:last-child');
    const marked = await s.waitFor(() => {
      const marks = [...document.querySelectorAll('#txt-viewer mark.norva-search')];
      return state.currentPage === 3 && marks.length > 0 && marks.map((m) => m.textContent);
    });
    assert.deepEqual(marked, ['lamp']);

    await click(s, '#search-box .search-close');
    // The marks go with the box, though a loaded machine may take a moment.
    const closed = await s.waitFor(() => document.getElementById('search-box').hidden
      && !document.querySelector('#txt-viewer mark.norva-search') && {
      marks: document.querySelectorAll('#txt-viewer mark.norva-search').length,
      list: document.getElementById('search-results').hidden,
    });
    assert.deepEqual(closed, { marks: 0, list: true });
  } finally {
    await s.close();
  }
});
