// The EPUB view on books made by real tools (tests/fixtures/make-epub-fixtures.sh):
// pandoc's EPUB 3 and NCX-only EPUB 2, calibre's conversion, a book of one
// section, one without contents, and a hostile book whose active content
// must neither run nor navigate while its text still shows.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { useBookPage } from '../format-fixtures.mjs';
import { fixtureBytes, openEpub } from './epub-open.mjs';

const h = usePage();
const book = useBookPage(h);
const open = async (name) => openEpub(book.page, await fixtureBytes(name), { name });

const CHAPTERS = ['CHAPTER I', 'CHAPTER II', 'CHAPTER III'];

// file, pages (one per spine section), contents labels, chapter titles
const BOOKS = [
  ['ferry-pandoc.epub', 4, CHAPTERS],
  // pandoc's NCX lists the title page as well.
  ['ferry-pandoc-epub2.epub', 4, ['The Lantern Ferry', ...CHAPTERS]],
];

for (const [file, pages, labels] of BOOKS) {
  test(`${file} shows its first section, its contents and its chapters`, async () => {
    const got = await open(file);
    assert.equal(got.notice, '');
    assert.equal(got.type, 'epub');
    assert.equal(got.title, 'The Lantern Ferry');
    assert.equal(got.pages, pages);
    assert.equal(got.pageTotal, '/ ' + pages);
    assert.equal(got.current, 1);
    assert.match(got.shown, /The Lantern Ferry/);
    assert.deepEqual(got.toc.map(([t]) => t), labels);
    assert.ok(got.toc.every(([, , href]) => href), 'every entry leads somewhere');
    assert.deepEqual(got.chapters.map(([t]) => t), CHAPTERS);
    assert.match(got.fullText, /^CHAPTER I FØRSTE AKT\. The ferry left the north quay/);
    assert.ok(got.fullText.includes('number\u00a0four'), 'the no-break space survives the section parse');
    assert.match(got.fullText, /Ingrid went inside to light the range\.$/);
  });
}

test('page turns, contents clicks and the active entry follow the section shown', async () => {
  await open('ferry-pandoc.epub');
  const got = await book.page.evaluate(async () => {
    const shown = () => document.querySelector('#epub-container iframe').contentDocument.body.innerText;
    const active = () => Array.from(document.querySelectorAll('#toc-list .toc-item.active')).map((el) => el.textContent);
    const out = {};
    nextPage();
    await __until(() => state.currentPage === 2 && /FØRSTE AKT/.test(shown()));
    out.afterNext = [state.currentPage, document.getElementById('page-input').value, active()];
    document.querySelectorAll('#toc-list .toc-item')[2].click();
    await __until(() => state.currentPage === 4 && /The key that the lawyer/.test(shown()));
    out.afterClick = [state.currentPage, active()];
    prevPage();
    await __until(() => state.currentPage === 3);
    out.afterPrev = [state.currentPage, active()];
    return out;
  });
  assert.deepEqual(got.afterNext, [2, '2', ['CHAPTER I']]);
  assert.deepEqual(got.afterClick, [4, ['CHAPTER III']]);
  assert.deepEqual(got.afterPrev, [3, ['CHAPTER II']]);
});

// Presses that come faster than a section is laid out (a held key, a quick
// double press): each one moves a section on from where the last one goes.
test('turns pressed before the last one has shown each move one section on', async () => {
  await open('ferry-pandoc.epub');
  const got = await book.page.evaluate(async () => {
    const shown = () => document.querySelector('#epub-container iframe').contentDocument.body.innerText;
    const out = {};
    nextPage();
    nextPage();
    nextPage();
    await __until(() => state.currentPage === 4 && /The key that the lawyer/.test(shown()));
    await __sleep(300);
    out.forward = state.currentPage;
    prevPage();
    prevPage();
    await __until(() => state.currentPage === 2 && /FØRSTE AKT/.test(shown()));
    await __sleep(300);
    out.back = state.currentPage;
    return out;
  });
  assert.deepEqual(got, { forward: 4, back: 2 });
});

test('calibre\'s conversion opens with its chapters', async () => {
  const got = await open('ferry-calibre.epub');
  assert.equal(got.notice, '');
  assert.equal(got.title, 'The Lantern Ferry');
  assert.ok(got.pages >= 3, `one page per section (${got.pages})`);
  assert.deepEqual(got.chapters.map(([t]) => t).filter((t) => CHAPTERS.includes(t)), CHAPTERS);
  assert.ok(got.toc.some(([t]) => t === 'CHAPTER II'));
});

test('a book of one section keeps the empty page total', async () => {
  const got = await open('one-section.epub');
  assert.equal(got.notice, '');
  assert.equal(got.pages, 1);
  assert.equal(got.pageTotal, '/ —');
  assert.match(got.shown, /The ferry left the north quay/);
  assert.deepEqual(got.toc.map(([t]) => t), ['The Only Chapter']);
  assert.deepEqual(got.chapters, [['The Only Chapter', 'only.xhtml']]);
});

test('a book without contents says so and still has its text and chapter titles', async () => {
  const got = await open('no-nav.epub');
  assert.equal(got.notice, '');
  assert.equal(got.pages, 2);
  assert.equal(got.tocText, 'No table of contents available');
  assert.match(got.shown, /The ferry left the north quay/);
  assert.deepEqual(got.chapters.map(([t]) => t), ['First', 'Second']);
});

test('the hostile book shows its text; nothing in it runs, navigates or reaches out', async () => {
  const before = book.problems.length;
  const got = await open('hostile.epub');
  assert.equal(got.notice, '');
  assert.match(got.shown, /Hostile probe paragraph\./);
  const pages = await book.page.evaluate(async () => {
    const frames = [];
    const look = () => {
      const doc = document.querySelector('#epub-container iframe').contentDocument;
      const head = doc.head;
      return {
        first: head.firstElementChild.outerHTML,
        scripts: doc.querySelectorAll('script').length,
        base: doc.querySelectorAll('base').length,
        refresh: Array.from(doc.querySelectorAll('meta')).filter((m) => /refresh/i.test(m.getAttribute('http-equiv') || '')).length,
        handlers: Array.from(doc.querySelectorAll('*')).flatMap((el) => el.getAttributeNames().filter((a) => /^on/i.test(a))),
        link: doc.getElementById('tab-link') ? doc.getElementById('tab-link').getAttribute('href') : 'missing',
        animations: doc.querySelectorAll('animate, set').length,
        svgLink: doc.getElementById('svg-link') ? String(doc.getElementById('svg-link').getAttribute('href')) : 'missing',
        text: doc.body.innerText,
        frameUrl: doc.location.href,
      };
    };
    frames.push(look());
    nextPage();
    await __until(() => state.currentPage === 2 && /CHAPTER I/.test(document.querySelector('#epub-container iframe').contentDocument.body.innerText));
    // The tab-hidden link is clicked: it must go nowhere.
    const doc = document.querySelector('#epub-container iframe').contentDocument;
    const a = doc.getElementById('tab-link');
    if (a) a.click();
    await __sleep(600);
    frames.push(look());
    nextPage();
    await __until(() => state.currentPage === 3 && /CHAPTER II/.test(document.querySelector('#epub-container iframe').contentDocument.body.innerText));
    frames.push(look());
    return { frames, hostile: window.__norvaHostile ?? null, url: location.href };
  });
  assert.equal(pages.hostile, null, 'no script, handler, link or animation of the book ran');
  assert.equal(pages.url, got.url, 'the page was not navigated');
  for (const f of pages.frames.slice(0, 2)) {
    assert.match(f.first, /^<meta xmlns="http:\/\/www\.w3\.org\/1999\/xhtml" http-equiv="Content-Security-Policy" content="default-src 'self' blob: data: http:\/\/127\.0\.0\.1:\d+; style-src [^;]+; script-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'"\s*\/>$/);
    assert.equal(f.scripts, 0);
    assert.equal(f.base, 0);
    assert.equal(f.refresh, 0);
    assert.deepEqual(f.handlers, []);
    assert.equal(f.link, null, 'the tab-hidden script address is gone');
    assert.equal(f.animations, 0);
    assert.equal(f.svgLink, 'null');
    assert.match(f.text, /Hostile probe paragraph\./);
    assert.match(f.frameUrl, /^blob:http:\/\/127\.0\.0\.1:\d+\//);
  }
  // Declared entities are not expanded, the outside one not fetched; the
  // chapter reads on.
  assert.match(pages.frames[2].text, /Laughs: +Outside: +End\./);
  assert.doesNotMatch(pages.frames[2].text, /lollol/);
  assert.match(pages.frames[2].text, /The island rose out of the haze/);
  assert.deepEqual(book.problems.slice(before).filter((p) => /outside request|example\.org/.test(p)), []);
});

test('Escape inside the book leaves reading mode, and an armed colour turns a selection into a highlight', async () => {
  await open('ferry-pandoc.epub');
  const got = await book.page.evaluate(async () => {
    nextPage();
    await __until(() => state.currentPage === 2);
    await __sleep(300);
    const frame = document.querySelector('#epub-container iframe');
    const doc = frame.contentDocument;
    let left = 0;
    const realToggle = window.toggleReadingMode;
    window.toggleReadingMode = () => { left++; state.readingMode = false; };
    state.readingMode = true;
    doc.body.dispatchEvent(new doc.defaultView.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await __until(() => left > 0, 3000).catch(() => {});
    window.toggleReadingMode = realToggle;
    const before = state.highlights.length;
    _pendingHighlightColor = 'yellow';
    const p = doc.querySelector('section p');
    const range = doc.createRange();
    range.setStart(p.firstChild, 0);
    range.setEnd(p.firstChild, 30);
    doc.getSelection().removeAllRanges();
    doc.getSelection().addRange(range);
    doc.dispatchEvent(new doc.defaultView.MouseEvent('mouseup', { bubbles: true }));
    const made = state.highlights.slice(before);
    return {
      left, readingMode: state.readingMode,
      made: made.map((x) => [x.text, x.color, x.page]),
      armed: _pendingHighlightColor,
      selection: doc.getSelection().toString(),
    };
  });
  assert.equal(got.left, 1);
  assert.equal(got.readingMode, false);
  assert.deepEqual(got.made, [['FØRSTE AKT. The ferry left the', 'yellow', 2]]);
  assert.equal(got.armed, null);
  assert.equal(got.selection, '');
});

test('a theme change recolours the section shown at once, with the reader\'s typography', async () => {
  await open('ferry-pandoc.epub');
  const got = await book.page.evaluate(() => {
    const doc = () => document.querySelector('#epub-container iframe').contentDocument;
    const look = () => {
      const s = doc().defaultView.getComputedStyle(doc().body);
      return [s.color, s.backgroundColor, s.fontSize, s.columnCount];
    };
    state.fontSize = 21;
    const light = look();
    document.documentElement.setAttribute('data-theme', 'dark');
    applyEpubStyles(state.epubRendition);
    const dark = look();
    document.documentElement.setAttribute('data-theme', '');
    applyEpubStyles(state.epubRendition);
    state.fontSize = 17;
    return { light, dark, links: Array.from(doc().querySelectorAll('link[data-readium]')).map((l) => [l.dataset.readium, new URL(l.href).pathname]) };
  });
  assert.deepEqual(got.light.slice(0, 2), ['rgb(26, 24, 20)', 'rgb(250, 248, 244)']);
  assert.deepEqual(got.dark, ['rgb(240, 237, 230)', 'rgb(24, 22, 15)', '21px', '1']);
  // The base sheets come from the app's own origin, after the reader's own.
  assert.deepEqual(got.links, [
    ['before', '/readium/ReadiumCSS-before.css'], ['default', '/readium/ReadiumCSS-default.css'], ['after', '/readium/ReadiumCSS-after.css'],
  ]);
});

test('a reading area of 300 × 200 still lays the book out at 400 × 400', async () => {
  const area = (css) => book.page.evaluate((c) => { document.getElementById('canvas-area').style.cssText = c; }, css);
  await area('flex: 0 0 300px; max-height: 200px;');
  try {
    const got = await open('ferry-pandoc.epub');
    assert.equal(got.notice, '');
    const size = await book.page.evaluate(async () => {
      await __sleep(300);
      const c = document.getElementById('epub-container');
      const a = document.getElementById('canvas-area');
      return [a.clientWidth, a.clientHeight, parseInt(c.style.width, 10), parseInt(c.style.height, 10)];
    });
    assert.ok(size[0] <= 300 && size[1] <= 200, `area ${size.slice(0, 2)}`);
    assert.ok(size[2] >= 400 && size[3] >= 400, `container ${size.slice(2)}`);
  } finally {
    await area('');
  }
});
