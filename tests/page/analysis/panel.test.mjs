// The analysis panel filled from an analysis record: metric formats, the
// part-of-speech bars, keywords and their filter, entities, the Themes tab
// and the two charts.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

const BASE = {
  totalTokens: 12345, uniqueWords: 2345, sentences: 678, avgSentLen: 18, ttr: 0.5, ld: 0.457, fkGrade: 8,
  fleschEase: 72, hapax: 1001, posCounts: { NOUN: 50, VERB: 25, ADJ: 13, ADV: 12, FUNC: 0 },
  topWords: [], chapterNLP: [], entities: [], themes: [], focusAreas: [], sentimentArc: [], nounPhrases: [],
};

// Shows a record as a finished run would, and answers what fn reads.
function show(record, fn = () => null) {
  return view.page.evaluate(([r, src]) => {
    state.fullText = state.fullText || 'text';
    state.nlp = r;
    updateAnalysisPanel();
    updateStatusNLP();
    return (0, eval)(`(${src})`)();
  }, [{ ...BASE, ...record }, fn.toString()]);
}

test('the nine metrics and the stat bar', async () => {
  const got = await show({}, () => ({
    cards: [...document.querySelectorAll('.metric-card')].map((c) => [c.querySelector('.metric-label').textContent, c.querySelector('.metric-val').textContent]),
    stat: document.getElementById('stat-grade').textContent,
    empty: getComputedStyle(document.getElementById('panel-empty')).display,
  }));
  const n = (x) => x.toLocaleString();
  assert.deepEqual(got.cards, [
    ['Words', n(12345)], ['Unique', n(2345)], ['Sentences', '678'], ['Avg sent', '18'], ['Grade', '8.0'],
    ['Ease', 'Easy read (72)'], ['Lex. density', '45.7%'], ['TTR', '0.500'], ['Hapax', n(1001)],
  ]);
  assert.equal(got.stat, 'LD 45.7% · TTR 0.500');
  assert.equal(got.empty, 'none');
});

test('stored figures and ease labels', async () => {
  const rounded = await view.page.evaluate(() => [_nlpRound(0.4567, 3), _nlpRound(0.4565, 3), _nlpRound(72.0, 1), _nlpRound(3.14159, 3)]);
  assert.deepEqual(rounded, [0.457, 0.457, 72, 3.142]);
  const cases = [[100, 'Easy read (100)'], [70, 'Easy read (70)'], [69.9, 'Standard (69.9)'], [50, 'Standard (50)'],
    [49.9, 'Difficult (49.9)'], [30, 'Difficult (30)'], [29.9, 'Very difficult (29.9)'], [0, 'Very difficult (0)']];
  for (const [ease, want] of cases) {
    assert.equal(await view.page.evaluate((e) => formatMetrics({ ...{ ld: 0, ttr: 0, fkGrade: 0 }, fleschEase: e })['m-ease'], ease), want, String(ease));
  }
});

test('part-of-speech bars', async () => {
  const bars = await show({}, () => [...document.querySelectorAll('.mini-bar-row')].map((r) => [
    r.querySelector('.mini-bar-label').textContent, r.querySelector('.mini-bar-pct').textContent, r.querySelector('.mini-bar-fill').style.width]));
  assert.deepEqual(bars, [['Nouns', '50%', '50%'], ['Verbs', '25%', '25%'], ['Adjectives', '13%', '13%'], ['Adverbs', '12%', '12%'], ['Function', '0%', '0%']]);
});

test('keyword rows and their filter', async () => {
  const words = [['nation', 'NOUN'], ['motion', 'NOUN'], ['rationalize', 'VERB'], ['walk', 'VERB'], ['quickly', 'ADV'], ['station', 'NOUN'], ['the', 'FUNC']];
  const topWords = words.map(([w, pos], i) => [w, { count: 10 - i, pos }]);
  const rows = await show({ topWords }, () => [...document.querySelectorAll('#kw-list .kw-item')].map((r) => [
    r.querySelector('.kw-rank').textContent, r.querySelector('.kw-word').textContent, r.querySelector('.kw-pos-badge').className, r.querySelector('.kw-count').textContent]));
  assert.deepEqual(rows[0], ['1', 'nation', 'kw-pos-badge pos-NOUN', '10']);
  assert.deepEqual(rows[6], ['7', 'the', 'kw-pos-badge pos-OTHER', '4']);

  const shown = (q, tag) => view.page.evaluate(([query, t]) => {
    document.getElementById('pos-filter').value = t;
    filterKeywords(query);
    return [...document.querySelectorAll('#kw-list .kw-item')].filter((r) => r.style.display !== 'none').map((r) => r.querySelector('.kw-word').textContent);
  }, [q, tag]);
  assert.deepEqual(await shown('ion', 'NOUN'), ['nation', 'motion', 'station']);
  assert.deepEqual(await shown('  ION ', ''), ['nation', 'motion', 'rationalize', 'station']);
  assert.deepEqual(await shown('', 'ADV'), ['quickly']);
  assert.deepEqual(await shown('', ''), words.map(([w]) => w));
});

test('entities: persons first, at most 40, names as text', async () => {
  const entities = [];
  for (let i = 0; i < 30; i++) entities.push({ name: `Org${i} Company`, count: 100 - i, type: 'ORG', score: 9 });
  for (let i = 0; i < 30; i++) entities.push({ name: `Person ${i}`, count: 50 - i, type: 'PERSON', score: 8 });
  entities.push({ name: '<b>O\'Brien</b>', count: 99, type: 'PERSON', score: 8 });
  const rows = await show({ entities }, () => [...document.querySelectorAll('#ent-list .ent-item')].map((r) => [
    r.querySelector('.ent-type').className, r.querySelector('.ent-name').textContent, r.querySelector('.ent-count').textContent]));
  assert.equal(rows.length, 40);
  assert.deepEqual(rows[0], ['ent-type ent-PERSON', '<b>O\'Brien</b>', '99×']);
  assert.deepEqual(rows.slice(1, 31).map((r) => r[0]), Array(30).fill('ent-type ent-PERSON'));
  assert.deepEqual(rows[31], ['ent-type ent-ORG', 'Org0 Company', '100×']);
  const none = await show({ entities: [] }, () => document.getElementById('ent-list').textContent);
  assert.equal(none, 'No entities detected. Try a longer text.');
});

test('Themes tab', async () => {
  const record = {
    themes: [
      { theme: 'War & Conflict', score: 4, strength: 1, words: [{ word: 'war', count: 3 }, { word: 'battle', count: 1 }] },
      { theme: 'Love & Desire', score: 3, strength: 0.75, words: [{ word: 'love', count: 3 }] },
    ],
    focusAreas: [{ domain: 'characters', count: 10, pct: 50, color: 'var(--rose)' }, { domain: 'dialogue', count: 10, pct: 50, color: 'var(--blue)' }],
    sentimentArc: [{ title: 'One <i>', score: 0.5 }, { title: 'Two', score: -0.2 }, { title: 'Three', score: 0.5 }],
    nounPhrases: [{ phrase: 'house of cards', count: 2 }],
  };
  const got = await show(record, () => ({
    loading: getComputedStyle(document.getElementById('themes-loading')).display,
    badge: document.querySelector('#theme-clusters .wink-badge').textContent,
    clusters: [...document.querySelectorAll('.theme-cluster')].map((c) => [
      c.querySelector('.theme-cluster-name').textContent, c.querySelector('.theme-cluster-words').textContent,
      c.querySelector('.theme-strength-fill').style.width]),
    focus: [...document.querySelectorAll('.focus-item')].map((f) => f.textContent),
    summary: document.getElementById('sentiment-summary').innerHTML,
    chart: getComputedStyle(document.getElementById('sentiment-chart')).display,
    phrases: [...document.querySelectorAll('.np-tag')].map((p) => p.textContent),
  }));
  assert.equal(got.loading, 'none');
  assert.equal(got.badge, 'heuristic engine');
  assert.deepEqual(got.clusters, [['War & Conflict100%', 'war×3 · battle×1', '100%'], ['Love & Desire75%', 'love×3', '75%']]);
  assert.deepEqual(got.focus, ['characters50%', 'dialogue50%']);
  // The later of two equal peaks is named.
  assert.equal(got.summary, 'Overall tone is <strong>generally positive</strong>. Most positive section: <em>Three</em>. Most negative: <em>Two</em>.');
  assert.notEqual(got.chart, 'none');
  assert.deepEqual(got.phrases, ['house of cards ×2']);

  const empty = await show({}, () => [document.getElementById('theme-clusters').textContent, document.getElementById('focus-areas').textContent,
    document.getElementById('noun-phrases').textContent, document.getElementById('sentiment-summary').textContent]);
  assert.deepEqual(empty, ['heuristic engineNo dominant themes detected', 'No focus data', 'No noun phrases detected', '']);
});

test('a single chapter hides both charts; several draw the chapter chart', async () => {
  const single = await show({ chapterNLP: [{ title: 'Only', ttr: 0.6, ld: 0.5, words: 100 }], sentimentArc: [{ title: 'Only', score: 0.2 }] }, () => ({
    chapter: getComputedStyle(document.getElementById('chapter-chart')).display,
    sentiment: getComputedStyle(document.getElementById('sentiment-chart')).display,
    summary: document.getElementById('sentiment-summary').textContent,
  }));
  assert.deepEqual(single, { chapter: 'none', sentiment: 'none', summary: 'Overall tone is generally positive. Most positive section: Only. Most negative: Only.' });

  const chapterNLP = [0.4, 0.6, 0.5].map((ld, i) => ({ title: `C${i}`, ttr: 1.4, ld, words: 100 }));
  const drawn = await show({ chapterNLP }, () => {
    const c = document.getElementById('chapter-chart');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let inked = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) inked++;
    return { shown: getComputedStyle(c).display, width: c.getBoundingClientRect().width, height: c.getBoundingClientRect().height, inked };
  });
  assert.notEqual(drawn.shown, 'none');
  assert.ok(drawn.width > 200, `drawn at the panel's width (${drawn.width})`);
  assert.equal(drawn.height, 120);
  assert.ok(drawn.inked > 500, 'lines, dots and labels are painted');
});

test('the reader reset empties the lists and shows the empty message', async () => {
  await show({ topWords: [['walk', { count: 2, pos: 'VERB' }]], entities: [{ name: 'Anne', count: 2, type: 'PERSON', score: 8 }] });
  const got = await view.page.evaluate(() => {
    resetReader();
    return [document.getElementById('kw-list').children.length, document.getElementById('ent-list').children.length,
      getComputedStyle(document.getElementById('panel-empty')).display, getComputedStyle(document.getElementById('panel-content')).display,
      document.getElementById('stat-grade').textContent];
  });
  assert.deepEqual(got, [0, 0, 'block', 'none', '']);
});
