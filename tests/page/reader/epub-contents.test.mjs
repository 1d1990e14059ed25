// EPUB contents that lead somewhere, and sections laid out as the reader
// set them: books whose contents file sits in a folder of its own and names
// the sections relative to itself (tests/fixtures/make-epub-nav-fixtures.py),
// an entry that points deep into a long section, a cover and a full-page
// plate that stand outside the reading order (linear="no").

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);
const open = async (name) => openEpub(book.page, await fixtureBytes(name), { name });

const LABELS = ['The Quay', 'The Crossing', 'The Third Bell', 'The Island', 'A Lost Chapter'];

// Clicks the contents entry `label` and answers, once the reader has
// settled: the page, the section's first heading, the active entries, the
// notice, and how far from the top of the view the element `id` stands
// (null without one) with the scroller's own offset.
const clickEntry = (label, id) => book.page.evaluate(async ([l, target]) => {
  document.getElementById('notif').textContent = '';
  const entry = Array.from(document.querySelectorAll('#toc-list .toc-item')).find((el) => el.textContent === l);
  const before = state.currentPage;
  entry.click();
  const frame = () => document.querySelector('#epub-container iframe');
  const doc = () => frame() && frame().contentDocument;
  await __until(() => state.currentPage !== before || document.getElementById('notif').textContent || doc()?.getElementById(target), 10000)
    .catch(() => {});
  // The counter can move before the section's document has loaded into
  // its frame (on a busy machine, well before): wait for a heading there.
  await __until(() => doc()?.querySelector('h1'), 10000).catch(() => {});
  // The renderer lays the section out and moves to its target in steps.
  await __sleep(700);
  const scroller = document.getElementById('epub-container');
  const el = target ? doc().getElementById(target) : null;
  return {
    page: state.currentPage,
    heading: doc()?.querySelector('h1')?.textContent ?? null,
    active: Array.from(document.querySelectorAll('#toc-list .toc-item.active')).map((x) => x.textContent),
    notice: document.getElementById('notif').textContent,
    offset: el ? Math.round(frame().getBoundingClientRect().top + el.getBoundingClientRect().top - scroller.getBoundingClientRect().top) : null,
    scrolled: scroller.scrollTop,
  };
}, [label, id || null]);

for (const file of ['nav-subfolder.epub', 'ncx-subfolder.epub']) {
  test(`${file}: entries relative to a contents file in a folder lead to their sections`, async () => {
    const got = await open(file);
    assert.equal(got.notice, '');
    assert.equal(got.pages, 5);
    // The cover stands outside the reading order: the book opens after it.
    assert.equal(got.current, 2);
    assert.deepEqual(got.toc.map(([t]) => t), LABELS);
    assert.deepEqual(got.chapters.map(([t]) => t), ['The Quay', 'The Crossing', 'The Island']);

    // label, page, heading shown, active entries
    const CASES = [
      ['The Island', 5, 'The Island', ['The Island']],
      ['The Crossing', 3, 'The Crossing', ['The Crossing', 'The Third Bell']],
      ['The Quay', 2, 'The Quay', ['The Quay']],
    ];
    for (const [label, page, heading, active] of CASES) {
      const at = await clickEntry(label);
      assert.deepEqual([at.page, at.heading, at.active, at.notice], [page, heading, active, ''], label);
    }
  });
}

test('an entry that finds no section says so and leaves the section shown', async () => {
  await open('nav-subfolder.epub');
  const at = await clickEntry('A Lost Chapter');
  assert.equal(at.page, 2);
  assert.equal(at.heading, 'The Quay');
  assert.equal(at.notice, 'This contents entry leads to no section of the book');
});

test('an entry inside a section shows its target at the top of the view; a section\'s own entry its start', async () => {
  for (const file of ['nav-subfolder.epub', 'ncx-subfolder.epub']) {
    await open(file);
    const deep = await clickEntry('The Third Bell', 'sec3');
    assert.equal(deep.page, 3, file);
    assert.ok(deep.scrolled > 1000, `${file}: the view moved down the long section (${deep.scrolled})`);
    assert.ok(Math.abs(deep.offset) <= 2, `${file}: the heading stands at the top of the view (${deep.offset} px)`);
    // Clicked again from elsewhere in the same section, and from another.
    await book.page.evaluate(() => { document.getElementById('epub-container').scrollTop = 0; });
    assert.ok(Math.abs((await clickEntry('The Third Bell', 'sec3')).offset) <= 2, `${file}: again in the same section`);
    const start = await clickEntry('The Crossing');
    assert.deepEqual([start.page, start.scrolled], [3, 0], `${file}: the section's start`);
    await clickEntry('The Quay');
    assert.ok(Math.abs((await clickEntry('The Third Bell', 'sec3')).offset) <= 2, `${file}: from another section`);
  }
});

test('Next and Previous step through the spine from a section outside the reading order', async () => {
  await open('nav-subfolder.epub');
  const step = (move) => book.page.evaluate(async (m) => {
    const before = state.currentPage;
    if (m === 'next') nextPage();
    else if (m === 'prev') prevPage();
    else goToPage(m);
    await __until(() => state.currentPage !== before, 10000).catch(() => {});
    await __sleep(300);
    const doc = document.querySelector('#epub-container iframe').contentDocument;
    return [state.currentPage, doc.querySelector('h1')?.textContent ?? doc.querySelector('img')?.alt];
  }, move);
  assert.deepEqual(await step('prev'), [1, 'The Lantern Ferry']);
  assert.deepEqual(await step('next'), [2, 'The Quay']);
  assert.deepEqual(await step(1), [1, 'The Lantern Ferry']);
  assert.deepEqual(await step('next'), [2, 'The Quay']);
  assert.deepEqual(await step(4), [4, 'The island seen from the sea']);
  assert.deepEqual(await step('next'), [5, 'The Island']);
  assert.deepEqual(await step(4), [4, 'The island seen from the sea']);
  assert.deepEqual(await step('prev'), [3, 'The Crossing']);
});

test('the reader\'s margins and width hold in every section; pictures fill up to the column at their own shape', async () => {
  await open('nav-subfolder.epub');
  const look = (n) => book.page.evaluate(async (page) => {
    goToPage(page);
    await __until(() => state.currentPage === page);
    await __sleep(500);
    const doc = document.querySelector('#epub-container iframe').contentDocument;
    await __until(() => Array.from(doc.images).every((i) => i.complete));
    const cs = doc.defaultView.getComputedStyle(doc.body);
    const img = doc.querySelector('img');
    const r = img && img.getBoundingClientRect();
    return {
      padding: cs.padding,
      maxWidth: cs.maxWidth,
      column: doc.body.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
      img: r ? [Math.round(r.width), Math.round(r.height)] : null,
      maxWidthSetting: state.maxWidth,
    };
  }, n);
  const quay = await look(2);
  assert.equal(quay.padding, '24px 32px');
  assert.equal(quay.maxWidth, quay.maxWidthSetting + 'px');
  const cover = await look(1);
  assert.equal(cover.padding, '24px 32px');
  assert.ok(cover.column >= 500, `the column is wider than the cover (${cover.column})`);
  assert.deepEqual(cover.img, [500, 714], 'the cover at its own size');
  const plate = await look(4);
  assert.ok(plate.column < 646, `the column is narrower than the plate (${plate.column})`);
  assert.equal(plate.img[0], Math.round(plate.column), 'the plate as wide as the column');
  assert.ok(Math.abs(plate.img[1] - (plate.column * 902) / 646) <= 1, `at its own shape (${plate.img})`);
});
