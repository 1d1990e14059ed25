// Looking words and names up in the open book: the word tooltip, the
// concordance and the entity page.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

// A book "open" with this text, analysed, and shown with the given pages.
async function book(text, { pages = 0, current = 1, chapters = [] } = {}) {
  await view.page.evaluate(async ([t, p, c, ch]) => {
    closeConcordance();
    closeEntityPage();
    hideWordTooltip();
    state._openSeq += 1;
    state.fullText = t;
    state.chapterTexts = ch;
    state.totalPages = p;
    state.currentPage = c;
    state._cachedWordCount = null;
    await runNLP();
    window.__pages = [];
    window.goToPage = (n) => { window.__pages.push(n); };
    window.__until = async (check) => {
      for (let i = 0; i < 250 && !check(); i++) await new Promise((r) => setTimeout(r, 20));
    };
  }, [text, pages, current, chapters]);
}

const filler = ' Nothing much happened in the quiet town that day at all.';

test('word tooltip', async () => {
  // 10 sentences; "walk" stands whole in sentences 3 and 8.
  const sentences = Array.from({ length: 10 }, (_, i) => `Sentence ${i} is here and talks.`);
  sentences[2] = 'They walk to the mill and walked back.';
  sentences[7] = 'We walk home walking slowly.';
  const text = sentences.join(' ') + filler;
  await book(text, { pages: 10, current: 6 });
  const tip = await view.page.evaluate(() => {
    showWordTooltip('the', 300, 300);
    const stop = document.getElementById('word-tooltip').classList.contains('visible');
    showWordTooltip('walked', 300, 300);
    const el = document.getElementById('word-tooltip');
    const read = (id) => document.getElementById(id).textContent;
    const out = {
      stop, visible: el.classList.contains('visible'), word: read('wt-word'), pos: read('wt-pos'), freq: read('wt-freq'),
      rank: read('wt-rank'), first: read('wt-first'), prev: read('wt-prev'), prevColor: document.getElementById('wt-prev').style.color,
      rankOf: state.wordRankMap.walk, count: state.wordFreqMap.walk.count,
    };
    document.getElementById('wt-prev').click();
    out.afterClick = [el.classList.contains('visible'), window.__pages];
    return out;
  });
  assert.equal(tip.stop, false, 'a stop word is not in the word map');
  assert.equal(tip.visible, true);
  assert.equal(tip.word, 'walked');
  assert.equal(tip.pos, 'VERB · lemma: walk');
  assert.equal(tip.freq, String(tip.count));
  assert.equal(tip.count, 4, 'walk, walked, walk and walking');
  assert.equal(tip.rank, '#' + tip.rankOf);
  const at = (needle, from = 0) => text.indexOf(needle, from);
  // The page whose share of the text holds the place.
  const pageOf = (p) => 'p.' + Math.min(10, Math.floor((p / text.length) * 10) + 1);
  assert.equal(tip.first, pageOf(at('walk to')));
  // Page 6 of 10 starts at half the text: the previous whole "walk" is the first.
  assert.equal(tip.prev, pageOf(at('walk to')));
  assert.equal(tip.prevColor, 'var(--gold)');
  assert.deepEqual(tip.afterClick, [false, [Number(tip.prev.slice(2))]]);

  // On the first page nothing comes before; without pages a location is a share.
  await book(text, { pages: 0 });
  const noPages = await view.page.evaluate(() => {
    showWordTooltip('walk', 10, 10);
    return [document.getElementById('wt-first').textContent, document.getElementById('wt-prev').textContent];
  });
  assert.deepEqual(noPages, [Math.round((at('walk to') / text.length) * 100) + '%', '—']);
});

test('the tooltip stays inside the window', async () => {
  await book('The lantern burned all night long in the lantern room.' + filler);
  const places = await view.page.evaluate(() => [[innerWidth - 5, 400], [400, 3], [-50, 500]].map(([x, y]) => {
    showWordTooltip('lantern', x, y);
    const r = document.getElementById('word-tooltip').getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.height), innerWidth];
  }));
  const [[l1, , , w], [l2, t2], [l3, t3, h3]] = places;
  assert.equal(l1, w - 270);
  assert.deepEqual([l2, t2], [340, 8]);
  assert.deepEqual([l3, t3], [8, 500 - h3 - 8]);
});

test('concordance: whole words of the word and its lemma, one row per sentence', async () => {
  const text = 'They walked to town. I walk and walk again. She was walking home. ' +
    'Nobody walks here today. A walker came. The walk ended. ' + filler;
  await book(text, { pages: 4 });
  const rows = await view.page.evaluate(async () => {
    openConcordance('Walked!');
    const early = [document.getElementById('conc-word').textContent, document.getElementById('conc-results').textContent,
      document.getElementById('concordance-modal').classList.contains('open')];
    await __until(() => document.querySelector('#conc-results .conc-item') !== null);
    return {
      early,
      count: document.getElementById('conc-count').textContent,
      meta: document.getElementById('conc-meta').textContent,
      items: [...document.querySelectorAll('.conc-item')].map((r) => [r.querySelector('.conc-item-pg').textContent,
        r.querySelector('.conc-item-ctx').innerHTML]),
    };
  });
  assert.deepEqual(rows.early, ['walked', 'Searching…', true]);
  assert.equal(rows.count, '3 occurrences');
  assert.equal(rows.meta, 'lemma: walk');
  const pg = (s) => 'p. ' + Math.min(4, Math.floor((text.indexOf(s) / text.length) * 4) + 1);
  assert.deepEqual(rows.items, [
    [pg('They walked'), 'They <mark>walked</mark> to town.'],
    [pg('I walk'), 'I <mark>walk</mark> and <mark>walk</mark> again.'],
    [pg('The walk'), 'The <mark>walk</mark> ended.'],
  ]);
});

test('concordance: at most 100 rows; a repeated sentence is located where it stands', async () => {
  const repeated = 'The heron stood in the reeds.';
  const body = Array.from({ length: 150 }, (_, i) => (i === 0 || i === 149 ? repeated : `A heron number ${i} flew over the water.`)).join(' ');
  await book(body + filler, { pages: 50 });
  const out = await view.page.evaluate(async () => {
    openConcordance('heron');
    await __until(() => document.querySelector('#conc-results .conc-item') !== null);
    const items = [...document.querySelectorAll('.conc-item')];
    const last = document.getElementById('conc-results').lastElementChild.textContent;
    items[0].click();
    return { count: document.getElementById('conc-count').textContent, rows: items.length, last, first: items[0].querySelector('.conc-item-pg').textContent,
      open: document.getElementById('concordance-modal').classList.contains('open'), pages: window.__pages };
  });
  assert.equal(out.count, '150 occurrences');
  assert.equal(out.rows, 100);
  assert.equal(out.last, 'Showing 100 of 150 occurrences');
  assert.equal(out.first, 'p. 1');
  assert.equal(out.open, false);
  assert.deepEqual(out.pages, [1]);

  const ends = await view.page.evaluate(async () => {
    openEntityPage('Heron');
    return [...document.querySelectorAll('.ep-mention-loc')].map((e) => e.textContent);
  });
  assert.equal(ends.length, 150);
  // The second copy of the repeated sentence is located where it stands,
  // near the end, not at the first copy on page 1.
  const text = body + filler;
  assert.equal(ends[149], 'p. ' + Math.min(50, Math.floor((text.lastIndexOf(repeated) / text.length) * 50) + 1));
  assert.notEqual(ends[149], 'p. 1');
});

test('concordance of words with an apostrophe or a hyphen', async () => {
  await book("I don't know why. Well-known faces don't lie. The well known road. It's a (rare) thing." + filler);
  const out = await view.page.evaluate(async () => {
    const rows = async (w) => {
      openConcordance(w);
      await __until(() => !/Searching/.test(document.getElementById('conc-results').textContent));
      return document.getElementById('conc-count').textContent;
    };
    return [await rows("don't"), await rows('(rare)'), await rows('well-known')];
  });
  // Only letters and apostrophes are looked for: "well-known" is "wellknown".
  assert.deepEqual(out, ['2 occurrences', '1 occurrence', '0 occurrences']);
  const empty = await view.page.evaluate(() => document.getElementById('conc-results').textContent);
  assert.equal(empty, 'No occurrences found');
});

test('entity page: mentions, distribution, co-occurrences', async () => {
  const chapters = [
    'Anne Elliot met Captain Wentworth at Bath. Anne said nothing at all.',
    'Lady Russell visited Anne at Kellynch. Captain Wentworth was away. Anne said she would wait.',
    'Mary wrote to Anne about Louisa. Anne said it was nothing.',
  ];
  const text = chapters.join(' ');
  await book(text, { pages: 3, chapters: chapters.map((c, i) => ({ title: `C${i + 1}`, text: c })) });
  const out = await view.page.evaluate(() => {
    const ent = state.nlp.entities.find((e) => e.name === 'Anne');
    openEntityPage('anne');
    const chips = [...document.querySelectorAll('.ep-cooc-chip')].map((c) => [c.textContent, c.title]);
    const canvas = document.getElementById('ep-spark');
    const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    return {
      ent, name: document.getElementById('ep-name').textContent, type: document.getElementById('ep-type').textContent,
      meta: document.getElementById('ep-meta').textContent, chips,
      mentions: [...document.querySelectorAll('.ep-mention-text')].map((m) => m.innerHTML),
      bars: d.some((v, i) => i % 4 === 3 && v > 0),
    };
  });
  assert.ok(out.ent, 'Anne is an entity');
  assert.deepEqual([out.name, out.type], ['Anne', out.ent.type]);
  assert.equal(out.mentions.length, 6);
  assert.equal(out.mentions[0], '<mark>Anne</mark> Elliot met Captain Wentworth at Bath.');
  assert.match(out.meta, /^6 mentions · first p\. 1 · last p\. 3$/);
  assert.equal(out.bars, true);
  assert.ok(out.chips.length <= 8);

  const unknown = await view.page.evaluate(() => {
    openEntityPage('Kellynch');
    return [document.getElementById('ep-type').textContent, document.getElementById('ep-meta').textContent,
      document.getElementById('ep-cooc').textContent, document.querySelectorAll('.ep-mention').length];
  });
  assert.equal(unknown[0], 'ENTITY');
  assert.equal(unknown[1], '1 mention · first p. ' + Math.max(1, Math.round((text.indexOf('Lady Russell') / text.length) * 3)));
  assert.equal(unknown[3], 1);

  const odd = await view.page.evaluate(() => ['(Bath', "O'Neil", 'C++'].map((n) => {
    try { openEntityPage(n); return document.getElementById('ep-mentions').textContent; } catch (e) { return String(e); }
  }));
  assert.deepEqual(odd, ['No mentions found', 'No mentions found', 'No mentions found']);
});

test('a single chapter gives one bin: the chart stays empty', async () => {
  await book('Anne said yes. Anne said no. Anne went home.' + filler, { chapters: [] });
  const out = await view.page.evaluate(() => {
    openEntityPage('Anne');
    const canvas = document.getElementById('ep-spark');
    const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rows = [...document.querySelectorAll('.ep-mention-loc')].map((e) => e.textContent);
    document.querySelector('.ep-mention').click();
    return { inked: d.some((v, i) => i % 4 === 3 && v > 0), rows, open: document.getElementById('entity-page').classList.contains('open'), pages: window.__pages };
  });
  assert.equal(out.inked, false);
  assert.equal(out.rows.length, 3);
  assert.match(out.rows[0], /^\d+%$/);
  assert.deepEqual([out.open, out.pages], [false, []]);
});

test('rows in the panel open the concordance and the entity page with their own values', async () => {
  await book("Mr O'Brien said so. Mr O'Brien said no. The O'Brien house stood." + filler);
  const out = await view.page.evaluate(async () => {
    state.nlp.entities = [{ name: "O'Brien \"Jr\" <b>", count: 2, type: 'PERSON', score: 8 }];
    renderEntities();
    document.querySelector('#ent-list .ent-item').click();
    const name = document.getElementById('ep-name').textContent;
    closeEntityPage();
    const row = [...document.querySelectorAll('#kw-list .kw-item')].find((r) => r.querySelector('.kw-word').textContent === 'house');
    row.click();
    await __until(() => document.querySelector('#conc-results .conc-item') !== null);
    const inline = [...document.querySelectorAll('#ent-list [onclick], #kw-list [onclick]')].length;
    return { name, word: document.getElementById('conc-word').textContent, inline };
  });
  assert.deepEqual(out, { name: "O'Brien \"Jr\" <b>", word: 'house', inline: 0 });
});

test('in a real text book, a concordance row names the page that holds its sentence, and its click shows it', async () => {
  const own = await h.openPage();
  try {
    // Paragraphs of very different lengths, so that a share of the text is
    // not a page; a heron is seen in a few of them.
    const paras = Array.from({ length: 240 }, (_, i) => (i % 37 === 5 ? `A heron stood at the mark of paragraph ${i}. ` : '') +
      `Paragraph ${i} tells of the town.` + ' The day went on as days do.'.repeat(1 + ((i * 7) % 23)));
    const rows = await own.page.evaluate(async (text) => {
      loadFile(new File([text], 'herons.txt'));
      const until = async (check) => { for (let i = 0; i < 500 && !check(); i++) await new Promise((r) => setTimeout(r, 20)); };
      await until(() => state.fileName === 'herons.txt' && state.nlp && state.totalPages > 5);
      openConcordance('heron');
      await until(() => document.querySelector('#conc-results .conc-item') !== null);
      const out = [];
      const items = [...document.querySelectorAll('.conc-item')];
      for (let i = 0; i < items.length; i++) {
        const row = document.querySelectorAll('.conc-item')[i];
        const sentence = row.querySelector('.conc-item-ctx').textContent;
        const named = Number(row.querySelector('.conc-item-pg').textContent.replace(/\D/g, ''));
        row.click();
        await until(() => state.currentPage === named);
        out.push({ named, current: state.currentPage, shows: document.getElementById('txt-viewer').textContent.includes(sentence) });
        openConcordance('heron');
        await until(() => document.querySelector('#conc-results .conc-item') !== null);
      }
      closeConcordance();
      return out;
    }, paras.join('\n\n'));
    assert.equal(rows.length, 7);
    for (const r of rows) assert.deepEqual(r, { named: r.named, current: r.named, shows: true });
  } finally {
    await own.close();
  }
});
