// A DOCX while it opens: its analysis starts once its text is read, while
// the HTML is still being made into pages. A search typed in that gap and
// the analysis's chapters must come out as if the book had been whole.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePage } from '../harness.mjs';

const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures');

const h = usePage();
let view;
let river;
before(async () => {
  river = Array.from(await fs.readFile(path.join(FIXTURES, 'thirty-chapters-pandoc.docx')));
  view = await h.openPage({ beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('norva_seen', '1')) });
  await view.page.evaluate(() => {
    // Opens the book through loadFile; `between` runs once its text is known
    // and before its HTML is sanitised and cut into pages. htmlLateMs: the
    // converter answers its HTML that much later, as it does for a long book.
    window.__openDocx = async (bytes, between, htmlLateMs = 0) => {
      const real = window.sanitizeBookHtml;
      const converter = await window.loadDocLibrary('mammoth');
      let seen = null;
      window.sanitizeBookHtml = (...args) => {
        if (!seen) seen = between();
        return real(...args);
      };
      window.mammoth = {
        extractRawText: (o) => converter.extractRawText(o),
        convertToHtml: async (o, opts) => {
          const out = await converter.convertToHtml(o, opts);
          await new Promise((res) => setTimeout(res, htmlLateMs));
          return out;
        },
      };
      try {
        loadFile(new File([new Uint8Array(bytes)], 'river.docx'));
        const shown = () => !document.getElementById('loading').classList.contains('active') &&
          document.querySelector('#txt-viewer .txt-page-body') !== null;
        while (!shown()) await new Promise((r) => setTimeout(r, 20));
      } finally {
        window.sanitizeBookHtml = real;
        window.mammoth = converter;
      }
      return seen;
    };
    window.__pageTexts = () => {
      const out = [];
      for (let n = 1; n <= state.totalPages; n++) {
        renderTxtPage(n);
        out.push(document.querySelector('#txt-viewer .txt-page-body').textContent);
      }
      renderTxtPage(1);
      return out;
    };
  });
});
after(async () => { await view?.close(); });

test('a search typed after the text is read and before the pages are made waits for them and lists each hit on its own page', async () => {
  const r = await view.page.evaluate(async (b) => {
    const seen = await __openDocx(b, () => {
      doSearch('Thames');
      return { count: document.getElementById('search-count').textContent, hits: state.searchResults.length };
    });
    const hitPages = {};
    for (const hit of state.searchResults) hitPages[hit.approxPage] = (hitPages[hit.approxPage] || 0) + 1;
    const onPages = {};
    __pageTexts().forEach((text, i) => {
      const n = (text.match(/thames/gi) || []).length;
      if (n) onPages[i + 1] = n;
    });
    const rows = document.querySelectorAll('#search-results > *');
    const last = state.searchResults[state.searchResults.length - 1];
    rows[rows.length - 1].click();
    await new Promise((res) => setTimeout(res, 150));
    return {
      seen, hitPages, onPages, total: state.totalPages, lastPage: last.approxPage, now: state.currentPage,
      count: document.getElementById('search-count').textContent,
      marked: document.querySelectorAll('#txt-viewer .norva-search').length,
    };
  }, river);
  assert.deepEqual(r.seen, { count: 'still reading the text', hits: 0 });
  assert.ok(r.total > 10, `the book has many pages (${r.total})`);
  assert.match(r.count, /^\d+ results found$/);
  assert.ok(Object.keys(r.onPages).length > 5, 'hits on many pages');
  // Every page lists as many hits as it shows.
  assert.deepEqual(r.hitPages, r.onPages);
  assert.equal(r.now, r.lastPage);
  assert.ok(r.marked >= 1, 'the hit is marked on its page');
});

test('the analysis of a DOCX reads its heading chapters, set after its opening wait has passed', async () => {
  const r = await view.page.evaluate(async (b) => {
    // The analysis waits 700 ms before its first task.
    await __openDocx(b, () => ({}), 1000);
    const until = Date.now() + 10000;
    while (!state.nlp && Date.now() < until) await new Promise((res) => setTimeout(res, 50));
    const contents = Array.from(document.querySelectorAll('#toc-list .toc-item')).map((el) => [
      el.querySelector('.toc-title').textContent, Number(el.querySelector('.toc-pg').textContent),
    ]);
    const pages = __pageTexts();
    return {
      chapters: state.chapterTexts.map((c) => c.title),
      analysed: state.nlp ? state.nlp.chapterNLP.map((c) => c.title) : null,
      arc: state.nlp ? state.nlp.sentimentArc.map((c) => c.title) : null,
      // The page each contents entry leads to shows its heading.
      leads: contents.map(([title, page]) => pages[page - 1].includes(title)),
      titles: contents.map(([title]) => title),
    };
  }, river);
  const roman = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X'];
  assert.equal(r.chapters.length, 31);
  assert.deepEqual(r.chapters.slice(0, 11), ['THE RIVER BOOK', ...roman.map((n) => 'CHAPTER ' + n)]);
  assert.deepEqual(r.titles, r.chapters);
  assert.ok(r.leads.every(Boolean), 'each contents entry leads to the page of its heading');
  // The analysis reads the first thirty chapters with text.
  assert.deepEqual(r.analysed, r.chapters.slice(0, 30));
  assert.deepEqual(r.arc, r.chapters.slice(0, 30));
});

test('no page errors', () => {
  assert.deepEqual(view.problems, []);
});
