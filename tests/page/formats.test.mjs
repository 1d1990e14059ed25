// The further formats opened through loadFile: MOBI, AZW3 and PalmDOC, FB2,
// comic archives, HTML and Markdown books, made by real converters from the
// test text ferry.md (tests/fixtures/make-format-fixtures.sh), and the
// books that must be refused.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { usePage } from './harness.mjs';
import { FIXTURES, useBookPage, openBook as openFixture } from './format-fixtures.mjs';
import { fixtureBytes, openEpub } from './reader/epub-open.mjs';

const h = usePage();
const book = useBookPage(h);
const openBook = (name, opts) => openFixture(book.page, name, opts);

const norm = (s) => s.replace(/[“”]/g, '"').replace(/[‘’]/g, '\'').replace(/\s+/g, ' ').trim();

// The paragraphs of the test text, as any reader of it must give them back.
async function sourceParagraphs() {
  const md = await fs.readFile(path.join(FIXTURES, 'ferry.md'), 'utf8');
  return md.split(/\n{2,}/).filter((p) => p && !p.startsWith('#')).map(norm);
}

const CHAPTERS = ['CHAPTER I', 'CHAPTER II', 'CHAPTER III'];

// file, reader type, title, whether the converter kept the no-break space
// (its PalmDOC writer makes it a blank)
const TEXT_BOOKS = [
  ['ferry.mobi', 'mobi', 'The Lantern Ferry', true],
  ['ferry.azw3', 'mobi', 'The Lantern Ferry', true],
  ['ferry-palmdoc.mobi', 'mobi', 'The Lantern Ferry', false],
  ['ferry.fb2', 'fb2', 'The Lantern Ferry', true],
];

for (const [file, type, title, nbsp] of TEXT_BOOKS) {
  test(`${file} opens as paginated text with every paragraph whole, its letters decoded and its chapters listed`, async () => {
    const got = await openBook(file);
    assert.equal(got.notice, '');
    assert.equal(got.type, type);
    assert.equal(got.title, title);
    assert.equal(got.pages, 2, '898 words make two pages of 600');
    assert.equal(got.pageTotal, '/ 2');
    assert.match(got.shown, /FØRSTE AKT\. The ferry left the north quay/);
    assert.match(got.shown, /Page 1 of 2/);
    // No mis-decoded letters, no junk bytes at the 4 KB record edges.
    assert.doesNotMatch(got.fullText, /Ã|Â|\uFFFD/);
    const text = norm(got.fullText);
    for (const para of await sourceParagraphs()) assert.ok(text.includes(para), `paragraph kept whole: ${para.slice(0, 60)}…`);
    if (nbsp) assert.ok(got.fullText.includes('number\u00a0four'), 'the no-break space is one character');
    // Headings end their line, so they are found as chapters.
    const chapters = got.toc.filter(([t]) => CHAPTERS.includes(t));
    assert.deepEqual(chapters.map(([t]) => t), CHAPTERS);
    assert.equal(chapters[2][1], 2, 'the third chapter begins on page 2');
  });
}

test('a windows-1251 FB2 reads in the encoding its XML declaration names', async () => {
  const got = await openBook('ferry-ru-1251.fb2');
  assert.equal(got.notice, '');
  assert.equal(got.type, 'fb2');
  assert.equal(got.title, 'Паром с фонарём');
  assert.match(got.shown, /Паром уходил от северной пристани в шесть утра/);
  assert.doesNotMatch(got.fullText, /\uFFFD/);
});

test('FB2 keeps verse lines, subtitles and text authors, each title and paragraph once, and expands no outside or recursive entity', async () => {
  const got = await openBook('verse-entities.fb2');
  assert.equal(got.notice, '');
  assert.equal(got.title, 'Songs of the Sound');
  const t = got.fullText;
  assert.match(t, /\nCHAPTER I\nThe Ferry Song\n\n/, 'a title\'s lines stay apart');
  assert.match(t, /Sing while the lamps burn\.\n\nAn Old Sailor\n\n/);
  assert.match(t, /The lamps are lit along the wall,\nthe water grey as slate;\n\nthe ferry will not wait at all\nfor those who come too late\.\n\nIngrid Sørensen\n\n\* \* \*/);
  assert.match(t, /They sang it at the north quay every morning\./, 'a plain internal entity is expanded');
  assert.match(t, /Secret: \[\] Laughter: \[\]/, 'external and nested entities are left out');
  for (const once of ['The Ferry Song', 'CHAPTER II', 'The second song was shorter.', 'A note on the song.']) {
    assert.equal(t.split(once).length - 1, 1, `${once} appears once`);
  }
  assert.deepEqual(got.toc.map(([title]) => title), ['CHAPTER I', 'CHAPTER II']);
});

test('the PalmDOC example decompresses to "A B B B " and a book of it opens', async () => {
  const cases = await book.page.evaluate(() => [
    // bytes, text
    [[0x41, 0xc2, 0x80, 0x12], 'A B B B '],
    [[0x03, 0x00, 0x81, 0xff, 0x7a], '\u0000\u0081\u00ffz'],
    // A copy from before the start of the output gives blanks.
    [[0x41, 0x80, 0x4a], 'A     '],
    // A literal run cut by the end of the record keeps what is there.
    [[0x08, 0x41, 0x42], 'AB'],
  ].map(([bytes, want]) => [new TextDecoder('windows-1252').decode(decompressPalmDoc(new Uint8Array(bytes))), want]));
  for (const [got, want] of cases) assert.equal(got, want);
  const got = await openBook('palmdoc-vector.mobi');
  assert.equal(got.fullText, 'A B B B ');
  assert.equal(got.pages, 1);
});

// file, the title, text that must show: the header's name wins over the
// first line; bytes 12-13 mean encryption only under a MOBI header.
const HEADER_BOOKS = [
  ['titled.mobi', 'The Lantern Ferry: A Crossing', /6\/26\/2007/],
  ['titled-exth.mobi', 'The Lantern Ferry, Revised', /The ferry left the north quay/],
  ['palmdoc-position.mobi', null, /Its reader had got to position 70,000\./],
];

for (const [file, title, text] of HEADER_BOOKS) {
  test(`${file} opens with the title its header names, its text shown`, async () => {
    const got = await openBook(file);
    assert.equal(got.notice, '');
    assert.equal(got.type, 'mobi');
    if (title) assert.equal(got.title, title);
    assert.match(got.shown, text);
  });
}

// file, the cause the notice must name
const REFUSED = [
  ['huff-cdic.mobi', /^MOBI error: .*HUFF\/CDIC/],
  ['drm.mobi', /^MOBI error: .*DRM/],
  ['picture.png', /^MOBI error: /, 'not-a-book.mobi'],
  ['comic-no-images.cbz', /^No images found in CBZ$/],
  ['picture.png', /^CBZ error: This file is not a zip archive\./, 'not-a-zip.cbz'],
];

for (const [file, notice, as] of REFUSED) {
  test(`${as || file} is refused with a notice naming the cause, and the empty view`, async () => {
    const got = await openBook(file, { as: as || file });
    assert.match(got.notice, notice);
    assert.equal(got.loading, false);
    assert.equal(got.empty, true);
  });
}

test('a comic zipped on a Mac pages its images 1, 2, 10, without the resource forks, with a 200 × 280 cover', async () => {
  const got = await openBook('comic-mac.cbz');
  assert.equal(got.notice, '');
  assert.equal(got.type, 'cbz');
  assert.equal(got.title, 'Comic Mac');
  assert.equal(got.pages, 3);
  assert.equal(got.pageTotal, '/ 3');
  const pages = await book.page.evaluate(async () => {
    const widths = [];
    const shownWidth = () => document.querySelector('#txt-viewer img.cbz-page')?.naturalWidth;
    widths.push(shownWidth());
    for (const n of [2, 3]) {
      nextPage();
      await __until(() => state.currentPage === n && !document.getElementById('loading').classList.contains('active'));
      widths.push(shownWidth());
    }
    await __until(() => state._cbzCoverDataUrl != null);
    const cover = new Image();
    await new Promise((r) => { cover.onload = r; cover.src = state._cbzCoverDataUrl; });
    return {
      widths,
      names: state._cbzFiles.map((f) => f.name),
      cover: [state._cbzCoverDataUrl.slice(0, 23), cover.naturalWidth, cover.naturalHeight],
      input: document.getElementById('page-input').value,
      pct: document.getElementById('stat-pct').textContent,
    };
  });
  // The pages were made 51, 52 and 60 pixels wide.
  assert.deepEqual(pages.widths, [51, 52, 60]);
  assert.deepEqual(pages.names, ['1.png', '2.png', '10.png']);
  assert.deepEqual(pages.cover, ['data:image/jpeg;base64,', 200, 280]);
  assert.equal(pages.input, '3');
  assert.equal(pages.pct, '100%');
});

test('a comic page wider than a page may be is refused on its own; the comic pages on', async () => {
  const got = await openBook('comic-wide-page.cbz');
  assert.equal(got.pages, 2);
  const after = await book.page.evaluate(async () => {
    document.getElementById('notif').textContent = '';
    nextPage();
    await __until(() => state.currentPage === 2 && !document.getElementById('loading').classList.contains('active'));
    const shown = document.getElementById('txt-viewer');
    const r = { notice: document.getElementById('notif').textContent, text: shown.innerText, img: shown.querySelector('img') !== null };
    prevPage();
    await __until(() => state.currentPage === 1 && document.querySelector('#txt-viewer img.cbz-page') !== null);
    return r;
  });
  assert.match(after.notice, /^CBZ error: "2\.png" is 20001 × 10 pixels/);
  assert.match(after.text, /Page 2 could not be shown\./);
  assert.equal(after.img, false);
});

// file, title, text that must show
const MARKUP_BOOKS = [
  ['ferry.html', 'html', 'The Lantern Ferry'],
  ['ferry-latin1.html', 'html', 'The Lantern Ferry'],
  ['ferry-pandoc.md', 'md', 'Ferry Pandoc'],
];

for (const [file, type, title] of MARKUP_BOOKS) {
  test(`${file} shows as one scrolling page at 100 %, its letters decoded, with no contents list`, async () => {
    const got = await openBook(file);
    assert.equal(got.notice, '');
    assert.equal(got.type, type);
    assert.equal(got.title, title);
    assert.equal(got.pages, 1);
    assert.equal(got.pageTotal, '/ 1');
    assert.equal(got.pct, '100%');
    assert.deepEqual(got.toc, []);
    assert.match(got.shown, /FØRSTE AKT\. The ferry left the north quay/);
    assert.doesNotMatch(got.fullText, /Ã|\uFFFD/);
    const text = norm(got.fullText);
    for (const para of await sourceParagraphs()) assert.ok(text.includes(para), `paragraph kept: ${para.slice(0, 60)}…`);
    assert.match(got.fullText, /\n\nCHAPTER II\n\n/, 'blocks keep their line breaks in the text');
  });
}

// The book's own contents list (made by pandoc --toc) leads to its headings,
// whose ids are the book's own and not the page's.
for (const file of ['ferry-toc.md', 'ferry-toc.html']) {
  test(`${file}: a click on a contents link scrolls to its heading, ids kept as the book's own`, async () => {
    const got = await openBook(file);
    assert.equal(got.notice, '');
    const r = await book.page.evaluate(async () => {
      const viewer = document.getElementById('txt-viewer');
      const before = location.href;
      const link = Array.from(viewer.querySelectorAll('a')).find((a) => a.textContent === 'CHAPTER III');
      const href = link.getAttribute('href');
      const heading = Array.from(viewer.querySelectorAll('h2')).find((h) => h.textContent === 'CHAPTER III');
      // The reading area scrolls, the viewer with the book inside it.
      const area = document.getElementById('canvas-area');
      const offsetOf = () => Math.round(heading.getBoundingClientRect().top - area.getBoundingClientRect().top);
      area.scrollTop = 0;
      const below = offsetOf();
      link.click();
      await __sleep(100);
      return {
        below,
        href,
        id: heading.id,
        offset: offsetOf(),
        navigated: location.href !== before,
        pageId: document.getElementById('chapter-iii') !== null,
      };
    });
    assert.match(r.id, /^book\d+-chapter-iii$/);
    assert.equal(r.href, '#' + r.id);
    assert.ok(r.below > 600, `the heading starts out of sight (${r.below} px)`);
    // Within the reading area's own top padding.
    assert.ok(r.offset >= 0 && r.offset <= 48, `the heading is at the top of the reading area (${r.offset} px)`);
    assert.equal(r.navigated, false);
    assert.equal(r.pageId, false);
  });
}

test('a long Markdown book drawn in parts keeps every chapter, its fenced code whole, unique heading ids and links into later parts', async () => {
  const r = await book.page.evaluate(async () => {
    const para = 'The keeper climbed the stairs and looked out over a grey and salted sea. '.repeat(14);
    const chapters = Array.from({ length: 40 }, (_, i) => `## Chapter ${i + 1}\n\nMarker ${i + 1}. ${para}\n\n${para}\n\n## Notes\n\n${para}\n` +
      (i === 20 ? '\n```\nbefore\n\n# not a heading\nafter\n```\n' : ''));
    const md = '# A Long Watch\n\n[To the last chapter](#chapter-40)\n\n' + chapters.join('\n');
    loadFile(new File([md], 'long-watch.md'));
    await __until(() => state.fileName === 'long-watch.md' && state.totalPages === 1 &&
      !document.getElementById('loading').classList.contains('active'));
    await __sleep(100);
    const viewer = document.getElementById('txt-viewer');
    const ids = Array.from(viewer.querySelectorAll('h2')).map((h) => h.id);
    const area = document.getElementById('canvas-area');
    area.scrollTop = 0;
    viewer.querySelector('a').click();
    await __sleep(100);
    const last = Array.from(viewer.querySelectorAll('h2')).find((h) => h.textContent === 'Chapter 40');
    return {
      length: md.length,
      markers: Array.from({ length: 40 }, (_, i) => state.fullText.includes(`Marker ${i + 1}.`)).every(Boolean),
      code: viewer.querySelector('pre code')?.textContent ?? null,
      h1: viewer.querySelectorAll('h1').length,
      ids,
      offset: Math.round(last.getBoundingClientRect().top - area.getBoundingClientRect().top),
    };
  });
  assert.ok(r.length > 3 * 32 * 1024, 'long enough to be drawn in several parts');
  assert.equal(r.markers, true);
  assert.equal(r.code, 'before\n\n# not a heading\nafter\n');
  assert.equal(r.h1, 1);
  assert.equal(new Set(r.ids).size, 80, 'every heading id is unique across parts');
  assert.ok(r.ids.includes(r.ids[0].replace(/chapter-1$/, 'notes-39')), `the 40th "Notes" is notes-39: ${r.ids.slice(-2)}`);
  assert.ok(r.offset >= 0 && r.offset <= 48, `the link scrolled to the last chapter (${r.offset} px)`);
});

// Where a long Markdown book may be cut: between plain paragraphs and before
// headings, never inside a list, a quote, fenced or indented code or raw
// markup that runs across blank lines; its parts convert to the whole's HTML.
test('a long Markdown book is cut only where its parts convert to the HTML of the whole', async () => {
  const r = await book.page.evaluate(() => {
    const prose = 'The keeper climbed the stairs and looked out over a grey and salted sea.';
    const para = (i) => `Paragraph ${i}: ${prose} ${prose}`;
    const blocks = [
      (i) => `- item ${i}\n\n- loose item\n\n  Still the item, ${prose}`,
      (i) => `> quoted ${i}\n>\n> ${prose}`,
      (i) => `<pre>\nraw ${i}\n\nLetters after a blank line, still raw\n</pre>`,
      (i) => `<!-- a comment ${i}\n\nSpanning a blank line -->`,
      (i) => `\`\`\`\ncode ${i}\n\nWords in code\n\`\`\``,
      (i) => `    indented code ${i}\n\n    more code`,
      (i) => `1. first ${i}\n2. second\nLazy line of the second item`,
      (i) => `## Heading ${i}`,
    ];
    const out = [];
    for (let i = 0; out.join('\n\n').length < 120000; i++) {
      out.push(para(i), para(i + 0.5), blocks[i % blocks.length](i), para(i + 0.25));
    }
    const md = out.join('\n\n') + '\n';
    const parts = markdownParts(md);
    const whole = window.marked.parse(md);
    const inParts = parts.map((p, i) => (i ? window.marked.parseContinued(p) : window.marked.parse(p))).join('');
    const starts = parts.slice(1).map((p) => p.slice(0, 12));
    return { count: parts.length, same: inParts === whole, whole, inParts, starts, joined: parts.join('') === md };
  });
  assert.ok(r.count > 5, `cut into several parts (${r.count})`);
  assert.equal(r.joined, true);
  assert.ok(r.starts.every((s) => /^(Paragraph|## Heading)/.test(s)), `parts start at paragraphs or headings: ${r.starts}`);
  assert.equal(r.inParts, r.whole);
});

// pandoc's HTML of thirty-chapters.md inside one wrapping div: longer than
// a part, so it is drawn as runs of the body's children and the div's own.
test('a long HTML book drawn in parts is the whole body sanitised at once: markup, ids and text', async () => {
  const source = await fs.readFile(path.join(FIXTURES, 'thirty-chapters.html'), 'utf8');
  const got = await openBook('thirty-chapters.html');
  assert.equal(got.notice, '');
  assert.equal(got.title, 'The River Book');
  const r = await book.page.evaluate((html) => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const frame = document.querySelector('#txt-viewer .book-frame');
    const drawn = frame.innerHTML;
    const whole = document.createElement('div');
    whole.innerHTML = sanitizeBookHtml(doc.body.innerHTML);
    const prefix = (markup) => markup.replace(/\bbook\d+-/g, 'bookN-');
    return {
      parts: Array.from(_htmlParts(doc.body, 0)).length,
      drawn: prefix(drawn),
      whole: prefix(whole.innerHTML),
      text: htmlBookText(whole),
      sections: frame.querySelectorAll(':scope > div > section').length,
    };
  }, source);
  assert.ok(r.parts > 4, `drawn in several parts (${r.parts})`);
  assert.equal(r.sections, 31, 'the chapters stay inside their container');
  assert.equal(r.drawn, r.whole);
  assert.equal(got.fullText, r.text);
  assert.match(got.fullText, /\n\nCHAPTER XXX\n\n/);
});

// A book drawn in parts tidies its text part by part: wherever the raw
// text is cut, the pieces tidied one after another give the whole tidied.
test('the text tidied piece by piece is the text tidied whole, wherever it is cut', async () => {
  const r = await book.page.evaluate(() => {
    const raws = [
      'One line  \n\n\n\n  next\tline \t\n \n\t\n third',
      '  \n\n lead and trail \n\n\n  ',
      'a\r\n\r\n\r\nb\f\n\n\nc\u00a0\n\u00a0\n\nd',
      ' \t \n \t ',
      'no blanks at all',
      '',
    ];
    const wrong = [];
    for (const raw of raws) {
      const whole = tidyBookText(raw);
      for (let a = 0; a <= raw.length; a++) {
        for (let b = a; b <= raw.length; b++) {
          const tidier = bookTextTidier();
          for (const piece of [raw.slice(0, a), raw.slice(a, b), raw.slice(b)]) tidier.add(piece);
          if (tidier.text() !== whole) wrong.push([raw, a, b, tidier.text(), whole]);
        }
      }
    }
    return wrong.slice(0, 3);
  });
  assert.deepEqual(r, []);
});

// What the reader does with the text of a part drawn after the first page:
// the search finds it and a selection in it becomes a highlight.
test('a long HTML book: the search finds a chapter of a later part, and a selection there becomes a highlight', async () => {
  const source = await fs.readFile(path.join(FIXTURES, 'thirty-chapters.html'), 'utf8');
  const got = await openBook('thirty-chapters.html');
  assert.equal(got.notice, '');
  const r = await book.page.evaluate(async (html) => {
    const first = _htmlParts(new DOMParser().parseFromString(html, 'text/html').body, 0).next().value;
    await __until(() => state.fullText.includes('CHAPTER XXX'));
    state.highlights = [];
    doSearch('chapter xxx');
    const hits = state.searchResults.map((hit) => [hit.pos, hit.ctx]);
    const heading = Array.from(document.querySelectorAll('#txt-viewer h1, #txt-viewer h2'))
      .find((el) => el.textContent === 'CHAPTER XXX');
    highlight('yellow');
    const range = document.createRange();
    range.selectNodeContents(heading);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    heading.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    await __sleep(50);
    closeSearch();
    return {
      inFirstPart: JSON.stringify(first).includes('CHAPTER XXX'),
      hits,
      at: state.fullText.indexOf('CHAPTER XXX'),
      highlights: state.highlights.map((h) => [h.text, h.color, h.page]),
    };
  }, source);
  assert.equal(r.inFirstPart, false, 'the chapter is drawn after the first page');
  assert.equal(r.hits.length, 1);
  assert.equal(r.hits[0][0], r.at);
  assert.match(r.hits[0][1], /CHAPTER XXX/);
  assert.deepEqual(r.highlights, [['CHAPTER XXX', 'yellow', 1]]);
});

// A newer open while a book is still read or drawn in parts (an HTML book
// parsed in two pieces, then drawn; a Markdown book) stops the older one:
// nothing of it lands in the newer book's state or view. The newer open
// starts at the nth turn: for the HTML book, between two parts drawn.
for (const [file, marker, n] of [['thirty-chapters.html', 'CHAPTER', 4], ['thirty-chapters.md', 'CHAPTER', 3]]) {
  test(`${file} replaced by another open while it is drawn in parts leaves the new book alone`, async () => {
    const bytes = Array.from(await fs.readFile(path.join(FIXTURES, file)));
    const r = await book.page.evaluate(async ([b, name, at]) => {
      const note = 'A short note about the river and its ferry.\n\nIt flows on past the quay.\n';
      const slices = __openAtSlice(at, () => loadFile(new File([note], 'note.txt')));
      try {
        loadFile(new File([new Uint8Array(b)], name));
        const viewer = document.getElementById('txt-viewer');
        await __until(() => state.fileName === 'note.txt' && state.totalPages > 0 &&
          !document.getElementById('loading').classList.contains('active'));
        await __sleep(300);
        return { calls: slices.calls(), name: state.fileName, type: state.fileType, text: state.fullText, shown: viewer.innerText };
      } finally {
        slices.restore();
      }
    }, [bytes, file, n]);
    assert.equal(r.calls, n, 'the drawing stopped at the part after the newer open began');
    assert.equal(r.name, 'note.txt');
    assert.equal(r.type, 'txt');
    assert.match(r.text, /It flows on past the quay\./);
    assert.ok(!r.text.includes(marker), 'no text of the replaced book');
    assert.ok(!r.shown.includes(marker), 'no part of the replaced book drawn');
  });
}

// A long book's page is taken down when the next book opens, in a task of
// its own before the next book is read: the next book shows only its own
// text, and its links and the search reach a part drawn after its first
// page. The long book is opened from Markdown made here.
const LONG_WATCH_PARA = 'The keeper climbed the stairs and *looked* out over a grey and **salted** sea. '.repeat(14);
const LONG_WATCH_MD = '# A Long Watch\n\n' + Array.from({ length: 60 }, (_, i) =>
  `## Watch ${i + 1}\n\nKeeper ${i + 1}. ${LONG_WATCH_PARA}\n\n${LONG_WATCH_PARA}\n`).join('\n');

// Opens the long Markdown book in the page and waits for its analysis;
// answers the number of nodes of its page, and watches the page go.
async function openLongWatch(page) {
  return page.evaluate(async (md) => {
    loadFile(new File([md], 'long-watch.md'));
    await __until(() => state.fileName === 'long-watch.md' && state.nlp &&
      !document.getElementById('loading').classList.contains('active'));
    const viewer = document.getElementById('txt-viewer');
    const count = (node) => {
      const walker = document.createTreeWalker(node);
      let n = 1;
      while (walker.nextNode()) n++;
      return n;
    };
    window.__oldFrame = viewer.querySelector('.book-frame');
    return count(window.__oldFrame);
  }, LONG_WATCH_MD);
}

const longWatchShown = (page) => page.evaluate(() => window.__oldFrame.isConnected);

test('after a long book, a long HTML book shows only its own text; its contents links and the search reach a later part', async () => {
  const oldNodes = await openLongWatch(book.page);
  assert.ok(oldNodes > 5000, `the long book's page is long (${oldNodes} nodes)`);
  const got = await openBook('thirty-chapters-toc.html');
  assert.equal(got.notice, '');
  assert.equal(await longWatchShown(book.page), false, 'the long book\'s page is gone');
  assert.ok(!/Keeper|Watch/.test(got.shown), 'nothing of the long book is shown');
  assert.ok(!/Keeper|Watch/.test(got.fullText), 'nor in the text');
  const r = await book.page.evaluate(async () => {
    await __until(() => state.fullText.includes('CHAPTER XXX'));
    const viewer = document.getElementById('txt-viewer');
    const area = document.getElementById('canvas-area');
    area.scrollTop = 0;
    viewer.scrollTop = 0;
    const target = Array.from(viewer.querySelectorAll('h1')).find((el) => el.textContent === 'CHAPTER XXV');
    const below = Math.round(target.getBoundingClientRect().top - area.getBoundingClientRect().top);
    viewer.querySelector('a[href$="chapter-xxv"]').click();
    await __sleep(100);
    const heading = Array.from(viewer.querySelectorAll('h1')).find((el) => el.textContent === 'CHAPTER XXX');
    const phrase = 'One a and all and not now but a not one';
    doSearch(phrase);
    const inLast = heading.parentElement.textContent.includes(phrase);
    const out = {
      children: viewer.childElementCount,
      shown: getComputedStyle(viewer).display,
      below,
      offset: Math.round(target.getBoundingClientRect().top - area.getBoundingClientRect().top),
      hits: state.searchResults.map((hit) => hit.pos),
      at: state.fullText.indexOf(phrase),
      inLast,
    };
    closeSearch();
    return out;
  });
  assert.equal(r.children, 1, 'the viewer holds the new book\'s page alone');
  assert.equal(r.shown, 'block');
  assert.ok(r.below > 2000, `the chapter starts far out of sight (${r.below} px)`);
  assert.ok(r.offset >= 0 && r.offset <= 48, `the contents link scrolled to the chapter (${r.offset} px)`);
  assert.deepEqual(r.hits, [r.at], 'the search finds the last chapter once');
  assert.equal(r.inLast, true, 'which the last chapter\'s page holds');
});

// After a long page, a book of another kind, or an open that fails, finds
// the viewer empty and hidden.
for (const [file, shows] of [['ferry-pandoc.epub', 'epub'], ['empty.txt', 'empty view'], ['ferry.md', 'txt']]) {
  test(`after a long book, ${file} (${shows}) finds the viewer with nothing of the long book`, async () => {
    await openLongWatch(book.page);
    const got = shows === 'epub' ? await openEpub(book.page, await fixtureBytes(file), { name: file }) : await openBook(file);
    await book.page.evaluate(() => __sleep(300));
    const oldShown = await longWatchShown(book.page);
    const r = await book.page.evaluate(() => {
      const viewer = document.getElementById('txt-viewer');
      return { display: getComputedStyle(viewer).display, text: viewer.textContent, dropZone: !document.getElementById('drop-zone').classList.contains('hidden') };
    });
    assert.equal(oldShown, false, 'the long book\'s page is gone');
    assert.ok(!/Keeper/.test(r.text), 'nothing of it is left in the viewer');
    if (shows === 'epub') assert.match(got.fullText, /The ferry left the north quay/);
    if (shows === 'txt') {
      assert.equal(r.display, 'block');
      assert.match(got.shown, /The ferry left the north quay/);
    } else {
      assert.equal(r.display, 'none', 'the viewer is hidden');
      assert.equal(r.text, '');
      assert.equal(r.dropZone, shows === 'empty view');
    }
  });
}

for (const file of ['hostile.html', 'hostile.md']) {
  test(`${file}: no script runs, no style restyles the page, no form or id lands, no link navigates`, async () => {
    const got = await openBook(file);
    assert.equal(got.notice, '');
    assert.match(got.shown, /Plain words stay readable\./);
    assert.match(got.shown, /The end\./);
    const r = await book.page.evaluate(async () => {
      const viewer = document.getElementById('txt-viewer');
      const before = location.href;
      for (const a of viewer.querySelectorAll('a')) a.click();
      viewer.querySelector('p')?.click();
      await __sleep(200);
      const attrs = Array.from(viewer.querySelectorAll('.book-frame *')).flatMap((el) => Array.from(el.attributes).map((a) => a.name));
      return {
        ran: window.__bookRan ?? null,
        navigated: location.href !== before,
        opened: window.__opened.splice(0),
        bodyShown: getComputedStyle(document.body).display !== 'none',
        bookStyles: Array.from(document.querySelectorAll('style')).filter((s) => s.textContent.includes('!important') && s.id !== 'test-no-motion').length,
        dangerous: viewer.querySelectorAll('script, style, form, input, button, iframe').length,
        attrs: attrs.filter((n) => /^on|^style$|^class$|^action$|^name$/.test(n)),
        ids: Array.from(viewer.querySelectorAll('.book-frame [id]')).map((el) => el.id),
        hrefs: Array.from(viewer.querySelectorAll('a')).map((a) => a.getAttribute('href')),
        stateIsReader: !(state instanceof Element) && typeof state.fileType === 'string',
        idInPage: document.getElementById('state') !== null,
      };
    });
    assert.equal(r.ran, null);
    assert.equal(r.navigated, false);
    assert.deepEqual(r.opened, ['https://example.org/ferry'], 'the outside address goes to the system opener');
    assert.equal(r.bodyShown, true);
    assert.equal(r.bookStyles, 0);
    assert.equal(r.dangerous, 0);
    assert.deepEqual(r.attrs, []);
    assert.ok(r.ids.every((id) => /^book\d+-/.test(id)), `only the book's own ids: ${r.ids}`);
    assert.deepEqual(r.hrefs, [null, 'https://example.org/ferry']);
    assert.equal(r.stateIsReader, true);
    assert.equal(r.idInPage, false);
  });
}

// text, words: every script counts its words, numbers too; Japanese,
// written without blanks, by its dictionary words.
const WORD_COUNTS = [
  ['Паром уходил от северной пристани в шесть утра.', 8],
  ['غادرت العبّارة الرصيف الشمالي في السادسة.', 6],
  ['フェリーは六時に北の埠頭を出た。', 10],
  ['The ferry left at 6, didn\'t it?', 7],
];

test('word counts count the words of every script, with and without the platform\'s segmenter', async () => {
  const got = await book.page.evaluate((cases) => {
    const withSegmenter = cases.map(([text]) => countWords(text));
    const long = 'Паром уходил от северной пристани. '.repeat(40000);
    const whole = countWords(long);
    const real = Intl.Segmenter;
    delete Intl.Segmenter;
    _wordSegmenter = undefined;
    try {
      return { withSegmenter, whole, fallback: cases.map(([text]) => countWords(text)) };
    } finally {
      Intl.Segmenter = real;
      _wordSegmenter = undefined;
    }
  }, WORD_COUNTS);
  assert.deepEqual(got.withSegmenter, WORD_COUNTS.map(([, n]) => n));
  assert.equal(got.whole, 5 * 40000, 'a text read in slices loses and doubles no word');
  // Without a segmenter every ideograph and kana is a word of its own.
  assert.deepEqual(got.fallback, [8, 6, 15, 7]);
});

// Text in spaced scripts is counted by one scan of its own, by the Unicode
// word-boundary rules (the counts ICU's segmenter gives on the desktop):
// words held together across apostrophes, full stops between letters and
// digit separators; parted by hyphens, dashes, colons and slashes.
const SPACED_TEXTS = [
  ["e.g., U.S.A. and 3.14 or 1,000,000 — well-known rock'n'roll", 9],
  ['It’s 10:30; foo_bar __x v1.2 a.1 $5.00 50% ... "quoted" (paren) [x] {y}', 14],
  ['Ο Κώστας είπε: «Καλημέρα!» col·lecció naïve café coöperate', 8],
  ['x-ray 3-4 a/b a\\b a&b a+b mail@example.org https://example.org/a?b=c', 19],
  ['한국어 문장입니다. 안녕하세요! हिन्दी भाषा में', 6],
  ["emoji 😀 test 👍🏽 ok 'tis o'clock ’90s 1.2.3 1..2 a..b a. b .a", 14],
  ['Mr. Smith went to Washington D.C. in 1999.\r\nשלום צה"ל עולם', 11],
];

test('the word count of spaced scripts follows the word-boundary rules', async () => {
  const got = await book.page.evaluate((cases) => cases.map(([t]) => countWords(t)), SPACED_TEXTS);
  got.forEach((count, i) => assert.equal(count, SPACED_TEXTS[i][1], SPACED_TEXTS[i][0]));
});

test('the status line counts a Russian book\'s words', async () => {
  await openBook('ferry-ru.md');
  const words = await book.page.evaluate(() => document.getElementById('stat-words').textContent);
  assert.equal(words, '66 words');
});

test('book bytes decode by byte-order mark, then the declared encoding, then UTF-8 when valid, else windows-1252', async () => {
  const cases = await book.page.evaluate(() => [
    // bytes, declared encoding, text
    [[0xef, 0xbb, 0xbf, 0xc3, 0xb8], 'windows-1252', 'ø'],
    [[0xff, 0xfe, 0xf8, 0x00, 0x41, 0x00], null, 'øA'],
    [[0xfe, 0xff, 0x00, 0xf8, 0x00, 0x41], null, 'øA'],
    [[0xc3, 0xb8], null, 'ø'],
    [[0xf8, 0xe9], null, 'øé'],
    [[0xcf, 0xe0], 'windows-1251', 'Па'],
    [[0xcf, 0xe0], 'no-such-encoding', 'Ïà'],
    [[0xf8, 0x41], 'utf-16', 'øA'],
    [[0x93, 0x41, 0x94], 'iso-8859-1', '“A”'],
  ].map(([bytes, label, want]) => [decodeBookText(new Uint8Array(bytes), label), want]));
  for (const [got, want] of cases) assert.equal(got, want);
});

// A long book's bytes are decoded a piece at a time; the text is the one
// decoded in one go, wherever a character or a bad byte falls.
test('a long book decoded in pieces gives the text decoded whole, in every encoding rule', async () => {
  const r = await book.page.evaluate(async () => {
    const piece = 512 * 1024;
    const utf8 = (s) => new TextEncoder().encode(s);
    const join = (...parts) => {
      const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) { out.set(p, at); at += p.length; }
      return out;
    };
    // "ø" is two bytes: one ASCII byte first puts every later cut inside one.
    const split = join(utf8('a'), utf8('ø'.repeat(piece)));
    const bad = join(split, new Uint8Array([0xf8]), utf8('end'));
    const utf16 = join(new Uint8Array([0xff, 0xfe, 0x41]), new Uint8Array(piece * 2).fill(0x42));
    const cyrillic = new Uint8Array(piece * 2 + 7).fill(0xcf);
    const cases = [[split, null], [bad, null], [bad, 'utf-8'], [utf16, null], [cyrillic, 'windows-1251']];
    const out = [];
    for (const [bytes, label] of cases) {
      const whole = decodeBookText(bytes, label);
      let turns = 0;
      const pieces = await decodeBookTextInPieces(bytes, label, async () => { turns++; return true; });
      out.push({ same: pieces === whole, turns, length: whole.length });
    }
    const stopped = await decodeBookTextInPieces(split, null, async () => false);
    return { out, stopped };
  });
  for (const c of r.out) {
    assert.equal(c.same, true, `the same text (${c.length} characters)`);
    assert.ok(c.turns >= 2, 'decoded in more than one piece');
  }
  assert.equal(r.stopped, null, 'a newer open stops the decoding');
});

test('the page saw no errors it did not expect and asked nothing of the outside', async () => {
  // Refused books log their cause; nothing else may show up.
  const unexpected = book.problems.filter((p) => !/load (error|failed):|CBZ page failed:/.test(p));
  assert.deepEqual(unexpected, []);
});
