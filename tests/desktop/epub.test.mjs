// EPUB books in the real web view: pandoc's book shows its first section and
// turns to the next; the hostile book shows its text while its script,
// handlers, tab-hidden link, refresh and animation neither run nor navigate.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { secondLaunch, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

const frameText = () => {
  const f = document.querySelector('#epub-container iframe');
  return (f && f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerText) || '';
};

test('a pandoc EPUB reads in the desktop window, and a hostile one shows its text with nothing of it run', async () => {
  const s = await startNorva({ args: [path.join(FIXTURES, 'ferry-pandoc.epub')] });
  try {
    const first = await s.waitFor((fn) => {
      const t = new Function(`return (${fn})()`)();
      return t.includes('The Lantern Ferry') && state.totalPages === 4 && { t, title: state.bookTitle };
    }, { timeout: 30000 }, frameText.toString());
    assert.equal(first.title, 'The Lantern Ferry');
    await s.run(() => { nextPage(); });
    await s.waitFor((fn) => new Function(`return (${fn})()`)().includes('FØRSTE AKT') && state.currentPage === 2,
      { timeout: 20000 }, frameText.toString());

    const page = await s.run(() => location.href);
    await secondLaunch(s.home, [path.join(FIXTURES, 'hostile.epub')]);
    await s.waitFor((fn) => new Function(`return (${fn})()`)().includes('Hostile probe paragraph') && state.totalPages === 4,
      { timeout: 30000 }, frameText.toString());
    await s.run(() => { nextPage(); });
    await s.waitFor((fn) => new Function(`return (${fn})()`)().includes('CHAPTER I') && state.currentPage === 2,
      { timeout: 20000 }, frameText.toString());
    const after = await s.run(async () => {
      const doc = document.querySelector('#epub-container iframe').contentDocument;
      const a = doc.getElementById('tab-link');
      if (a) a.click();
      await new Promise((r) => setTimeout(r, 1500));
      return {
        hostile: window.__norvaHostile ?? null,
        url: location.href,
        frame: document.querySelector('#epub-container iframe').contentDocument.location.href,
        text: document.querySelector('#epub-container iframe').contentDocument.body.innerText,
      };
    });
    assert.equal(after.hostile, null);
    assert.equal(after.url, page);
    assert.match(after.frame, /^blob:norva:\/\/app\//);
    assert.match(after.text, /Hostile probe paragraph\./);
  } finally {
    await s.close();
  }
});
