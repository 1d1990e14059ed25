// Plain-text books in the page: chapter detection, pages of 600 words kept
// as offsets, the page a chapter starts on, and chapter titles from file
// names.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from './harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');
const fixture = (name) => fs.readFile(path.join(FIXTURES, name), 'utf8');

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

const chapters = (text) => view.page.evaluate((t) => txtScanChapters(txtScanTo(txtScanner(t), Infinity)), text);
const words = (n, from = 1) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');

// Pages as the reader shows them: the text of every page by number.
async function pages(text) {
  return view.page.evaluate((t) => {
    const b = txtPageBounds(t);
    return Array.from({ length: b.length - 1 }, (_, i) => txtPageText(t, b, i + 1));
  }, text);
}

test('headings in the fixtures become chapters with their offsets', async () => {
  const cases = [
    ['chapters-roman.txt', ['CHAPTER I', 'CHAPTER II', 'CHAPTER III']],
    ['chapters-arabic.txt', ['chapter 1', 'chapter 2', 'chapter 3']],
  ];
  for (const [name, titles] of cases) {
    const text = await fixture(name);
    const got = await chapters(text);
    assert.deepEqual(got.map((c) => c.title), titles, name);
    for (let i = 0; i < got.length; i++) {
      assert.equal(got[i].pos, text.indexOf(titles[i] + '\n'), `${name}: pos of ${titles[i]}`);
      const end = i + 1 < got.length ? got[i + 1].pos : text.length;
      assert.equal(got[i].text, text.slice(got[i].pos, end), `${name}: text of ${titles[i]}`);
    }
  }
});

test('which lines count as headings', async () => {
  const body = 'some words of prose here.';
  const cases = [
    // heading-like lines, the chapter titles found (none: one word section)
    [['CHAPTER I', 'CHAPTER II'], ['CHAPTER I', 'CHAPTER II']],
    [['CHAPTER 1', 'CHAPTER 2'], []],
    [['Chapter 1', 'Chapter 2'], []],
    [['chapter 1', 'chapter 2'], ['chapter 1', 'chapter 2']],
    [['part one', 'part two'], ['part one', 'part two']],
    [['section 4 the end', 'section 5'], ['section 4 the end', 'section 5']],
    [['section four', 'section five'], []],
    [['12. The Storm', '13. The Calm'], ['12. The Storm', '13. The Calm']],
    [['12. the storm', '13. the calm'], []],
    [['CHAPTER ONE'], []],
  ];
  for (const [heads, want] of cases) {
    const text = heads.map((l) => `${l}\n\n${body}\n\n`).join('');
    const got = await chapters(text);
    if (want.length) {
      assert.deepEqual(got.map((c) => c.title), want, heads.join(' / '));
    } else {
      assert.deepEqual(got.map((c) => c.title), ['Section 1'], heads.join(' / '));
    }
  }
});

test('capitalised lines separated by a blank line form one heading', async () => {
  const text = 'PART ONE\n\nCHAPTER I\nthe story.\nPART TWO\n\nCHAPTER II\nmore story.\n';
  const got = await chapters(text);
  assert.deepEqual(got.map((c) => c.title), ['PART ONE\n\nCHAPTER I', 'PART TWO\n\nCHAPTER II']);
  assert.deepEqual(got.map((c) => c.pos), [0, text.indexOf('PART TWO')]);
});

test('a long heading line is cut to 60 characters', async () => {
  const long = 'chapter 1 ' + 'x'.repeat(80);
  const got = await chapters(`${long}\nbody\nchapter 2\nbody\n`);
  assert.equal(got[0].title, long.slice(0, 60));
});

test('without headings the text is cut into sections of 3,000 words', async () => {
  const cases = [
    // words, leading whitespace, sections' word counts
    [1, '', [1]],
    [3000, '', [3000]],
    [3001, '  \n', [3000, 1]],
    [7000, '\n\n', [3000, 3000, 1000]],
  ];
  for (const [n, lead, counts] of cases) {
    const text = lead + words(n).replace(/ (w\d*0) /g, '\n\n$1\t ');
    const got = await chapters(text);
    assert.deepEqual(got.map((c) => c.title), counts.map((_, i) => `Section ${i + 1}`), `${n} words`);
    assert.deepEqual(got.map((c) => c.text.split(' ').length), counts, `${n} words: word counts`);
    let first = 1;
    for (const [i, c] of got.entries()) {
      assert.equal(c.text, words(counts[i], first), `${n} words: section ${i + 1} joined by single blanks`);
      assert.equal(c.pos, text.search(new RegExp(`(?<!\\S)w${first}(?!\\S)`)), `${n} words: pos of section ${i + 1}`);
      first += counts[i];
    }
  }
  assert.deepEqual(await chapters(await fixture('no-chapters.txt')).then((c) => c.map((x) => x.title)), ['Section 1']);
  assert.deepEqual(await chapters(await fixture('empty.txt')), []);
});

test('pages hold 600 words and keep the whitespace exactly', async () => {
  const six = words(600);
  const cases = [
    ['600 words', six, [six]],
    ['601 words, blank lines after word 600', `${six}\n\n\nw601`, [six, '\n\n\nw601']],
    ['600 words then trailing whitespace', `${six}  \n`, [six]],
    ['leading whitespace stays on page 1', `\n  ${six} w601 `, [`\n  ${six}`, ' w601 ']],
    ['1,200 words', `${six} ${words(600, 601)}`, [six, ` ${words(600, 601)}`]],
    ['empty text', '', ['']],
    ['whitespace only', ' \n\t\n ', [' \n\t\n ']],
    ['one word', 'alone', ['alone']],
  ];
  for (const [name, text, want] of cases) {
    assert.deepEqual(await pages(text), want, name);
  }
});

test('pages of very long words stay bounded: cut at a blank past the limit, else inside the word', async () => {
  const got = await view.page.evaluate(() => {
    const shape = (t) => {
      const b = txtPageBounds(t);
      const pages = Array.from({ length: b.length - 1 }, (_, i) => txtPageText(t, b, i + 1));
      return {
        count: pages.length,
        whole: pages.join('') === t,
        longest: Math.max(...pages.map((p) => p.length)),
        // where each page after the first begins: at whitespace, or inside a word
        startsAtBlank: pages.slice(1).map((p) => /^\s/.test(p)),
        splitsAPair: pages.some((p) => /^[\udc00-\udfff]/.test(p)),
        first: pages[0],
      };
    };
    const longWord = 'y'.repeat(3000);
    return {
      oneWord: shape('x'.repeat(1_000_000)),
      // A text of 3,000-character words: far fewer than 600 to a page.
      longWords: shape(Array.from({ length: 40 }, () => longWord).join(' ')),
      // Characters of two code units, one code unit off the page grid: a
      // cut inside the word keeps each whole.
      astral: shape('a' + '𝄞'.repeat(300_000)),
      // Short prose around one huge word: the prose is paged as before.
      mixed: shape('one two three ' + 'z'.repeat(100_000) + ' four five'),
    };
  });
  const { oneWord, longWords, astral, mixed } = got;
  for (const [name, s] of Object.entries(got)) {
    assert.ok(s.whole, `${name}: the pages hold the text exactly`);
    assert.ok(s.longest <= 20_000, `${name}: longest page ${s.longest}`);
  }
  assert.ok(oneWord.count >= 50, `one word: ${oneWord.count} pages`);
  assert.ok(oneWord.startsAtBlank.every((b) => !b));
  // Long words are never cut when a blank comes soon enough.
  assert.ok(longWords.count > 1);
  assert.ok(longWords.startsAtBlank.every((b) => b), 'every page of long words begins at a blank');
  assert.equal(astral.splitsAPair, false);
  assert.ok(astral.count > 1);
  assert.equal(mixed.first.startsWith('one two three z'), true);
  assert.ok(mixed.count > 1);
});

test('asking for a page outside the book gives the nearest page', async () => {
  const got = await view.page.evaluate((t) => {
    const b = txtPageBounds(t);
    return [0, -3, 1, 2, 3, 999, NaN].map((n) => txtPageText(t, b, n).trim().split(/\s+/)[0]);
  }, words(1500));
  assert.deepEqual(got, ['w1', 'w1', 'w1', 'w601', 'w1201', 'w1201', 'w1']);
});

test('a 50 MB text paginates and splits into sections with the right counts', async () => {
  const got = await view.page.evaluate(() => {
    // 10,000,000 words of 4 letters and a blank: 50,000,000 characters.
    const text = 'abcd '.repeat(10_000_000);
    const started = performance.now();
    const b = txtPageBounds(text);
    const ms = performance.now() - started;
    const last = txtPageText(text, b, b.length - 1);
    const sections = txtScanChapters(txtScanTo(txtScanner(text), Infinity));
    return {
      sections: sections.length,
      lastSection: [sections[sections.length - 1].title, sections[sections.length - 1].pos],
      length: text.length,
      pages: b.length - 1,
      ms,
      firstWords: txtPageText(text, b, 1).split(/\s+/).filter(Boolean).length,
      lastWords: last.split(/\s+/).filter(Boolean).length,
      covered: b[0] === 0 && b[b.length - 1] === text.length,
    };
  });
  assert.equal(got.length, 50_000_000);
  assert.equal(got.pages, Math.ceil(10_000_000 / 600));
  assert.equal(got.firstWords, 600);
  assert.equal(got.lastWords, 10_000_000 % 600);
  assert.ok(got.covered, 'pages run from offset 0 to the end of the text');
  assert.ok(got.ms < 20_000, `paginated in ${Math.round(got.ms)} ms`);
  assert.equal(got.sections, Math.ceil(10_000_000 / 3000));
  assert.deepEqual(got.lastSection, ['Section 3334', 3333 * 3000 * 5]);
});

test('a chapter lists the page on which it starts', async () => {
  // Three 600-word pages and a short fourth; headings placed at known words.
  const text = [
    'chapter 1\n', words(598, 3), // words 1..600: page 1
    '\n\nchapter 2\n', words(100, 603), // heading at words 601-602: page 2
    words(498, 703), // rest of page 2 (to word 1200)
    words(590, 1201), '\nchapter 3\n', words(10, 1793), // heading at words 1791-1792: page 3
    '\nchapter 4 the end', // words 1803..: page 4
  ].join(' ');
  const got = await view.page.evaluate((t) => {
    const b = txtPageBounds(t);
    const chs = txtScanChapters(txtScanTo(txtScanner(t), Infinity));
    return {
      pages: b.length - 1,
      titles: chs.map((c) => c.title),
      starts: chs.map((c) => txtPageOfPos(b, c.pos)),
      // Offsets outside the pages: before the start, in dropped trailing
      // whitespace, past the end.
      edges: [-5, 0, t.length - 1, t.length, t.length + 100].map((p) => txtPageOfPos(b, p)),
      boundary: [txtPageOfPos(b, b[1] - 1), txtPageOfPos(b, b[1])],
    };
  }, text);
  assert.equal(got.pages, 4);
  assert.deepEqual(got.titles, ['chapter 1', 'chapter 2', 'chapter 3', 'chapter 4 the end']);
  assert.deepEqual(got.starts, [1, 2, 3, 4]);
  assert.deepEqual(got.edges, [1, 1, 4, 4, 4]);
  assert.deepEqual(got.boundary, [1, 2]);
});

test('a chapter in whitespace dropped after the last full page maps to the last page', async () => {
  const got = await view.page.evaluate((t) => {
    const b = txtPageBounds(t);
    return { pages: b.length - 1, page: txtPageOfPos(b, t.length - 1) };
  }, `${words(1200)}\n\n\n`);
  assert.deepEqual(got, { pages: 2, page: 2 });
});

test('chapter titles from section file names', async () => {
  const cases = [
    ['chapter_01.xhtml', 'Chapter'],
    ['TitlePage.xhtml', 'Title Page'],
    ['ch12.html', 'Ch12'],
    ['HTMLPrimer.HTM', 'HTML Primer'],
    ['part-two--the_end.xhtm', 'Part Two The End'],
    ['notes 3', 'Notes'],
    ['appendix.xml', 'Appendix.xml'],
    ['', ''],
    [null, ''],
  ];
  for (const [raw, want] of cases) {
    assert.equal(await view.page.evaluate((r) => cleanChapterTitle(r), raw), want, String(raw));
  }
});

test('no page errors', () => {
  assert.deepEqual(view.problems, []);
});
