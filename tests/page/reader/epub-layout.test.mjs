// A fixed-layout picture book (tests/fixtures/make-epub-layout-fixtures.py)
// shows each page scaled whole into the view, in its middle, without the
// reflowing sheets, and pages through its spine. (Vertical writing is tested
// in the desktop window: this browser does not bound a vertical section's
// lines by the view's height, so its sections are not laid out as wide as the
// web view lays them out.)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);

test('a fixed-layout book shows each page scaled whole into the middle of the view and pages through its spine', async () => {
  const got = await openEpub(book.page, await fixtureBytes('fixed-layout.epub'), { name: 'fixed-layout.epub' });
  assert.equal(got.notice, '');
  assert.equal(got.pages, 3);
  const pages = await book.page.evaluate(async () => {
    const area = document.getElementById('epub-container');
    const box = () => {
      const frame = area.querySelector('iframe');
      const doc = frame.contentDocument;
      const el = doc.querySelector('img, svg');
      const a = area.getBoundingClientRect();
      const f = frame.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return {
        page: state.currentPage, kind: el.localName, w: a.width, h: a.height,
        left: f.left + r.left - a.left, top: f.top + r.top - a.top, width: r.width, height: r.height,
        sheets: doc.querySelectorAll('#norva-theme, link[data-readium], style[id^="epubjs-inserted-css"]').length,
      };
    };
    const out = [];
    for (let i = 0; i < 3; i++) {
      await __until(() => state.currentPage === i + 1 && area.querySelector('iframe')?.contentDocument?.querySelector('img, svg'));
      await __sleep(300);
      out.push(box());
      nextPage();
    }
    await __sleep(500);
    out.push(state.currentPage);
    return out;
  });
  assert.equal(pages.pop(), 3, 'the last page stays');
  assert.deepEqual(pages.map((p) => [p.page, p.kind]), [[1, 'img'], [2, 'svg'], [3, 'img']]);
  for (const p of pages) {
    const scale = Math.min(p.w / 1200, p.h / 1600);
    assert.ok(Math.abs(p.width - 1200 * scale) <= 2 && Math.abs(p.height - 1600 * scale) <= 2, `page ${p.page} scaled whole: ${JSON.stringify(p)}`);
    assert.ok(Math.abs(p.left - (p.w - p.width) / 2) <= 2 && Math.abs(p.top - (p.h - p.height) / 2) <= 2, `page ${p.page} centred: ${JSON.stringify(p)}`);
    assert.equal(p.sheets, 0, 'no reflowing sheet in a fixed page');
  }
});

// A cover as calibre writes it (tests/fixtures/make-cover-fixtures.sh): a
// section holding only an SVG of 100 % × 100 % around the picture.
test('an SVG-wrapped cover fits whole into the view at the shape of its picture', async () => {
  const got = await openEpub(book.page, await fixtureBytes('cover-calibre.epub'), { name: 'cover-calibre.epub' });
  assert.equal(got.notice, '');
  const cover = await book.page.evaluate(async () => {
    const area = document.getElementById('epub-container');
    await __until(() => area.querySelector('iframe')?.contentDocument?.querySelector('svg'));
    await __sleep(800);
    const frame = area.querySelector('iframe');
    const a = area.getBoundingClientRect();
    const f = frame.getBoundingClientRect();
    const r = frame.contentDocument.querySelector('svg').getBoundingClientRect();
    return { page: state.currentPage, top: f.top + r.top - a.top, width: r.width, height: r.height, areaWidth: a.width, areaHeight: a.height };
  });
  assert.equal(cover.page, 1);
  assert.ok(cover.top >= 0 && cover.top + cover.height <= cover.areaHeight + 1, `the whole cover in view: ${JSON.stringify(cover)}`);
  assert.ok(cover.width <= cover.areaWidth, `no wider than the view: ${JSON.stringify(cover)}`);
  assert.ok(Math.abs(cover.width / cover.height - 60 / 90) < 0.01, `at the picture's shape: ${JSON.stringify(cover)}`);
  // As large as the view lets it be: the column's padding around it.
  assert.ok(cover.height >= cover.areaHeight - 60, `fills the view's height: ${JSON.stringify(cover)}`);
});
