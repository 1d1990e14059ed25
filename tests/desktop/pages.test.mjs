// Which page the reader shows, in the real window: a search hit's page and a
// contents entry's page are the page that holds the text, in a long CR LF
// text and in a pandoc DOCX; quick key presses on a PDF each turn one page.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { answerSavePrompt, freshProfile, keysEvery, pointerClick, pointerWheel, secondLaunch, startNorva } from './harness.mjs';
import { longCrlfText } from '../fixtures/book-texts.mjs';

const FIXTURES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures');

const ready = (s, name) => s.waitFor((n) => state.fileName === n &&
  !document.getElementById('loading').classList.contains('active') &&
  (state.fileType === 'pdf' ? document.querySelector('#canvas-area .pdf-page-wrap') : document.querySelector('#txt-viewer .txt-page-body')) &&
  state.totalPages, { timeout: 30000 }, name);

// Clicks every listed hit and answers those whose page does not show them:
// the words just before or just after the hit must be on the page shown
// (whitespace aside, since line breaks become line-break elements).
const misplacedHits = (s, query) => s.run((q) => {
  doSearch(q);
  const squeeze = (t) => t.replace(/\s+/g, '');
  const text = state.fullText;
  const out = { hits: state.searchResults.length, wrong: [] };
  document.querySelectorAll('#search-results .search-result').forEach((item, i) => {
    item.click();
    const hit = state.searchResults[i];
    const shown = squeeze(document.querySelector('#txt-viewer .txt-page-body').textContent);
    const before = squeeze(text.slice(Math.max(0, hit.pos - 10), hit.pos + q.length));
    const after = squeeze(text.slice(hit.pos, hit.pos + q.length + 10));
    if (!shown.includes(before) && !shown.includes(after)) out.wrong.push({ pos: hit.pos, listed: hit.approxPage, shown: state.currentPage });
  });
  closeSearch();
  return out;
}, query);

// Clicks every contents entry and answers those whose page does not show
// where their heading begins (a heading of two words can run from the last
// word of a page onto the next).
const misplacedEntries = (s) => s.run(() => {
  const squeeze = (t) => t.replace(/\s+/g, '');
  const pageText = (n) => {
    const p = state.txtPages[n - 1];
    if (!p) return '';
    if (p.type === 'txt') return p.text;
    const div = document.createElement('div');
    div.innerHTML = p.html;
    return div.textContent;
  };
  const out = { entries: 0, wrong: [] };
  document.querySelectorAll('#toc-list .toc-item').forEach((item) => {
    out.entries += 1;
    const title = squeeze(item.querySelector('.toc-title').textContent);
    item.click();
    const shown = squeeze(document.querySelector('#txt-viewer .txt-page-body').textContent);
    const at = (shown + squeeze(pageText(state.currentPage + 1))).indexOf(title);
    if (!shown.includes(title) && !(at >= 0 && at < shown.length)) {
      out.wrong.push({ title, listed: item.querySelector('.toc-pg').textContent, shown: state.currentPage });
    }
  });
  return out;
});

describe('a hit or a contents entry shows the page that holds it', () => {
  const home = freshProfile();
  let s;
  before(async () => {
    writeFileSync(path.join(home, 'whaling.txt'), longCrlfText());
    copyFileSync(path.join(FIXTURES, 'thirty-chapters-pandoc.docx'), path.join(home, 'thirty.docx'));
    s = await startNorva({ home });
  });
  after(async () => { await s?.close(); });

  const CASES = [
    { what: 'a long CR LF text', file: 'whaling.txt', query: 'Dick', entries: 41 },
    { what: 'a pandoc DOCX with thirty chapter headings', file: 'thirty.docx', query: 'Thames', entries: 31 },
  ];
  for (const c of CASES) {
    test(`${c.what}: every search hit and every contents entry`, async () => {
      await secondLaunch(home, [path.join(home, c.file)]);
      await ready(s, c.file);
      const hits = await misplacedHits(s, c.query);
      assert.ok(hits.hits >= 50, `enough hits to tell (${hits.hits})`);
      assert.deepEqual(hits.wrong, []);
      const entries = await misplacedEntries(s);
      assert.equal(entries.entries, c.entries);
      assert.deepEqual(entries.wrong, []);
    });
  }

  test('a contents list of hundreds of entries: wheel turns over it bring its last rows, and a click on one shows its page', async () => {
    const words = (n, from) => Array.from({ length: n }, (_, i) => `w${i + from}`).join(' ');
    const text = Array.from({ length: 400 }, (_, i) => `${i + 1}. The Watch Kept\n\n${words(300, i * 300)}\n`).join('\n');
    writeFileSync(path.join(home, 'watches.txt'), text);
    await secondLaunch(home, [path.join(home, 'watches.txt')]);
    await ready(s, 'watches.txt');
    await s.waitFor(() => document.querySelectorAll('#toc-list .toc-item').length === 400, { timeout: 15000 });
    // The offer to keep the book lies over the page until it is answered.
    await answerSavePrompt(s);
    const list = await s.run(() => {
      if (!state.sidebarOpen) toggleSidebar();
      const r = document.getElementById('toc-list').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const last = () => s.run(() => {
      const el = document.querySelectorAll('#toc-list .toc-item')[399];
      const r = el.getBoundingClientRect();
      const box = document.getElementById('toc-list').getBoundingClientRect();
      return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom &&
        { x: r.left + 20, y: r.top + r.height / 2, page: Number(el.querySelector('.toc-pg').textContent) };
    });
    let row = false;
    for (let i = 0; i < 60 && !row; i++) {
      pointerWheel(list.x, list.y, { clicks: 10 });
      row = await last();
    }
    assert.ok(row, 'the last entry shows once the list is scrolled to its end');
    assert.ok(row.page > 100);
    pointerClick(row.x, row.y);
    const shown = await s.waitFor((want) => state.currentPage === want && state.currentPage, { timeout: 5000 }, row.page).catch(() => null);
    assert.equal(shown, row.page);
    const body = await s.run(() => document.querySelector('#txt-viewer .txt-page-body').textContent);
    assert.match(body, /400\. The Watch Kept/);
  });

  test('five quick Right presses on a PDF turn five pages, and the last one is drawn', async () => {
    copyFileSync(path.join(FIXTURES, 'pages-64.pdf'), path.join(home, 'pages-64.pdf'));
    await secondLaunch(home, [path.join(home, 'pages-64.pdf')]);
    await ready(s, 'pages-64.pdf');
    keysEvery(40, 'Right', 'Right', 'Right', 'Right', 'Right');
    const got = await s.waitFor(() => state.currentPage === 6 && {
      page: state.currentPage,
      field: document.getElementById('page-input').value,
      drawn: [...document.querySelectorAll('#canvas-area .pdf-page-wrap')].map((w) => Number(w.dataset.page)),
    }, { timeout: 15000 });
    assert.deepEqual(got, { page: 6, field: '6', drawn: [6] });
  });
});
