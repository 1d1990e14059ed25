// The analysis run inside the reader: it belongs to the open it started
// in, leaves no word maps of another book behind, counts keywords per
// chapter once, and gives the library the whole book's word count.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';
import { withPage, openTxtBook } from '../reader-fixtures.mjs';

const h = usePage();

const prose = (word, n) => Array.from({ length: n }, (_, i) => `The ${word} number ${i} was seen today.`).join(' ');
const waitForAnalysis = (page) => page.evaluate(() => __until(() => state.nlp !== null, 10000));

test('a run that loses its book to a newer open stops; only the newer book is shown', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async ([a, b]) => {
      const panels = [];
      const realPanel = window.updateAnalysisPanel;
      window.updateAnalysisPanel = () => { panels.push(Object.keys(state.wordFreqMap)); realPanel(); };
      // The first book's run is between its tasks when the second opens.
      const realEntities = window.extractEntitiesHeuristic;
      let opened = false;
      window.extractEntitiesHeuristic = (t) => {
        if (!opened) {
          opened = true;
          loadFile(new File([b], 'second.txt', { type: 'text/plain' }));
        }
        return realEntities(t);
      };
      loadFile(new File([a], 'first.txt', { type: 'text/plain' }));
      await __until(() => state.fileName === 'second.txt' && state.nlp !== null, 10000);
      await __sleep(900);
      return { panels, words: Object.keys(state.wordFreqMap), top: state.nlp.topWords.map(([w]) => w) };
    }, [prose('albatross', 30), prose('zeppelin', 30)]);
    assert.equal(out.panels.length, 1, 'the panel is filled once, by the second book');
    assert.ok(out.panels[0].includes('zeppelin'));
    assert.ok(!out.words.includes('albatross'));
    assert.ok(out.top.includes('zeppelin') && !out.top.includes('albatross'));
  });
});

test('word maps are emptied by the reset and by a run that returns early', async () => {
  await withPage(h, async (page) => {
    await openTxtBook(page, prose('albatross', 10), 'long.txt');
    await waitForAnalysis(page);
    const out = await page.evaluate(async () => {
      const before = Boolean(state.wordFreqMap.albatross);
      loadFile(new File(['Too short to read.'], 'short.txt', { type: 'text/plain' }));
      await __until(() => state.fileName === 'short.txt' && state.txtPages.length > 0);
      await __sleep(50);
      const afterOpen = [Object.keys(state.wordFreqMap).length, Object.keys(state.wordRankMap).length];
      // A run on a text this short returns at once, and clears the maps too.
      state.wordFreqMap = { stale: { count: 1, pos: 'NOUN' } };
      state.wordRankMap = { stale: 1 };
      await runNLP();
      return { before, afterOpen, afterRun: [Object.keys(state.wordFreqMap), Object.keys(state.wordRankMap)], nlp: state.nlp };
    });
    assert.equal(out.before, true);
    assert.deepEqual(out.afterOpen, [0, 0]);
    assert.deepEqual(out.afterRun, [[], []]);
    assert.equal(out.nlp, null);
  });
});

test('keyword sparklines count the lemma per chapter, once per run', async () => {
  await withPage(h, async (page) => {
    const chapter = (n) => `CHAPTER ${'I'.repeat(n)}\n\n` + 'They walk and walks and walked by the river. '.repeat(n) + 'Quiet stone bridge stands. '.repeat(6) + '\n\n';
    await openTxtBook(page, 'A Walking Book\n\n' + chapter(1) + chapter(2) + chapter(3), 'walks.txt');
    await waitForAnalysis(page);
    const out = await page.evaluate(() => {
      let tokenized = 0;
      const real = window.tokenize;
      window.tokenize = (t) => { tokenized++; return real(t); };
      updateAnalysisPanel();
      window.tokenize = real;
      const row = [...document.querySelectorAll('#kw-list .kw-item')].find((r) => r.querySelector('.kw-word').textContent === 'walk');
      return {
        tokenized,
        walk: keywordChapterCounts('walk'),
        bridge: keywordChapterCounts('bridge'),
        count: row.querySelector('.kw-count').textContent,
        drawn: (() => {
          const c = row.querySelector('canvas');
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          return d.some((v, i) => i % 4 === 3 && v > 0);
        })(),
      };
    });
    assert.equal(out.tokenized, 0, 'drawing the panel reads no chapter again');
    assert.deepEqual(out.walk, [3, 6, 9]);
    assert.deepEqual(out.bridge, [6, 6, 6]);
    // The title's "Walking" counts in the book but in no chapter.
    assert.equal(out.count, '19');
    assert.equal(out.drawn, true);
  });
});

test('the library record gets the whole book\'s word count, and only a record that exists', async () => {
  await withPage(h, async (page) => {
    // Well over the 40,000 characters the analysis measures.
    const text = prose('lantern', 2500);
    await openTxtBook(page, text, 'lanterns.txt');
    await waitForAnalysis(page);
    const out = await page.evaluate(async () => {
      await libClear();
      await libPut({ id: 'rec_1', name: 'lanterns.txt', title: 'Lanterns', wordCount: 7 });
      state._libId = 'rec_1';
      await runNLP();
      const stored = await libGet('rec_1');
      state._libId = 'no_such_record';
      await runNLP();
      const all = await libGetAll();
      await libClear();
      state._libId = null;
      await saveToLibrary(state.currentFile, state.currentAB, 'local');
      const saved = (await libGetAll())[0];
      return { stored: stored.wordCount, title: stored.title, ids: all.map((r) => r.id), saved: saved.wordCount,
        span: state.nlp.totalTokens, whole: getCachedWordCount() };
    });
    // Every word of the book, numbers and one-letter words too: seven to
    // each generated sentence.
    assert.equal(out.whole, 7 * 2500);
    assert.ok(out.span < out.whole, 'the panel keeps the figure of the analysed span');
    assert.equal(out.stored, out.whole);
    assert.equal(out.title, 'Lanterns');
    assert.deepEqual(out.ids, ['rec_1']);
    assert.equal(out.saved, out.whole);
  });
});

test('Re-run: without a book, with a very short text, with a book', async () => {
  await withPage(h, async (page) => {
    const notices = await page.evaluate(async () => {
      const seen = [];
      const real = window.notify;
      window.notify = (m) => { seen.push(m); real(m); };
      await refreshAnalysis();
      state.fullText = 'twenty characters!!!';
      await refreshAnalysis();
      return { seen, empty: getComputedStyle(document.getElementById('panel-empty')).display, nlp: state.nlp };
    });
    assert.deepEqual(notices.seen, ['Open a book first', 'Analysis complete']);
    assert.notEqual(notices.empty, 'none', 'the panel is left as it was');
    assert.equal(notices.nlp, null);

    await openTxtBook(page, prose('heron', 20), 'herons.txt');
    await waitForAnalysis(page);
    const rerun = await page.evaluate(async () => {
      const btn = document.querySelector('.ptab-refresh-inline');
      const first = state.nlp;
      const running = refreshAnalysis();
      await __sleep(10);
      const during = [btn.classList.contains('spinning'), getComputedStyle(btn).pointerEvents];
      await running;
      return { during, after: btn.classList.contains('spinning'), replaced: state.nlp !== first && state.nlp.totalTokens === first.totalTokens };
    });
    assert.deepEqual(rerun.during, [true, 'none']);
    assert.equal(rerun.after, false);
    assert.equal(rerun.replaced, true);

    // A run that throws is not passed off as done: the panel keeps the last
    // run's figures, and the notice says this one failed.
    const failed = await page.evaluate(async () => {
      const btn = document.querySelector('.ptab-refresh-inline');
      const kept = state.nlp;
      const real = window.runNLP;
      window.runNLP = async () => { throw new Error('out of memory'); };
      try {
        await refreshAnalysis();
      } finally {
        window.runNLP = real;
      }
      return { notice: document.getElementById('notif').textContent, kept: state.nlp === kept, spinning: btn.classList.contains('spinning') };
    });
    assert.deepEqual(failed, { notice: 'Analysis failed: out of memory', kept: true, spinning: false });
  });
});

test('a long text shows its first page before the whole book is counted, then its count and the library record\'s', async () => {
  await withPage(h, async (page) => {
    const out = await page.evaluate(async (text) => {
      await libClear();
      await libPut({ id: 'rec_long', name: 'long-watch.txt', title: 'A Long Watch', wordCount: 3 });
      const viewer = document.getElementById('txt-viewer');
      const seen = {};
      const watch = new MutationObserver(() => {
        if (seen.atFirstPage === undefined && viewer.textContent.trim() !== '') {
          seen.atFirstPage = { cached: state._cachedWordCount, shown: document.getElementById('stat-words').textContent };
        }
      });
      watch.observe(viewer, { childList: true, subtree: true, characterData: true });
      state._pendingLibraryId = 'rec_long';
      loadFile(new File([text], 'long-watch.txt', { type: 'text/plain' }));
      await __until(() => seen.atFirstPage !== undefined, 20000);
      watch.disconnect();
      await __until(() => typeof state._cachedWordCount === 'number' && state.nlp !== null, 20000);
      let rec = await libGet('rec_long');
      for (let i = 0; i < 200 && rec.wordCount === 3; i++) {
        await __sleep(50);
        rec = await libGet('rec_long');
      }
      state._libId = null;
      await libClear();
      return { ...seen, count: state._cachedWordCount, shown: document.getElementById('stat-words').textContent,
        stored: rec.wordCount, span: state.nlp.totalTokens };
    }, prose('lantern', 60000));
    // The analysis ran on its span before the page, the count after it.
    assert.equal(out.atFirstPage.cached, null, 'no whole-book count before the first page');
    assert.notEqual(out.atFirstPage.shown, (7 * 60000).toLocaleString('en-US') + ' words');
    assert.equal(out.count, 7 * 60000);
    assert.equal(out.shown, '420,000 words');
    assert.equal(out.stored, 7 * 60000);
    assert.ok(out.span < out.count);
  });
});
