// The in-book search in the page: hits and their count, the context lines,
// page estimates, clicking a hit, the gold marks and closing the box.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';
import { withPage, openTxtBook, fakePdf, words } from './reader-fixtures.mjs';

const h = usePage();

// Searches `text` for `query` as the book's full text and answers what the
// box and the list show.
const search = (page, text, query, setup = {}) => page.evaluate(([t, q, s]) => {
  state.fullText = t;
  state.fileType = s.fileType || 'txt';
  state.txtPages = Array.from({ length: s.pages || 0 }, () => ({ type: 'txt', text: '' }));
  if (s.offsets) state.pdfPageOffsets = s.offsets;
  doSearch(q);
  const list = document.getElementById('search-results');
  return {
    hits: state.searchResults.map((r) => r.pos),
    pages: state.searchResults.map((r) => r.approxPage),
    count: document.getElementById('search-count').textContent,
    listShown: !list.hidden,
    labels: [...list.querySelectorAll('.search-result-pg')].map((e) => e.textContent),
    ctx: [...list.querySelectorAll('.search-result-ctx')].map((e) => e.innerHTML),
    marked: [...list.querySelectorAll('.search-result-ctx')].map((e) => [...e.querySelectorAll('mark')].map((m) => m.textContent)),
    last: state._lastSearch,
  };
}, [text, query, setup]);

test('hit counts: at most 100 hits, singular and plural, no results; hits never overlap', async () => {
  await withPage(h, async (page) => {
    const many = await search(page, 'tick tock '.repeat(150), 'tick');
    assert.equal(many.hits.length, 100);
    assert.equal(many.count, '100 results found');
    assert.equal(many.labels.length, 100);

    const one = await search(page, 'a single needle in hay', 'needle');
    assert.equal(one.count, '1 result found');
    assert.equal(one.listShown, true);

    const none = await search(page, 'nothing here', 'absent');
    assert.equal(none.count, 'No results');
    assert.equal(none.listShown, false, 'the list shows only with a hit');

    const overlap = await search(page, 'aaaa', 'aa');
    assert.deepEqual(overlap.hits, [0, 2]);

    const cased = await search(page, 'Owl, OWL and owl', '  oWl  ');
    assert.deepEqual(cased.hits, [0, 5, 13], 'case-insensitive, the query trimmed');
    assert.equal(cased.last, 'oWl');
  });
});

test('an empty query or a book without text changes nothing', async () => {
  await withPage(h, async (page) => {
    await search(page, 'find me, find me', 'find');
    const out = await page.evaluate(() => {
      const before = state.searchResults.length;
      doSearch('   ');
      const afterEmpty = [state.searchResults.length, state._lastSearch];
      state.fullText = '';
      doSearch('other');
      return { before, afterEmpty, afterNoText: [state.searchResults.length, state._lastSearch],
        count: document.getElementById('search-count').textContent };
    });
    assert.deepEqual(out, { before: 2, afterEmpty: [2, 'find'], afterNoText: [2, 'find'], count: '2 results found' });
  });
});

test('context lines: 60 characters either side, line breaks as blanks, the query marked where it stands', async () => {
  await withPage(h, async (page) => {
    const text = 'x'.repeat(100) + 'line one\nMatch\r\nline two' + 'y'.repeat(100);
    const out = await search(page, text, 'match');
    const hit = await page.evaluate(() => state.searchResults[0]);
    assert.equal(hit.pos, 109);
    assert.equal(hit.ctx, text.slice(49, 174).replace(/\r\n|\n/g, ' '));
    assert.equal(hit.query, 'match');
    assert.ok(!/[\r\n]/.test(hit.ctx));
    assert.deepEqual(out.marked, [['Match']]);
    assert.match(out.ctx[0], /^…x+line one <mark>Match<\/mark> line two/);
    assert.ok(out.ctx[0].endsWith('…'));
  });
});

test('context lines mark the query in the text, never inside its escaping', async () => {
  // [text, query, expected marks, text the line must show]
  const cases = [
    ['Salt & pepper & more', '&', ['&', '&'], 'Salt & pepper & more'],
    ['Tom & Jerry ran up the ramp', 'amp', ['amp'], 'Tom & Jerry ran up the ramp'],
    ['less <b>bold</b> than "quoted"', '<b>', ['<b>'], 'less <b>bold</b> than "quoted"'],
    ['quote "here" and lt; there', 'lt', ['lt'], 'quote "here" and lt; there'],
    ['price (1+1) is [two]', '(1+1)', ['(1+1)'], 'price (1+1) is [two]'],
  ];
  await withPage(h, async (page) => {
    for (const [text, query, marks, shown] of cases) {
      const out = await search(page, text, query);
      assert.deepEqual(out.marked[0], marks, `${query} in ${text}`);
      const line = await page.evaluate(() => {
        const el = document.querySelector('#search-results .search-result-ctx');
        return { text: el.textContent, elements: [...el.querySelectorAll('*')].map((e) => e.tagName) };
      });
      assert.equal(line.text, '…' + shown + '…');
      assert.ok(line.elements.every((t) => t === 'MARK'), `${query}: only marks are elements`);
    }
  });
});

test('page estimates: text-viewer share of the text, PDF page offsets, none for EPUB', async () => {
  await withPage(h, async (page) => {
    const text = 'q' + 'z'.repeat(9) + 'q' + 'z'.repeat(988) + 'q';
    const txt = await search(page, text, 'q', { pages: 5 });
    assert.deepEqual(txt.hits, [0, 10, 999]);
    assert.deepEqual(txt.pages, [1, 1, 5], 'offset 10 of 1,000 on page 1; offset 999 on page 5');
    assert.deepEqual(txt.labels, ['Page ~1', 'Page ~1', 'Page ~5']);

    // Page 2 of this PDF could not be read: it starts where page 3 does.
    const pdfText = 'p'.repeat(120) + 'needle' + 'p'.repeat(20);
    const pdf = await search(page, pdfText, 'needle', { fileType: 'pdf', offsets: [0, 120, 120] });
    assert.deepEqual(pdf.pages, [3]);

    const epub = await search(page, 'one hit and another hit', 'hit', { fileType: 'epub' });
    assert.deepEqual(epub.pages, [null, null]);
    assert.deepEqual(epub.labels, ['Result 1', 'Result 2']);
  });
});

test('the PDF page of an offset: the largest page starting at or before it, the last of equal ones', async () => {
  const cases = [
    [[0, 120, 120], 120, 2],
    [[0, 120, 120], 119, 0],
    [[0, 120, 120], 0, 0],
    [[0, 0, 0, 50], 10, 2],
    [[0, 10, 20, 30, 40], 35, 3],
    [[0, 10, 20, 30, 40], 400, 4],
    [[0], 7, 0],
  ];
  await withPage(h, async (page) => {
    for (const [offsets, pos, index] of cases) {
      assert.equal(await page.evaluate(([o, p]) => pdfPageIndexOf(o, p), [offsets, pos]), index, `${pos} in ${offsets}`);
    }
  });
});

// A text book with "Lantern" on its third page, searched for in the box,
// and the page shown once its hit has been clicked (with `close`, the box is
// closed at once after the click).
async function openLanternHit(page, { close = false } = {}) {
  await openTxtBook(page, words(1200) + ' ' + 'Lantern' + ' ' + words(100, 2000));
  return page.evaluate((close) => {
    __stub('recordPageTurn');
    openSearch();
    document.getElementById('search-input').value = 'lantern';
    doSearch();
    document.querySelector('#search-results .search-result').click();
    if (close) closeSearch();
    return state.currentPage;
  }, close);
}

test('clicking a hit in a text book shows its page and marks the query there, without a page turn', async () => {
  await withPage(h, async (page) => {
    const shown = await openLanternHit(page);
    const out = await page.evaluate(async (page) => {
      await __sleep(150);
      const marks = [...document.querySelectorAll('#txt-viewer mark.norva-search')];
      return { page, label: document.querySelector('.search-result-pg').textContent, turns: __calls.length,
        marks: marks.map((m) => [m.textContent, m.style.background, m.style.borderRadius]) };
    }, shown);
    assert.equal(out.label, 'Page ~3');
    assert.equal(out.page, 3);
    assert.equal(out.turns, 0);
    assert.deepEqual(out.marks, [['Lantern', 'rgba(184, 134, 11, 0.3)', '2px']]);
  });
});

test('a search closed right after a hit was clicked leaves no mark once the hit\'s page has settled', async () => {
  await withPage(h, async (page) => {
    const shown = await openLanternHit(page, { close: true });
    const marks = await page.evaluate(async () => {
      await __sleep(300);
      return document.querySelectorAll('#txt-viewer mark.norva-search').length;
    });
    const out = { shown, marks };
    assert.deepEqual(out, { shown: 3, marks: 0 });
  });
});

test('a search stays on across page turns until the box is closed; closing removes only the search marks', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, 'Harbour ' + words(700) + ' harbour light');
    const out = await page.evaluate(async () => {
      searchForWord('Harbour');
      await __sleep(60);
      const box = { shown: !document.getElementById('search-box').hidden,
        field: document.getElementById('search-input').value, focused: document.activeElement.id };
      highlightSearchInTxt('harbour');
      // A highlight of the annotation module on the same page.
      const hl = document.createElement('mark');
      hl.className = 'norva-hl';
      hl.textContent = 'kept';
      document.querySelector('#txt-viewer .txt-page-body').appendChild(hl);
      const onFirst = document.querySelectorAll('#txt-viewer mark.norva-search').length;
      nextPage();
      const onSecond = [...document.querySelectorAll('#txt-viewer mark.norva-search')].map((m) => m.textContent);
      prevPage();
      document.querySelector('#txt-viewer .txt-page-body').appendChild(hl);
      closeSearch();
      return {
        box, onFirst, onSecond,
        afterClose: document.querySelectorAll('#txt-viewer mark.norva-search').length,
        hlKept: document.querySelectorAll('#txt-viewer mark.norva-hl').length,
        text: document.querySelector('#txt-viewer .txt-page-body').textContent.startsWith('Harbour w1'),
        boxHidden: document.getElementById('search-box').hidden,
        listHidden: document.getElementById('search-results').hidden,
        listEmpty: document.getElementById('search-results').children.length === 0,
        field: document.getElementById('search-input').value,
        count: document.getElementById('search-count').textContent,
        last: state._lastSearch,
      };
    });
    assert.deepEqual(out.box, { shown: true, field: 'Harbour', focused: 'search-input' });
    assert.equal(out.onFirst, 1);
    assert.deepEqual(out.onSecond, ['harbour'], 'the next page is marked as it is drawn');
    assert.equal(out.afterClose, 0, 'no gold mark is left');
    assert.equal(out.hlKept, 1);
    assert.equal(out.text, true, 'the text is whole again');
    assert.deepEqual([out.boxHidden, out.listHidden, out.listEmpty, out.field, out.count, out.last],
      [true, true, true, '', '', null]);
  });
});

test('page marks ignore case and accents, and span element boundaries', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(() => {
      const viewer = document.getElementById('txt-viewer');
      viewer.style.display = 'block';
      viewer.innerHTML = '<div class="txt-page-body"><p>Le CAFÉ du <b>co</b>in et le café</p></div>';
      highlightSearchInTxt('cafe');
      const cafes = [...viewer.querySelectorAll('mark.norva-search')].map((m) => m.textContent);
      highlightSearchInTxt('coin');
      const coin = [...viewer.querySelectorAll('mark.norva-search')].map((m) => m.textContent).join('');
      return { cafes, coin };
    });
    assert.deepEqual(out.cafes, ['CAFÉ', 'café']);
    assert.equal(out.coin, 'coin', 'earlier marks are replaced, the phrase crosses the bold');
  });
});

test('PDF hits are painted on the text layers shown and cleared with the box', async () => {
  await withPage(h, async (page) => {
    await fakePdf(page, { pages: 4, current: 1 });
    const out = await page.evaluate(async () => {
      const area = document.getElementById('canvas-area');
      for (const n of [1, 2]) {
        const wrap = document.createElement('div');
        wrap.className = 'pdf-page-wrap';
        wrap.innerHTML = `<canvas></canvas><div class="textLayer pdf-text-layer" data-page="${n}"><span>The </span><span>quiet </span><span>sea ${n}</span></div>`;
        area.appendChild(wrap);
      }
      state.pdfPageOffsets = [0, 20, 40, 60];
      state.fullText = 'The quiet sea 1\n....The quiet sea 2\n...';
      doSearch('quiet sea');
      const before = document.querySelectorAll('.textLayer mark.norva-search').length;
      await __sleep(60);
      const painted = [...document.querySelectorAll('.textLayer mark.norva-search')].map((m) => m.closest('.textLayer').dataset.page);
      const computed = getComputedStyle(document.querySelector('.textLayer mark.norva-search'));
      const style = { color: computed.color, mixBlendMode: computed.mixBlendMode };
      document.querySelectorAll('.search-result')[1].click();
      const jumped = state.currentPage;
      closeSearch();
      return { before, painted, jumped, color: style.color, blend: style.mixBlendMode,
        after: document.querySelectorAll('.textLayer mark.norva-search').length };
    });
    assert.equal(out.before, 0, 'painted 30 ms after the list');
    assert.deepEqual([...new Set(out.painted)], ['1', '2']);
    assert.equal(out.jumped, 2);
    assert.equal(out.color, 'rgba(0, 0, 0, 0)', 'the glyphs come from the page image');
    assert.equal(out.blend, 'multiply');
    assert.equal(out.after, 0);
  });
});

test('EPUB, HTML and Markdown hits are listed but do not move the book', async () => {
  await withPage(h, async (page) => {
    for (const type of ['epub', 'html', 'md']) {
      const out = await page.evaluate(async (t) => {
        __calls.length = 0;
        __stub('goToPage');
        __stub('renderTxtPage');
        state.fileType = t;
        state.fullText = 'a word and a word';
        state.txtPages = [];
        doSearch('word');
        document.querySelector('.search-result').click();
        await __sleep(350);
        return __calls;
      }, type);
      assert.deepEqual(out, [], type);
    }
  });
});

test('typing in the search field searches on every keystroke, and its arrow keys leave the page alone', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, 'Beacon ' + words(1500));
    await page.keyboard.press('Control+f');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'search-input');
    await page.keyboard.type('beac');
    assert.equal(await page.textContent('#search-count'), '1 result found');
    await page.keyboard.type('onx');
    assert.equal(await page.textContent('#search-count'), 'No results');
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowUp']) await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => state.currentPage), 1);
    await page.click('.search-close');
    assert.equal(await page.evaluate(() => document.getElementById('search-box').hidden), true);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => state.currentPage), 2, 'outside the field the arrows turn pages');
  });
});
