// A long text book while it opens: its pages, headings and sections are
// found in slices while the analysis waits to start. What the reader does
// between two slices (a page turn, a go-to-page, a search) and a saved
// position far into the book must all come out on the right page once the
// book shows.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './harness.mjs';

const h = usePage();
let view;
before(async () => {
  view = await h.openPage({ beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  await view.page.evaluate(() => {
    // 500,000 words "w1 w2 …" (about 3.4 MB): 834 pages and many slices.
    window.__longText = (extra) => {
      const words = Array.from({ length: 500000 }, (_, i) => 'w' + (i + 1));
      for (const [at, word] of extra || []) words[at] = word;
      return words.join(' ');
    };
    // Runs `between` at the second turn the open gives the page, while the
    // rest of the text is still being scanned, then waits for the book.
    window.__openBetween = async (name, text, between) => {
      const real = window.loaderPacer;
      let calls = 0;
      const seen = {};
      window.loaderPacer = (seq) => {
        const pace = real(seq);
        return async () => {
          if (++calls === 2) Object.assign(seen, await between());
          return pace();
        };
      };
      try {
        loadFile(new File([text], name));
        const shown = () => !document.getElementById('loading').classList.contains('active') &&
          document.querySelector('#txt-viewer .txt-page-body') !== null;
        while (!shown()) await new Promise((r) => setTimeout(r, 20));
      } finally {
        window.loaderPacer = real;
      }
      return { calls, seen, ...window.__now() };
    };
    window.__now = () => ({
      currentPage: state.currentPage,
      totalPages: state.totalPages,
      nav: document.querySelector('#txt-viewer .txt-pg-nav span')?.textContent ?? '',
      first: (document.querySelector('#txt-viewer .txt-page-body')?.textContent ?? '').trim().split(/\s+/)[0],
      pageValue: document.getElementById('page-input').value,
      pageTotal: document.getElementById('page-total').textContent,
      pageMax: document.getElementById('page-input').max,
    });
  });
});
after(async () => { await view?.close(); });

test('a page turn and a go-to-page while the pages are being found leave the book at its first page, counted in full', async () => {
  const r = await view.page.evaluate(() => __openBetween('turns.txt', __longText(), () => {
    nextPage();
    goToPage(700);
    return { during: __now(), scanning: state._txtPagesPending };
  }));
  assert.ok(r.calls >= 2, 'the text was read in more than one slice');
  assert.equal(r.seen.scanning, true);
  // Nothing of the book is drawn under the overlay from pages not all known.
  assert.equal(r.seen.during.nav, '');
  assert.equal(r.seen.during.pageTotal, '/ —');
  assert.deepEqual(
    [r.currentPage, r.totalPages, r.nav, r.first, r.pageValue, r.pageTotal, r.pageMax],
    [1, 834, 'Page 1 of 834', 'w1', '1', '/ 834', '834'],
  );
  const turned = await view.page.evaluate(() => { nextPage(); const a = __now(); goToPage(700); return [a, __now()]; });
  assert.deepEqual([turned[0].currentPage, turned[0].first], [2, 'w601']);
  assert.deepEqual([turned[1].currentPage, turned[1].first, turned[1].nav], [700, 'w419401', 'Page 700 of 834']);
});

test('a saved position far into the book opens on that page, not on the last page found so far', async () => {
  const r = await view.page.evaluate(() => {
    state._resumePage = 800;
    // The rest of the text is held back past the analysis's start.
    return __openBetween('resume.txt', __longText(), () => new Promise((res) => setTimeout(() => res({}), 1200)));
  });
  assert.deepEqual([r.currentPage, r.nav, r.first, r.pageValue], [800, 'Page 800 of 834', 'w479401', '800']);
});

test('a search typed while the pages are being found waits for them and lists each hit on its own page', async () => {
  const r = await view.page.evaluate(async () => {
    const out = await __openBetween('search.txt', __longText([[9, 'lighthouse'], [450000, 'lighthouse']]), () => {
      doSearch('lighthouse');
      return { count: document.getElementById('search-count').textContent, hits: state.searchResults.length };
    });
    const rows = document.querySelectorAll('#search-results > *');
    const hits = state.searchResults.map((hit) => hit.approxPage);
    rows[rows.length - 1].click();
    await new Promise((res) => setTimeout(res, 150));
    return { ...out, hits, count: document.getElementById('search-count').textContent, after: __now(),
      marked: document.querySelectorAll('#txt-viewer mark.norva-search, #txt-viewer .norva-search').length };
  });
  assert.deepEqual(r.seen, { count: 'still reading the text', hits: 0 });
  assert.equal(r.count, '2 results found');
  // Word 450,001 is on page 751 (600 words a page).
  assert.deepEqual(r.hits, [1, 751]);
  assert.deepEqual([r.after.currentPage, r.after.first], [751, 'lighthouse']);
  assert.ok(r.marked >= 1, 'the hit is marked on its page');
});

test('the analysis reads the chapters found after the first slice', async () => {
  // Two headings, both past the first slice of the text.
  const r = await view.page.evaluate(async () => {
    const text = 'The Keeper\n\n' + __longText().slice(0, 1_000_000) + '\n\nCHAPTER I\n\n' + __longText().slice(0, 600_000) +
      '\n\nCHAPTER II\n\n' + __longText().slice(0, 400_000);
    const out = await __openBetween('chapters.txt', text, () => new Promise((res) => setTimeout(() => res({}), 1200)));
    const until = Date.now() + 10000;
    while (!state.nlp && Date.now() < until) await new Promise((res) => setTimeout(res, 50));
    return {
      calls: out.calls,
      chapters: state.chapterTexts.map((c) => c.title),
      analysed: state.nlp ? state.nlp.chapterNLP.map((c) => c.title) : null,
      arc: state.nlp ? state.nlp.sentimentArc.map((c) => c.title) : null,
    };
  });
  assert.ok(r.calls >= 2);
  assert.deepEqual(r.chapters, ['CHAPTER I', 'CHAPTER II']);
  assert.deepEqual(r.analysed, ['CHAPTER I', 'CHAPTER II']);
  assert.deepEqual(r.arc, ['CHAPTER I', 'CHAPTER II']);
});

test('no page errors', () => {
  assert.deepEqual(view.problems, []);
});
