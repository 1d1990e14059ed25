// The analysis of a book opened in the real window: the panel's figures,
// its charts, the Themes and Entities tabs, the word tooltip, the
// concordance and an entity page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { startNorva } from './harness.mjs';

const NOVEL = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/novel.txt');

// Whether a canvas has any painted pixel.
const inked = (id) => {
  const c = document.getElementById(id);
  if (!c || !c.width || !c.height) return false;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
  return false;
};

test('a novel opened at launch is analysed and can be looked into', async () => {
  const s = await startNorva({ args: [NOVEL] });
  try {
    const panel = await s.waitFor(() => state.nlp && document.getElementById('m-words').textContent !== '—' && {
      words: document.getElementById('m-words').textContent,
      ease: document.getElementById('m-ease').textContent,
      empty: getComputedStyle(document.getElementById('panel-empty')).display,
      keywords: document.querySelectorAll('#kw-list .kw-item').length,
      stat: document.getElementById('stat-grade').textContent,
      chapters: state.nlp.chapterNLP.length,
    }, { timeout: 20000 });
    assert.match(panel.words, /^\d{3}$/);
    assert.match(panel.ease, /^(Easy read|Standard|Difficult|Very difficult) \(\d+(\.\d)?\)$/);
    assert.equal(panel.empty, 'none');
    assert.ok(panel.keywords > 20);
    assert.match(panel.stat, /^LD \d+\.\d% · TTR 0\.\d{3}$/);
    assert.equal(panel.chapters, 4);
    assert.equal(await s.run(inked, 'chapter-chart'), true, 'the chapter chart is drawn');

    const themes = await s.run((inkedSrc) => {
      document.querySelectorAll('#panel .ptab')[1].click();
      const ink = (0, eval)(`(${inkedSrc})`);
      return {
        clusters: [...document.querySelectorAll('.theme-cluster-name')].map((e) => e.textContent),
        sentiment: ink('sentiment-chart'),
        summary: document.getElementById('sentiment-summary').textContent,
      };
    }, inked.toString());
    assert.ok(themes.clusters.length >= 3);
    assert.equal(themes.sentiment, true, 'the sentiment arc is drawn');
    assert.match(themes.summary, /^Overall tone is .+\. Most positive section: CHAPTER [IV]+\. Most negative: CHAPTER [IV]+\.$/);

    const entities = await s.run(() => {
      document.querySelectorAll('#panel .ptab')[3].click();
      return [...document.querySelectorAll('#ent-list .ent-item')].map((r) => [r.querySelector('.ent-type').textContent, r.querySelector('.ent-name').textContent]);
    });
    for (const e of [['PERSON', 'Elizabeth'], ['PERSON', 'Thomas'], ['ORG', 'Greywater Shipping Company']]) {
      assert.ok(entities.some(([t, n]) => t === e[0] && n === e[1]), `${e[1]} is listed as ${e[0]}`);
    }

    const tip = await s.run(() => {
      showWordTooltip('harbours', 500, 400);
      const el = document.getElementById('word-tooltip');
      return { shown: el.classList.contains('visible') && el.getBoundingClientRect().width > 0,
        pos: document.getElementById('wt-pos').textContent, first: document.getElementById('wt-first').textContent };
    });
    assert.deepEqual([tip.shown, tip.pos], [true, 'NOUN · lemma: harbour']);
    assert.match(tip.first, /^p\.\d+$/);
    await s.run(() => hideWordTooltip());

    await s.run(() => {
      document.querySelectorAll('#panel .ptab')[2].click();
      const row = [...document.querySelectorAll('#kw-list .kw-item')].find((r) => r.querySelector('.kw-word').textContent === 'harbour');
      row.click();
    });
    const conc = await s.waitFor(() => document.querySelector('#conc-results .conc-item') && {
      word: document.getElementById('conc-word').textContent,
      count: document.getElementById('conc-count').textContent,
      rows: [...document.querySelectorAll('.conc-item-ctx')].map((e) => e.textContent),
      marked: document.querySelectorAll('.conc-item-ctx mark').length,
    });
    assert.equal(conc.word, 'harbour');
    assert.match(conc.count, /^\d+ occurrences$/);
    assert.ok(conc.rows.length >= 1 && conc.marked >= conc.rows.length);
    assert.ok(conc.rows.every((r) => /\bharbour\b/i.test(r)));

    const page = await s.run(() => {
      closeConcordance();
      document.querySelectorAll('#panel .ptab')[3].click();
      [...document.querySelectorAll('#ent-list .ent-item')].find((r) => r.querySelector('.ent-name').textContent === 'Elizabeth').click();
      return { open: document.getElementById('entity-page').classList.contains('open'),
        meta: document.getElementById('ep-meta').textContent, mentions: document.querySelectorAll('.ep-mention').length };
    });
    assert.equal(page.open, true);
    assert.match(page.meta, /^\d+ mentions · first p\. 1/);
    assert.ok(page.mentions >= 5);
  } finally {
    await s.close();
  }
});
