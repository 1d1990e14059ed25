// Printing inside the real norva: the open book goes out as a PDF copy in
// the private print folder and the system's default PDF viewer (a recording
// stand-in) is asked to open it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { asPath, installFakeDefaults, opened } from './fake-defaults.mjs';
import { freshProfile, keys, openBook, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');
const OPENED_MSG = 'Opened in your PDF viewer — press ⌘P / Ctrl+P to print';
const TXT = 'The keeper climbed the stairs at dusk and lit the lamp before the storm came in from the sea.\n\n' +
  'Ships passed in the night while the keeper wrote in his log.\n\n' +
  'Смотритель маяка. Ο φύλακας του φάρου. Le gardien du phare à Brême. حارس المنارة';

// Waits for a notice the test expects and answers it.
const noticeMatching = (s, pattern) => s.waitFor((src) => {
  const text = document.getElementById('notif').textContent;
  return new RegExp(src).test(text) ? text : null;
}, { timeout: 20000 }, pattern.source);

describe('printing with a PDF viewer', () => {
  let s;
  let home;
  before(async () => {
    home = freshProfile();
    installFakeDefaults(home);
    s = await startNorva({ home });
  });
  after(async () => { await s?.close(); });

  test('Ctrl+P on a text book writes a typeset PDF named after it and opens it', async () => {
    await openBook(s, 'Keeper Log.txt', [...Buffer.from(TXT)]);
    await s.run(() => dismissSavePrompt());
    keys('ctrl+p');
    assert.equal(await noticeMatching(s, /PDF viewer|failed/), OPENED_MSG);
    const [item] = await opened(home, 1);
    const file = asPath(item);
    assert.equal(file, path.join(home, 'runtime', 'Norva', 'Keeper Log.pdf'));
    assert.equal(readFileSync(file).subarray(0, 5).toString(), '%PDF-');
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    assert.match(text, /Keeper Log/);
    assert.match(text, /The keeper climbed the stairs at dusk and lit the lamp before the storm came in from the sea\./);
    assert.match(text, /Ships passed in the night while the keeper wrote in his log\./);
    // Every letter prints as itself.
    for (const words of ['Смотритель маяка', 'Ο φύλακας του φάρου', 'gardien du phare à Brême']) assert.ok(text.includes(words), words);
    assert.ok(text.normalize('NFKC').includes('المنارة'), 'Arabic: ' + text);
  });

  test('a PDF kept in the book store prints byte for byte from the store', async () => {
    const pdf = readFileSync(path.join(FIXTURES, 'outline-lo.pdf'));
    await openBook(s, 'River Book.pdf', [...pdf]);
    await s.run(() => saveCurrentToLibAs('local'));
    await s.waitFor(async () => {
      const rec = state._libId ? await libGet(state._libId) : null;
      return rec && rec._nativeFs === true;
    }, { timeout: 20000 });
    // Only the store has the bytes now: the copy must come from there.
    await s.run(() => { state.currentAB = null; });
    await s.run(() => { document.getElementById('notif').textContent = ''; });
    await s.run(() => printBook());
    assert.equal(await noticeMatching(s, /PDF viewer|failed/), OPENED_MSG);
    const lines = await opened(home, 2);
    const file = asPath(lines[1]);
    const title = await s.run(() => state.bookTitle);
    assert.equal(file, path.join(home, 'runtime', 'Norva', title + '.pdf'));
    assert.ok(readFileSync(file).equals(pdf), 'the printed copy is the stored book itself');
  });
});

describe('printing with no PDF viewer', () => {
  test('the failure is told with the opener\'s own text', async () => {
    const s = await startNorva();
    try {
      await openBook(s, 'Keeper Log.txt', [...Buffer.from(TXT)]);
      await s.run(() => printBook());
      const notice = await noticeMatching(s, /PDF viewer|failed/);
      assert.match(notice, /^Print failed: \S/);
      assert.doesNotMatch(notice, /PDF viewer/);
    } finally {
      await s.close();
    }
  });
});
