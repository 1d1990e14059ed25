// Highlights painted into the views: the text viewer and the PDF text layer
// through mark.js, and section documents of the EPUB view through the
// page's own matcher, in every mark style; text whose lower case has another
// length never moves a mark onto other words.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook, words } from '../reader-fixtures.mjs';

const h = usePage();
const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

// Helpers in the page: records of the open book, and the marks of a root
// as [id, text], one per mark element.
function paintHelpers() {
  window.__hl = (id, text, extra = {}) => {
    state.highlights.push({ id, bookKey: getBestBookKey(), text, color: 'teal', page: 1, note: '', tags: [], ts: new Date().toISOString(), ...extra });
  };
  window.__marks = (root, selector = 'mark[data-norva-hl]') =>
    Array.from(root.querySelectorAll(selector)).map((m) => [m.getAttribute('data-norva-hl'), m.textContent]);
  // A section document as the EPUB view would hold it: XHTML in a frame.
  window.__section = async (body) => {
    const frame = document.createElement('iframe');
    frame.className = 'test-section';
    document.body.appendChild(frame);
    const xhtml = '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>s</title>' +
      '<style>p.x { color: red }</style></head><body>' + body + '</body></html>';
    frame.src = URL.createObjectURL(new Blob([xhtml], { type: 'application/xhtml+xml' }));
    await new Promise((r) => frame.addEventListener('load', r, { once: true }));
    return frame.contentDocument;
  };
}

const TXT = [
  'The quiet river ran past the mill.',
  'Nobody heard The Quiet River at night, nor the quiet riverbank.',
  'ab cd ef is too short to mark.',
  'Is this <b>bold</b>? No, it is text.',
  words(600),
  'Only the second page speaks of lanterns.',
  words(200, 600),
].join('\n\n');

test('text viewer: a highlight that runs across a line break is painted on both lines, and the page reads the same', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    assert.equal(await openTxtBook(page, 'The keeper climbed the\nwinding stair at dusk\nand rested there.\n\nA second paragraph.', 'stair.txt'), 1);
    const got = await page.evaluate(() => {
      const viewer = document.getElementById('txt-viewer');
      const p = viewer.querySelector('p');
      const shownBefore = p.innerText;
      // As a selection across the break stores it, and as typed with a blank.
      __hl(1, 'climbed the\nwinding stair');
      __hl(2, 'dusk and rested');
      applyTxtHighlights(viewer, 1);
      return { marks: __marks(viewer, 'mark.norva-hl'), shownBefore, shownAfter: p.innerText, lines: p.querySelectorAll('br').length };
    });
    assert.deepEqual(got.marks.map(([id, t]) => [id, t.replace(/\n/g, '|')]), [
      ['1', 'climbed the'], ['1', '|winding stair'], ['2', 'dusk'], ['2', '|and rested'],
    ]);
    assert.equal(got.shownBefore, 'The keeper climbed the\nwinding stair at dusk\nand rested there.');
    assert.equal(got.shownAfter, got.shownBefore);
    assert.equal(got.lines, 2);
  });
});

test('text viewer: each occurrence on the page, any case or word start, own page only, search marks kept', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    assert.equal(await openTxtBook(page, TXT, 'river.txt'), 2);
    const got = await page.evaluate(() => {
      __hl(1, 'quiet river');
      __hl(2, 'ab');
      __hl(3, 'cd ef');
      __hl(5, '<b>bold</b>');
      __hl(6, 'lanterns', { page: 2 });
      __hl(7, 'the mill', { bookKey: 'another-book' });
      __hl(8, 'Nobody heard', { page: undefined });
      const viewer = document.getElementById('txt-viewer');
      // A search hit already on the page stays through the repaint.
      new Mark(viewer).mark('mill', { className: 'norva-search', separateWordSearch: false });
      applyTxtHighlights(viewer, 1);
      applyTxtHighlights(viewer, 1);
      const first = __marks(viewer, 'mark.norva-hl');
      if (/lanterns/.test(viewer.textContent)) throw new Error('lanterns belong on page 2');
      const search = Array.from(viewer.querySelectorAll('mark.norva-search')).map((m) => m.textContent);
      const bold = viewer.querySelectorAll('b').length;
      const tips = new Set(Array.from(viewer.querySelectorAll('mark.norva-hl')).map((m) => m.title));
      renderTxtPage(2);
      return { first, search, bold, tips: [...tips] };
    });
    assert.deepEqual(got.first, [
      ['1', 'quiet river'], ['8', 'Nobody heard'], ['1', 'Quiet River'], ['1', 'quiet river'],
      ['3', 'cd ef'], ['5', '<b>bold</b>'],
    ]);
    assert.deepEqual(got.search, ['mill']);
    assert.equal(got.bold, 0, 'the highlight text is never read as markup');
    assert.deepEqual(got.tips, ['Click to view note']);
    await page.waitForFunction(() => document.querySelectorAll('#txt-viewer mark.norva-hl').length > 0);
    const second = await page.evaluate(() => __marks(document.getElementById('txt-viewer'), 'mark.norva-hl'));
    assert.deepEqual(second, [['6', 'lanterns']], 'the page turn paints that page only');
  });
});

test('a click on a mark opens its record in the Notes tab and stops there', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    await openTxtBook(page, TXT, 'river.txt');
    const got = await page.evaluate(async () => {
      switchPTab('analysis');
      __hl(11, 'the mill');
      renderNotesPanel();
      const viewer = document.getElementById('txt-viewer');
      applyTxtHighlights(viewer, 1);
      let reached = 0;
      viewer.addEventListener('click', () => { reached += 1; });
      const scrolled = [];
      Element.prototype.scrollIntoView = function (opts) { scrolled.push([this.dataset.id, opts.block, opts.behavior]); };
      viewer.querySelector('mark.norva-hl').click();
      await __sleep(200);
      return { notes: document.getElementById('ptab-notes').style.display, reached, scrolled };
    });
    assert.deepEqual(got, { notes: '', reached: 0, scrolled: [['11', 'center', 'smooth']] });
  });
});

// What each mark style looks like on a painted mark.
const STYLE_LOOK = {
  fill: (s) => s.backgroundColor !== 'rgba(0, 0, 0, 0)' && s.borderBottomWidth === '1px',
  line: (s) => s.backgroundColor === 'rgba(0, 0, 0, 0)' && s.borderBottomWidth === '2px',
  over: (s) => s.backgroundColor === 'rgba(0, 0, 0, 0)' && s.borderTopWidth === '2px',
  box: (s) => s.backgroundColor === 'rgba(0, 0, 0, 0)' && s.outlineStyle === 'solid',
};

test('every mark style shows in the text viewer, the PDF text layer and an EPUB section', async () => {
  const bytes = Array.from(await fs.readFile(path.join(FIXTURES, 'running-header.pdf')));
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    const looks = {};
    for (const view of ['txt', 'pdf', 'epub']) {
      if (view === 'txt') await openTxtBook(page, TXT, 'river.txt');
      if (view === 'pdf') {
        await page.evaluate(async (b) => {
          loadFile(new File([new Uint8Array(b)], 'harbour.pdf'));
          await __until(() => document.querySelector('.pdf-page-wrap[data-page="1"] .textLayer span'), 15000);
        }, bytes);
      }
      looks[view] = await page.evaluate(async ([v, styles]) => {
        __hl(21, v === 'pdf' ? 'counted the boats' : 'quiet river');
        __hl(22, v === 'pdf' ? 'came home' : 'lanterns', { page: 2 });
        let root;
        let marks;
        if (v === 'epub') {
          root = await __section('<p>The quiet river ran.</p><p>Of lanterns.</p>');
          state.fileType = 'epub';
          state.epubRendition = { manager: {}, getContents: () => [{ document: root }] };
          reapplyEpubHighlights();
          marks = () => root.querySelectorAll('mark[data-norva-hl]');
        } else {
          root = v === 'pdf' ? document.querySelector('.pdf-page-wrap[data-page="1"] .textLayer') : document.getElementById('txt-viewer');
          applyTxtHighlights(root, 1);
          marks = () => root.querySelectorAll('mark.norva-hl');
        }
        const out = { found: __marks(root) };
        // Marks keep the colour of the text around them.
        const first = marks()[0];
        const ownColour = (el) => el.ownerDocument.defaultView.getComputedStyle(el).color;
        if (v !== 'pdf') {
          first.parentElement.style.color = 'rgb(1, 2, 3)';
          out.colour = ownColour(first);
        }
        for (const s of styles) {
          setHlStyle(s);
          const cs = Array.from(marks()).map((m) => m.ownerDocument.defaultView.getComputedStyle(m));
          out[s] = cs.map((c) => [c.backgroundColor, c.borderBottomWidth, c.borderTopWidth, c.outlineStyle]);
        }
        setHlStyle('fill');
        return out;
      }, [view, Object.keys(STYLE_LOOK)]);
    }
    assert.deepEqual(looks.txt.found, [['21', 'quiet river'], ['21', 'Quiet River'], ['21', 'quiet river']]);
    assert.deepEqual([[...new Set(looks.pdf.found.map(([id]) => id))], looks.pdf.found.map(([, t]) => t).join('').trim()], [['21'], 'counted the boats']);
    assert.deepEqual(looks.epub.found, [['21', 'quiet river'], ['22', 'lanterns']], 'the EPUB painter takes every page');
    assert.deepEqual([looks.txt.colour, looks.epub.colour], ['rgb(1, 2, 3)', 'rgb(1, 2, 3)']);
    for (const view of ['txt', 'pdf', 'epub']) {
      for (const [style, ok] of Object.entries(STYLE_LOOK)) {
        const cs = looks[view][style];
        assert.ok(cs.length > 0, `${view}: marks present`);
        for (const [backgroundColor, borderBottomWidth, borderTopWidth, outlineStyle] of cs) {
          assert.ok(ok({ backgroundColor, borderBottomWidth, borderTopWidth, outlineStyle }), `${view}/${style}: ${cs}`);
        }
      }
    }
  });
});

test('EPUB matcher: first occurrence, across paragraphs, white space either way, 3-character minimum, no second paint', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    const cases = [
      // body, highlight text, marks expected
      ['<p>The bell rang. Then the bell rang again.</p>', 'the bell rang', [['1', 'The bell rang']]],
      ['<p>End of one paragraph.</p>\n  <p>Start of the next.</p>', 'one paragraph.\n\nStart of', [['1', 'one paragraph.'], ['1', 'Start of']]],
      ['<p>Laid out\n   across lines</p>', 'out across', [['1', 'out\n   across']]],
      ['<p>One two three</p>', 'One\ntwo', [['1', 'One two']]],
      ['<p>xy abc</p>', 'xy', []],
      ['<p>xy abc</p>', 'abc', [['1', 'abc']]],
      ['<p>a b</p>', 'a\n\n\n', []],
      ['<p>Find <em>this split</em> phrase</p>', 'find this split phrase', [['1', 'Find '], ['1', 'this split'], ['1', ' phrase']]],
      ['<p class="x">ignored</p><style>p { x: secret words }</style><script>var a = "secret words";</script><p>secret words here</p>', 'secret words', [['1', 'secret words']]],
      ['<p>Tom &amp; <b>Jerry</b></p>', 'Tom & Jerry', [['1', 'Tom & '], ['1', 'Jerry']]],
      ['<p>nothing like it</p>', 'absent text', []],
    ];
    for (const [body, text, want] of cases) {
      const got = await page.evaluate(async ([b, t]) => {
        const doc = await __section(b);
        highlightTextInDoc(doc, t, 'rose', 1);
        highlightTextInDoc(doc, t, 'rose', 1);
        const marks = __marks(doc);
        const emptyMarks = Array.from(doc.querySelectorAll('mark')).filter((m) => !m.textContent.trim()).length;
        return { marks, emptyMarks, scripts: doc.querySelectorAll('script mark, style mark').length };
      }, [body, text]);
      assert.deepEqual(got.marks, want, `${body} / ${JSON.stringify(text)}`);
      assert.equal(got.emptyMarks, 0, 'no mark around white space alone');
      assert.equal(got.scripts, 0);
    }
  });
});

test('EPUB matcher: a leading part is painted when the whole is not found (whole, 120, 60, 30)', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    // 150 characters of book text; the highlight agrees with it for `same`
    // characters and then goes its own way.
    const book = Array.from({ length: 15 }, (_, i) => `word${String(i).padStart(4, '0')} `).join('').slice(0, 150);
    const cases = [
      [150, 150],
      [130, 120],
      [100, 60],
      [45, 30],
      [29, 0],
    ];
    for (const [same, marked] of cases) {
      const text = same === 150 ? book : book.slice(0, same) + '#'.repeat(160 - same);
      const got = await page.evaluate(async ([b, t]) => {
        const doc = await __section('<p>' + b + '</p>');
        highlightTextInDoc(doc, t, 'blue', 7);
        return Array.from(doc.querySelectorAll('mark')).map((m) => m.textContent).join('');
      }, [book, text]);
      assert.equal(got, book.slice(0, marked), `agreeing for ${same}`);
    }
  });
});

test('EPUB matcher: letters whose lower case is longer or shorter never move the mark', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    const cases = [
      // body, highlight text, marked text expected
      ['İİİİ İstanbul and the target words here', 'target words', 'target words'],
      ['Im İzmir sah ich İhsan', 'İhsan', 'İhsan'],
      ['İSTANBUL İSTANBUL the end', 'istanbul the end', ''],
      ['İİ İSTANBUL the end', 'İSTANBUL the end', 'İSTANBUL the end'],
      ['Die Straße ẞTRASSE führt zum Hafen', 'zum hafen', 'zum Hafen'],
      ['Caf\u0065\u0301 au lait, café noir', 'café noir', 'café noir'],
      ['Ⅻ ΣΊΣΥΦΟΣ climbs the hill', 'σίσυφοσ climbs', 'ΣΊΣΥΦΟΣ climbs'],
      ['ﬁne ﬂour then bread 😀 emoji 😀 tail', 'emoji 😀 tail', 'emoji 😀 tail'],
      ['Kelvin \u212A degrees and more', 'degrees and', 'degrees and'],
    ];
    for (const [body, text, want] of cases) {
      const got = await page.evaluate(async ([b, t]) => {
        const doc = await __section('<p>' + b + '</p>');
        const before = doc.body.textContent;
        highlightTextInDoc(doc, t, 'yellow', 3);
        return { marked: Array.from(doc.querySelectorAll('mark')).map((m) => m.textContent).join(''), same: doc.body.textContent === before };
      }, [body, text]);
      assert.deepEqual(got, { marked: want, same: true }, body);
    }
    // A needle that stops inside a letter's lower case takes the whole letter.
    const partial = await page.evaluate(async () => {
      const doc = await __section('<p>xx İxyz</p>');
      highlightTextInDoc(doc, 'xx i', 'yellow', 4);
      return Array.from(doc.querySelectorAll('mark')).map((m) => m.textContent).join('');
    });
    assert.equal(partial, 'xx İ');
  });
});

test('text viewer: strings whose lower case changes length paint their own words and nothing throws', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    const text = ['İİİ İstanbul and the target words.', 'Die Straße führt zum Hafen.', 'Cafe\u0301 au lait.', words(20)].join('\n\n');
    await openTxtBook(page, text, 'unicode.txt');
    const got = await page.evaluate(() => {
      const errors = [];
      const warn = console.warn;
      console.warn = (...a) => errors.push(a.join(' '));
      __hl(1, 'target words');
      __hl(2, 'İstanbul');
      __hl(3, 'straße führt');
      __hl(4, 'Cafe\u0301 au');
      const viewer = document.getElementById('txt-viewer');
      applyTxtHighlights(viewer, 1);
      console.warn = warn;
      return { marks: __marks(viewer, 'mark.norva-hl'), errors };
    });
    assert.deepEqual(got.errors, []);
    assert.deepEqual(got.marks, [['2', 'İstanbul'], ['1', 'target words'], ['3', 'Straße führt'], ['4', 'Cafe\u0301 au']]);
  });
});

test('EPUB painter: every section of the book, the exact 20-character test, marks kept between paints', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    await openTxtBook(page, 'A stand-in book.', 'book.epub.txt');
    const got = await page.evaluate(async () => {
      const a = await __section('<p>Call me Ishmael. Some years ago, never mind how long.</p>');
      const b = await __section('<h1>Loomings</h1>\n<p>Whenever I find myself growing grim about the mouth.</p>');
      state.fileType = 'epub';
      const out = {};
      // Without a renderer nothing is painted.
      __hl(31, 'Some years ago');
      reapplyEpubHighlights();
      out.noRenderer = a.querySelectorAll('mark').length;
      state.epubRendition = { manager: {}, getContents: () => [{ document: a }, { document: b }] };
      __hl(32, 'LOOMINGS Whenever I find');
      __hl(33, 'Loomings\n\nWhenever I find');
      __hl(34, 'grim about the mouth', { color: undefined });
      __hl(35, 'ab');
      // Stored with a line break where the section lays out a blank.
      __hl(36, 'never mind\nhow long');
      reapplyEpubHighlights();
      reapplyEpubHighlights();
      out.a = __marks(a);
      out.b = __marks(b);
      out.defaultColour = b.querySelector('mark[data-norva-hl="34"]').getAttribute('style') === buildMarkCSS('yellow', true);
      out.important = /!important/.test(b.querySelector('mark').getAttribute('style'));
      return out;
    });
    assert.equal(got.noRenderer, 0);
    assert.deepEqual(got.a, [['31', 'Some years ago'], ['36', 'never mind how long']]);
    assert.deepEqual(got.b, [['33', 'Loomings'], ['33', 'Whenever I find'], ['34', 'grim about the mouth']]);
    assert.equal(got.defaultColour, true);
    assert.equal(got.important, true);
  });
});

test('a deleted highlight leaves the EPUB section; a new one painted through the burst repaint', async () => {
  await withPage(h, async (page) => {
    await page.evaluate(paintHelpers);
    await openTxtBook(page, 'A stand-in book.', 'book2.txt');
    const got = await page.evaluate(async () => {
      const doc = await __section('<p>The harbour lights came on one by one.</p>');
      state.fileType = 'epub';
      state.epubRendition = { manager: {}, getContents: () => [{ document: doc }] };
      __hl(41, 'harbour lights');
      for (let i = 0; i < 5; i++) debouncedReapplyEpubHighlights();
      const early = doc.querySelectorAll('mark').length;
      await __until(() => doc.querySelectorAll('mark').length === 1);
      deleteHighlight(41);
      return { early, after: doc.querySelectorAll('mark').length, text: doc.body.textContent };
    });
    assert.deepEqual(got, { early: 0, after: 0, text: 'The harbour lights came on one by one.' });
  });
});
