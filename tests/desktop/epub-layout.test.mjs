// EPUB books the scrolled column does not fit, in the real window with real
// keys and wheel: a Japanese book in vertical writing is read from its first
// line to its last, right to left, and a fixed-layout picture book opens with
// each page scaled whole into the view and turns page by page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, keys, pointerWheel, startNorva } from './harness.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

// Where an element of the shown section sits against the reading area:
// whether any of it can be seen, and the area's own box.
const sightOf = (selector) => {
  const area = document.getElementById('epub-container');
  const frame = area.querySelector('iframe');
  const el = frame && frame.contentDocument && frame.contentDocument.querySelector(selector);
  if (!el) return null;
  const a = area.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  const left = f.left + r.left;
  const right = f.left + r.right;
  return {
    seen: right > a.left + 1 && left < a.right - 1 && f.top + r.top < a.bottom && f.top + r.bottom > a.top,
    left, right, area: { left: a.left, right: a.right, top: a.top, bottom: a.bottom },
    page: state.currentPage,
  };
};

test('a vertical Japanese book reads right to left to its last character with the wheel and the page keys', async () => {
  const s = await startNorva({ args: [path.join(FIXTURES, 'vertical-ja.epub')] });
  try {
    await s.waitFor(() => {
      const f = document.querySelector('#epub-container iframe');
      return state.totalPages === 3 && f && f.contentDocument && /北の岸壁/.test(f.contentDocument.body.textContent);
    }, { timeout: 30000 });
    await answerSavePrompt(s);
    const look = (sel) => s.run((fn, q) => new Function(`return (${fn})`)()(q), sightOf.toString(), sel);
    const start = await look('h1');
    assert.ok(start.seen, `the chapter opens on its first line: ${JSON.stringify(start)}`);
    assert.ok(start.right > start.area.right - 120, 'its first line stands at the right of the view');
    assert.equal((await look('#end')).seen, false);

    // The wheel turned down moves the lines leftwards into view.
    const mid = { x: (start.area.left + start.area.right) / 2, y: (start.area.top + start.area.bottom) / 2 };
    pointerWheel(mid.x, mid.y, { clicks: 5 });
    const wheeled = await s.waitFor((fn) => {
      const h = new Function(`return (${fn})`)()('h1');
      return h.left > h.area.right && h;
    }, { timeout: 5000 }, sightOf.toString());
    assert.equal(wheeled.page, 1);
    pointerWheel(mid.x, mid.y, { clicks: 5, up: true });
    await s.waitFor((fn) => new Function(`return (${fn})`)()('h1').seen, { timeout: 5000 }, sightOf.toString());

    // The page key moves one view at a time along the chapter, shows its
    // last line, and only then turns to the next chapter; the last
    // chapter's last line is reached the same way.
    const seenEnds = new Set();
    for (let i = 0; i < 80 && !seenEnds.has(3); i++) {
      keys('Right');
      await new Promise((r) => setTimeout(r, 250));
      const end = await look('#end');
      if (end && end.seen) seenEnds.add(end.page);
    }
    assert.deepEqual([...seenEnds].sort(), [1, 2, 3], 'the last line of every chapter was in view');
    assert.equal(await s.run(() => state.currentPage), 3);
    const last = await look('#end');
    assert.match(await s.run(() => document.querySelector('#epub-container iframe').contentDocument.getElementById('end').textContent),
      /この本はここで終わる。$/);
    assert.ok(last.seen);
    // Back again: the view moves right along the chapter, not out of it.
    keys('Left');
    await s.waitFor((fn) => !new Function(`return (${fn})`)()('#end').seen, { timeout: 5000 }, sightOf.toString());
    assert.equal(await s.run(() => state.currentPage), 3);
  } finally {
    await s.close();
  }
});

// The shown page's box (the picture or the SVG) against the reading area.
const pageBox = () => {
  const area = document.getElementById('epub-container');
  const frame = area.querySelector('iframe');
  const doc = frame && frame.contentDocument;
  const el = doc && doc.querySelector('img, svg');
  if (!el) return null;
  const a = area.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return {
    page: state.currentPage, total: state.totalPages, kind: el.localName,
    left: f.left + r.left - a.left, top: f.top + r.top - a.top, width: r.width, height: r.height,
    areaWidth: a.width, areaHeight: a.height, notice: document.getElementById('notif').textContent,
  };
};

test('a fixed-layout picture book opens, each page scaled whole into the view, and turns with the keys', async () => {
  const s = await startNorva({ args: [path.join(FIXTURES, 'fixed-layout.epub')] });
  try {
    const box = () => s.run((fn) => new Function(`return (${fn})`)()(), pageBox.toString());
    await s.waitFor(() => state.totalPages === 3 && !!document.querySelector('#epub-container iframe'), { timeout: 30000 });
    await answerSavePrompt(s);
    const fitted = (b, page, kind) => {
      assert.equal(b.page, page);
      assert.equal(b.kind, kind);
      assert.doesNotMatch(b.notice, /timed out|EPUB error/);
      // 1200 × 1600 pages: the height fills the view, the width keeps the
      // page's proportions, and the page stands in the middle.
      assert.ok(Math.abs(b.height - b.areaHeight) <= 2, `page ${page} fills the height: ${JSON.stringify(b)}`);
      assert.ok(Math.abs(b.width / b.height - 0.75) < 0.01, `page ${page} keeps its proportions: ${JSON.stringify(b)}`);
      assert.ok(Math.abs(b.left - (b.areaWidth - b.width) / 2) <= 2, `page ${page} is centred: ${JSON.stringify(b)}`);
      assert.ok(Math.abs(b.top) <= 2);
    };
    fitted(await s.waitFor((fn) => {
      const b = new Function(`return (${fn})`)()();
      return b && b.height > 300 && b;
    }, { timeout: 10000 }, pageBox.toString()), 1, 'img');
    keys('Right');
    fitted(await s.waitFor((fn) => {
      const b = new Function(`return (${fn})`)()();
      return b && b.page === 2 && b.kind === 'svg' && b.height > 300 && b;
    }, { timeout: 10000 }, pageBox.toString()), 2, 'svg');
    keys('Right');
    fitted(await s.waitFor((fn) => {
      const b = new Function(`return (${fn})`)()();
      return b && b.page === 3 && b.height > 300 && b;
    }, { timeout: 10000 }, pageBox.toString()), 3, 'img');
    keys('Right');
    await new Promise((r) => setTimeout(r, 800));
    assert.equal((await box()).page, 3, 'the last page stays');
    keys('Left');
    await s.waitFor((fn) => new Function(`return (${fn})`)()()?.page === 2, { timeout: 10000 }, pageBox.toString());
  } finally {
    await s.close();
  }
});
