// EPUB books in the real web view: pandoc's book shows its first section and
// turns to the next; the hostile book shows its text while its script,
// handlers, tab-hidden link, refresh and animation neither run nor navigate;
// a book whose unreferenced cover.jpg unpacks to 257 MiB is saved with the
// cover of its other picture.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { click, secondLaunch, startNorva, webProcesses } from './harness.mjs';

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
