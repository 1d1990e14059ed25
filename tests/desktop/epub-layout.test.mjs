// EPUB books the scrolled column does not fit, in the real window with real
// keys and wheel: a Japanese book in vertical writing is read from its first
// line to its last, right to left, with the arrow keys following its lines;
// a turn back opens the previous chapter at its end in either vertical
// direction; a resize keeps the reader's place; and a fixed-layout picture
// book opens with each page scaled whole into the view and turns page by
// page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { answerSavePrompt, keys, pointerClick, pointerWheel, startNorva } from './harness.mjs';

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

// Opens a vertical book and waits for its first chapter; answers a look at
// an element of the shown section.
async function openVertical(name) {
  const s = await startNorva({ args: [path.join(FIXTURES, name)] });
  await s.waitFor(() => {
    const f = document.querySelector('#epub-container iframe');
    return state.totalPages === 3 && f && f.contentDocument && /北の岸壁/.test(f.contentDocument.body.textContent);
  }, { timeout: 30000 });
  await answerSavePrompt(s);
  const look = (sel) => s.run((fn, q) => new Function(`return (${fn})`)()(q), sightOf.toString(), sel);
  return { s, look };
}

test('a vertical Japanese book reads right to left to its last character with the wheel and the page keys', async () => {
  const { s, look } = await openVertical('vertical-ja.epub');
  try {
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
      // The next page of right-to-left lines lies to the left.
      keys('Left');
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
    keys('Right');
    await s.waitFor((fn) => !new Function(`return (${fn})`)()('#end').seen, { timeout: 5000 }, sightOf.toString());
    assert.equal(await s.run(() => state.currentPage), 3);
  } finally {
    await s.close();
  }
});

// Right-to-left lines read forwards with Left, left-to-right lines with
// Right; the keys reach the page, or the section's own document once it has
// been clicked.
const VERTICAL_BOOKS = [
  { name: 'vertical-ja.epub', forward: 'Left', back: 'Right', startsRight: true, focus: 'page' },
  { name: 'vertical-lr.epub', forward: 'Right', back: 'Left', startsRight: false, focus: 'section' },
];

for (const book of VERTICAL_BOOKS) {
  test(`${book.name}: ${book.forward} reads on along the lines and ${book.back} turns back into the previous chapter at its end`, async () => {
    const { s, look } = await openVertical(book.name);
    try {
      const start = await look('h1');
      assert.ok(start.seen, `the chapter opens on its first line: ${JSON.stringify(start)}`);
      if (book.startsRight) assert.ok(start.right > start.area.right - 120, 'its first line stands at the right of the view');
      else assert.ok(start.left < start.area.left + 120, `its first line stands at the left of the view: ${JSON.stringify(start)}`);
      if (book.focus === 'section') pointerClick((start.area.left + start.area.right) / 2, start.area.bottom - 40);

      // The key against the lines at the book's start leaves it there.
      keys(book.back);
      await new Promise((r) => setTimeout(r, 400));
      assert.ok((await look('h1')).seen, 'the start stays in view');
      assert.equal(await s.run(() => state.currentPage), 1);

      // Forwards: the first line leaves the view on the side it stood on.
      keys(book.forward);
      const moved = await s.waitFor((fn, right) => {
        const h = new Function(`return (${fn})`)()('h1');
        return (right ? h.left > h.area.right : h.right < h.area.left) && h;
      }, { timeout: 5000 }, sightOf.toString(), book.startsRight);
      assert.equal(moved.page, 1, 'a view along the chapter, not the next chapter');
      // Each key is let take effect (a view along, or the next chapter
      // shown) before the next, so none is left over for the new chapter.
      const place = () => s.run(() => [state.currentPage, Math.round(_epubAlongScroller()?.scrollLeft ?? 0)].join());
      for (let i = 0; i < 80 && (await s.run(() => state.currentPage)) === 1; i++) {
        const was = await place();
        keys(book.forward);
        await s.waitFor((w) => [state.currentPage, Math.round(_epubAlongScroller()?.scrollLeft ?? 0)].join() !== w, { timeout: 5000 }, was);
        // (A new chapter is placed at its start before the page count
        // follows.)
        await new Promise((r) => setTimeout(r, 600));
      }
      assert.equal(await s.run(() => state.currentPage), 2);
      await s.waitFor((fn) => new Function(`return (${fn})`)()('h1')?.seen, { timeout: 5000 }, sightOf.toString())
        .catch(async (err) => assert.fail(`${err.message}: ${JSON.stringify(await look('h1'))} ${await place()}`));

      // One key back from the second chapter's start: the first chapter's
      // last view, its last line in sight and its first out of it.
      keys(book.back);
      await s.waitFor(() => state.currentPage === 1, { timeout: 5000 });
      const end = await s.waitFor((fn) => {
        const e = new Function(`return (${fn})`)()('#end');
        return e && /第一章はここで終わる/.test(document.querySelector('#epub-container iframe').contentDocument.body.textContent) && e.seen && e;
      }, { timeout: 5000 }, sightOf.toString());
      assert.equal(end.page, 1);
      assert.equal((await look('h1')).seen, false, 'not the chapter\'s start');
    } finally {
      await s.close();
    }
  });
}

// The paragraph at the view's starting (right) edge of a vertical-rl
// section: its number among the body's children.
const edgeParagraph = () => {
  const area = document.getElementById('epub-container');
  const frame = area.querySelector('iframe');
  const doc = frame.contentDocument;
  const a = area.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  const kids = Array.from(doc.body.children);
  const i = kids.findIndex((el) => f.left + el.getBoundingClientRect().left < a.right - 1);
  return { index: i, count: kids.length, page: state.currentPage, width: a.width };
};

// The window given a new size, as a window manager gives it.
const resizeWindow = (s, width, height) => s.cmd('POST', '/window/rect', { width, height });

test('a resized window keeps the reader\'s place in a vertical chapter', async () => {
  const { s, look } = await openVertical('vertical-ja.epub');
  try {
    const edge = () => s.run((fn) => new Function(`return (${fn})`)()(), edgeParagraph.toString());
    for (let i = 0; i < 4; i++) {
      keys('Left');
      await new Promise((r) => setTimeout(r, 300));
    }
    const before = await edge();
    assert.equal(before.page, 1);
    assert.ok(before.index > 5, `well into the chapter: ${JSON.stringify(before)}`);
    const win = await s.run(() => [window.outerWidth, window.outerHeight]);
    await resizeWindow(s, win[0] + 200, win[1] + 150);
    // (The window's new width may also bring a side panel in.)
    await s.waitFor((w) => Math.abs(document.getElementById('epub-container').getBoundingClientRect().width - w) > 50, { timeout: 10000 }, before.width);
    await new Promise((r) => setTimeout(r, 1500));
    const after = await edge();
    assert.equal(after.page, 1);
    assert.equal((await look('h1')).seen, false, 'not back at the chapter\'s start');
    assert.ok(Math.abs(after.index - before.index) <= 1, `the same paragraph at the view's edge: ${JSON.stringify({ before, after })}`);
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
