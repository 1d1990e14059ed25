// EPUB books in the real web view: pandoc's book shows its first section and
// turns to the next; the hostile book shows its text while its script,
// handlers, tab-hidden link, refresh and animation neither run nor navigate;
// a book whose unreferenced cover.jpg unpacks to 257 MiB is saved with the
// cover of its other picture. A book whose contents file sits in a folder of
// its own: a pointer click on an entry inside a long section shows its
// heading at the top of the view, and the arrow keys step from the chapter
// to the cover outside the reading order, shown at its own size, and back.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, click, keys, pointerClick, secondLaunch, startNorva, webProcesses } from './harness.mjs';
import { REFUSED, SAME, compareSectionTexts } from '../page/reader/epub-section-cases.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// The most memory (kB) each of the page's web processes has held since the
// last call, which starts the count again from what each holds now.
function peakMemorySince(pids) {
  return pids.map((pid) => {
    const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    const now = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return { pid, peak, now };
  });
}

const frameText = () => {
  const f = document.querySelector('#epub-container iframe');
  return (f && f.contentDocument && f.contentDocument.body && f.contentDocument.body.innerText) || '';
};

test('a pandoc EPUB reads in the desktop window, a hostile one shows its text with nothing of it run, and a cover bomb saves with its other picture', async () => {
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

    await secondLaunch(s.home, [path.join(FIXTURES, 'cover-bomb.epub')]);
    await s.waitFor((fn) => new Function(`return (${fn})()`)().includes('Plain text.') && state.fileName === 'cover-bomb.epub' &&
      !document.getElementById('save-prompt').hidden, { timeout: 30000 }, frameText.toString());
    const pids = webProcesses(s);
    const before = peakMemorySince(pids);
    await click(s, '#save-btn-local');
    const cover = await s.waitFor(async () => {
      const rec = (await libGetAll()).find((r) => r.name === 'cover-bomb.epub');
      if (!rec || !rec.cover) return null;
      const img = new Image();
      await new Promise((res, rej) => { img.onload = res; img.onerror = rej; img.src = rec.cover; });
      const c = document.createElement('canvas');
      c.width = 200; c.height = 280;
      c.getContext('2d').drawImage(img, 0, 0);
      return Array.from(c.getContext('2d').getImageData(100, 140, 1, 1).data.slice(0, 3));
    }, { timeout: 30000 });
    const [r, g, b] = cover;
    assert.ok(g > 120 && r < 90 && b < 110, `the green picture's cover, got ${cover}`);
    // Nothing near the picture's 257 MiB was unpacked on the way.
    const grown = peakMemorySince(pids).map((m, i) => m.peak - before[i].now);
    assert.ok(Math.max(...grown) < 128 * 1024, `web processes grew by ${grown} kB`);
    // The window answers, with the book still open.
    assert.equal(await s.run(() => state.fileName), 'cover-bomb.epub');
  } finally {
    await s.close();
  }
});

test('a contents entry clicked in a section of a book with its contents in a folder shows its target at the top; the keys reach the cover', async () => {
  const s = await startNorva({ args: [path.join(FIXTURES, 'nav-subfolder.epub')] });
  try {
    await s.waitFor(() => state.totalPages === 5 && state.currentPage === 2 &&
      document.querySelectorAll('#toc-list .toc-item').length === 5, { timeout: 30000 });
    await answerSavePrompt(s);
    const entry = await s.run(() => {
      const el = Array.from(document.querySelectorAll('#toc-list .toc-item')).find((x) => x.textContent === 'The Third Bell');
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    pointerClick(entry.x, entry.y);
    // The heading's distance from the top of the view, once the section has
    // settled where the click put it.
    const offset = await s.waitFor(async () => {
      const at = () => {
        const f = document.querySelector('#epub-container iframe');
        const el = f && f.contentDocument && f.contentDocument.getElementById('sec3');
        if (state.currentPage !== 3 || !el) return null;
        const view = document.getElementById('epub-container');
        return Math.round(f.getBoundingClientRect().top + el.getBoundingClientRect().top - view.getBoundingClientRect().top);
      };
      const first = at();
      await new Promise((r) => setTimeout(r, 500));
      return first !== null && first === at() && Math.abs(first) <= 2 && { offset: first, scrolled: document.getElementById('epub-container').scrollTop };
    }, { timeout: 20000 });
    assert.ok(offset.scrolled > 1000, `the view moved down the section (${offset.scrolled})`);

    const shown = (page) => s.waitFor(async (n) => {
      const f = document.querySelector('#epub-container iframe');
      const doc = f && f.contentDocument;
      if (state.currentPage !== n || !doc || !doc.body) return null;
      const img = doc.querySelector('img');
      if (img && !img.complete) return null;
      await new Promise((r) => setTimeout(r, 300));
      const r = img && img.getBoundingClientRect();
      return { heading: doc.querySelector('h1')?.textContent ?? null, img: r ? [Math.round(r.width), Math.round(r.height)] : null,
        padding: doc.defaultView.getComputedStyle(doc.body).padding };
    }, { timeout: 20000 }, page);
    keys('Left');
    assert.deepEqual(await shown(2), { heading: 'The Quay', img: null, padding: '24px 32px' });
    keys('Left');
    assert.deepEqual(await shown(1), { heading: null, img: [500, 714], padding: '24px 32px' });
    keys('Right');
    assert.deepEqual(await shown(2), { heading: 'The Quay', img: null, padding: '24px 32px' });
    // Two presses 30 ms apart, the second before the first's section is
    // laid out: each moves one section on.
    keys('Right', 'Right');
    await shown(4);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await s.run(() => state.currentPage), 4);
  } finally {
    await s.close();
  }
});

// WebKit gives a br in an element's text as a line break, where Chromium
// gives nothing: the text read from a section's markup follows the engine.
test('in the desktop view the text of a section read from its markup is the text its cleaned document gives', async () => {
  const s = await startNorva();
  try {
    await s.waitFor(() => typeof window.epubSectionMarkupText === 'function', { timeout: 30000 });
    const r = await s.run(compareSectionTexts, { same: SAME, refused: REFUSED });
    r.same.forEach(([markup, doc], i) => {
      assert.notEqual(markup, null, `case ${i} is read from its markup`);
      assert.equal(markup, doc, `case ${i}`);
    });
    r.refused.forEach((got, i) => assert.equal(got, null, `refused case ${i}: ${REFUSED[i]}`));
  } finally {
    await s.close();
  }
});
