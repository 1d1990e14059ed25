// A highlight made in the real window: selected text, the highlight keys,
// a tag typed into the prompt; after a restart the text book shows the mark
// painted in its text, its glyph in the margin and the tag in the notes.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { freshProfile, keys, selectInTextPage, startNorva } from './harness.mjs';

const PHRASE = 'the lighthouse keeper';

function writeBook(home) {
  const filler = (from, n) => Array.from({ length: n }, (_, i) => `swell${from + i}`).join(' ');
  const text = ['The Light on the Point', '',
    `Every evening ${PHRASE} climbed the stair.`, '',
    filler(1, 700), '',
    'Nobody else went up.'].join('\n');
  const file = path.join(home, 'lighthouse.txt');
  writeFileSync(file, text);
  return file;
}

const firstPageShown = (s) => s.waitFor(() => state.fileName === 'lighthouse.txt' && state.txtCurrentPage === 1 &&
  document.querySelector('#txt-viewer .txt-page-body') !== null, { timeout: 30000 });

// What the text viewer and its margin show of the open book's highlights.
const painted = (s) => s.waitFor(() => {
  const marks = [...document.querySelectorAll('#txt-viewer mark.norva-hl')];
  const glyphs = [...document.querySelectorAll('#txt-margin-col .margin-glyph')];
  if (!marks.length || !glyphs.length) return false;
  return {
    marks: marks.map((m) => m.textContent),
    glyphs: glyphs.map((g) => [g.textContent, g.title]),
    chips: [...document.querySelectorAll('#notes-list .hl-tag-chip')].map((c) => c.textContent),
  };
}, { timeout: 15000 });

test('a highlight with a tag made by keys is painted with its margin glyph after reopening', async () => {
  const home = freshProfile();
  const book = writeBook(home);
  let s = await startNorva({ home, args: [book] });
  try {
    await firstPageShown(s);
    // The selection a drag would leave, and the mouse-up that captures it.
    await selectInTextPage(s, PHRASE);
    keys('ctrl+shift+h');
    await s.waitFor(() => document.activeElement === document.getElementById('tag-input') &&
      !document.getElementById('tag-prompt').hidden, { timeout: 10000 });
    keys('M', 'o', 't', 'i', 'f', 'Return');
    await s.waitFor(() => [...document.querySelectorAll('#tag-chips .tag-chip')].length === 1);
    keys('Escape');
    await s.waitFor(() => document.getElementById('tag-prompt').hidden);
    const before = await painted(s);
    assert.deepEqual(before, { marks: [PHRASE], glyphs: [['●', 'p.1']], chips: ['#motif'] });

    await s.close();
    s = await startNorva({ home, args: [book] });
    await firstPageShown(s);
    assert.deepEqual(await painted(s), before);
    const stored = await s.run(() => state.highlights.map((h) => [h.text, h.color, h.page, h.tags]));
    assert.deepEqual(stored, [[PHRASE, 'yellow', 1, ['motif']]]);
  } finally {
    await s?.close();
  }
});
