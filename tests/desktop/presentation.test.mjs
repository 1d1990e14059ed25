// The command palette and the typography in the real window: real keys
// through the X server run the palette, and typography chosen with real
// keys and pointer clicks is there again after a restart.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { answerSavePrompt, dataDir, freshProfile, keys, openBook, pointerClick, pointerMove, startNorva } from './harness.mjs';

const THREE_PAGES = Array.from({ length: 1500 }, (_, i) => `w${i + 1}`).join(' ');

const centre = (s, css) => s.run((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, css);

async function clickOn(s, css) {
  const { x, y } = await centre(s, css);
  pointerClick(x, y);
}

test('Ctrl+K opens the palette; arrows select, Enter runs, Escape closes, all by real keys', async () => {
  const s = await startNorva();
  try {
    await openBook(s, 'three.txt', [...Buffer.from(THREE_PAGES)]);
    await answerSavePrompt(s);
    await s.run(() => document.activeElement?.blur?.());
    // The keys alone drive the palette here: the pointer waits in a corner,
    // away from the rows.
    pointerMove(5, 5);
    keys('ctrl+k');
    await s.waitFor(() => paletteIsOpen() && document.activeElement.id === 'palette-input');
    const selected = () => s.run(() => document.querySelector('.palette-item.selected .palette-label').textContent);
    assert.equal(await selected(), 'Previous page');
    keys('Down');
    await s.waitFor(() => document.querySelector('.palette-item.selected .palette-label').textContent === 'Next page');
    assert.equal(await s.run(() => state.currentPage), 1, 'the arrow moved the selection, not the page');
    keys('Return');
    await s.waitFor(() => state.currentPage === 2 && !paletteIsOpen());

    keys('ctrl+k');
    await s.waitFor(() => paletteIsOpen());
    keys('d', 'a', 'r', 'k');
    await s.waitFor(() => document.querySelector('.palette-item.selected .palette-label')?.textContent === 'Theme: Dark');
    keys('Escape');
    await s.waitFor(() => !paletteIsOpen());
    assert.equal(await s.run(() => document.documentElement.getAttribute('data-theme')), '', 'Escape ran nothing');
    assert.equal(await s.run(() => state.currentPage), 2);
  } finally {
    await s.close();
  }
});

test('typography chosen with keys and clicks is applied again after a restart', async () => {
  const home = freshProfile();
  const settings = path.join(dataDir(home), 'norva-settings.json');
  let s = await startNorva({ home });
  try {
    await openBook(s, 'three.txt', [...Buffer.from(THREE_PAGES)]);
    await answerSavePrompt(s);
    await s.run(() => document.activeElement?.blur?.());
    // Past the slider's 26: the keyboard's zoom goes on to 28.
    keys(...Array(10).fill('ctrl+equal'));
    await s.waitFor(() => state.fontSize === 27);
    await clickOn(s, '#type-drawer-btn');
    await s.waitFor(() => document.getElementById('type-drawer').classList.contains('open'));
    await clickOn(s, '.font-opt[data-family="Georgia"]');
    await clickOn(s, '.theme-opt[data-theme="sepia"]');
    await s.waitFor(() => state.fontFamily === 'Georgia' && state.theme === 'sepia');
    assert.equal(await s.run(() => state.totalPages), 3, 'the page count stays');
    // The settings reach the store file before the app goes.
    for (let i = 0; i < 100; i++) {
      const saved = existsSync(settings) ? JSON.parse(readFileSync(settings, 'utf8')) : {};
      if (saved.norva_font_size === '27' && saved.norva_font_family === 'Georgia' && saved.norva_theme === 'sepia') break;
      await new Promise((r) => setTimeout(r, 100));
    }
  } finally {
    await s.close();
  }
  s = await startNorva({ home });
  try {
    await s.waitFor(() => document.documentElement.getAttribute('data-theme') === 'sepia');
    await openBook(s, 'three.txt', [...Buffer.from(THREE_PAGES)]);
    const col = await s.waitFor(() => {
      const c = document.querySelector('#txt-viewer .txt-page-col');
      return c && [c.style.fontSize, c.style.fontFamily.split(',')[0].replace(/"/g, ''), state.totalPages];
    });
    assert.deepEqual(col, ['27px', 'Georgia', 3]);
    await answerSavePrompt(s);
    await clickOn(s, '#type-drawer-btn');
    await s.waitFor(() => document.getElementById('type-drawer').classList.contains('open'));
    const drawer = await s.run(() => [document.getElementById('fs-val').textContent, document.getElementById('fs-slider').value,
      document.querySelector('.font-opt.active').dataset.family, document.querySelector('.theme-opt.active').dataset.theme]);
    assert.deepEqual(drawer, ['27px', '26', 'Georgia', 'sepia']);
  } finally {
    await s.close();
  }
});
