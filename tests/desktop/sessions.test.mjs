// Reading sessions in the real window: a library PDF moved to where it was
// left counts no pages for that move, page turns by real keys are counted,
// and a session still running when the window closes is stored.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { dataDir, freshProfile, keys, openBook, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

const pdfShown = (s, page) => s.waitFor((p) => state.fileType === 'pdf' && state.currentPage === p &&
  [...document.querySelectorAll('#canvas-area .pdf-page-wrap')].some((w) => Number(w.dataset.page) === p), { timeout: 30000 }, page);

test('a library PDF reopened at page 7 starts its session there; two Right presses read two pages', async () => {
  const s = await startNorva();
  try {
    const bytes = [...readFileSync(path.join(FIXTURES, 'pages-9.pdf'))];
    await openBook(s, 'pages-9.pdf', bytes);
    const id = await s.run(async () => (await saveToLibrary(state.currentFile, state.currentAB, 'local')).id);
    await openBook(s, 'between.txt', [...Buffer.from('Another book.\n\nOpened in between.')]);
    // Left at page 7 once it is closed: while it was open, a late move of
    // its view could still write its page 1 over the record.
    await s.run(async (i) => {
      const rec = await libGet(i);
      rec.lastPage = 7;
      await libPut(rec);
    }, id);
    await s.run((i) => { openFromLibrary(i); }, id);
    await pdfShown(s, 7);
    await s.run(() => { document.activeElement?.blur?.(); dismissSavePrompt(); });
    keys('Right');
    await pdfShown(s, 8);
    keys('Right');
    await pdfShown(s, 9);
    await openBook(s, 'between.txt', [...Buffer.from('Another book.\n\nOpened in between.')]);
    const [session] = await s.run((i) => JSON.parse(localStorage.getItem('norva_sess_' + i)), id);
    assert.deepEqual([session.startPage, session.endPage, session.pages], [7, 9, 2]);
  } finally {
    await s.close();
  }
});

test('a session still running when the window closes is stored in the settings file', async () => {
  const home = freshProfile();
  const s = await startNorva({ home });
  try {
    const [norva] = s.driver.children();
    await openBook(s, 'closing.txt', [...Buffer.from('A short book that is open when the window closes.\n')]);
    await s.waitFor(() => document.querySelector('#session-list .session-row'));
    // Asked to quit as a session manager asks: the window closes with the
    // page still running.
    process.kill(norva, 'SIGTERM');
    for (let i = 0; i < 200 && alive(norva); i++) await sleep(50);
    assert.equal(alive(norva), false, 'the app ends once its window has closed');
    const saved = JSON.parse(readFileSync(path.join(dataDir(home), 'norva-settings.json'), 'utf8'));
    const list = JSON.parse(saved['norva_sess_closing.txt'] || '[]');
    assert.equal(list.length, 1);
    assert.equal(list[0].bookTitle, 'Closing');
  } finally {
    await s.close();
  }
});
