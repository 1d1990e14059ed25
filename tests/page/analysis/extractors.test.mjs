// The extractors of an analysis: named entities, themes, focus areas,
// sentiment and noun phrases.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

const entities = (text) => view.page.evaluate((t) => extractEntitiesHeuristic(t), text);
const brief = (list) => list.map((e) => [e.name, e.count, e.type, e.score]);

test('entity rules', async () => {
  const cases = [
    ['speech after a name, twice', 'Elizabeth said nothing. Elizabeth said it again.', [['Elizabeth', 2, 'PERSON', 8]]],
    ['a name recorded once is none', 'Elizabeth said nothing. The end came.', []],
    ['a place after a preposition', 'We lived in London then. He worked in London too.', [['London', 2, 'PLACE', 8]]],
    ['a title without a stop', 'Mr Darcy came. Then Mr Darcy left.', [['Darcy', 2, 'PERSON', 10]]],
    // "Mr." ends a sentence, so the title sees no name after it.
    ['a title with a stop', 'Mr. Darcy came. Then Mr. Darcy left.', []],
    ['a run that starts with "The"', 'We saw The Old Man twice. We saw The Old Man again.', []],
    ['a run after the opening word', 'Yesterday, Anne Elliot spoke. Later, Anne Elliot left.', [['Anne Elliot', 2, 'OTHER', 2]]],
    // The run takes the opening word in, and is skipped whole.
    ['a run that starts the sentence', 'Anne Elliot spoke. Then Anne Elliot left.', []],
    ['known acronyms are never entities', 'The NATO pact. The CEO spoke. NATO again. The CEO left.', []],
    ['an unknown acronym found twice', 'The ZORB club met. The ZORB club left.', [['ZORB', 2, 'ORG', 6]]],
    // Twice by its ending, once more as a run of capitalised words.
    ['an organisation ending', 'She joined Acme Widget Company early. Acme Widget Company paid well.',
      [['Acme Widget Company', 3, 'ORG', 14]]],
    ['a possessive and a title', "King Arthur's sword shone. The King Arthur's men rode.", [['Arthur', 4, 'PERSON', 16]]],
  ];
  for (const [label, text, want] of cases) assert.deepEqual(brief(await entities(text)), want, label);
});

test('a shorter name inside a longer one found nearly as often is dropped', async () => {
  const sentences = (n, s) => Array.from({ length: n }, () => s).join(' ');
  const cases = [
    [3, ['Anne Elliot']],
    [2, ['Anne', 'Anne Elliot']],
  ];
  for (const [full, want] of cases) {
    const text = sentences(10 - full, 'Later, Anne said so.') + ' ' + sentences(full, 'Anne Elliot said so.');
    const got = await entities(text);
    assert.deepEqual(got.map((e) => e.name).sort(), want, `${full} full names`);
  }
});

test('organisation names are found as the ending pattern would, in linear time', async () => {
  // Compares with the plain pattern on seeded random sentences built from
  // pieces that exercise its edges (word boundaries, digits, apostrophes).
  const result = await view.page.evaluate(() => {
    const endings = [...NER_ORG_SUFFIXES].join('|');
    const re = new RegExp('\\b[A-Z][A-Za-z]*(?:\\s+[A-Z][A-Za-z]*)*\\s+(?:' + endings + ')\\b', 'g');
    const pieces = ['Bank', 'Union', 'Acme', 'acme', 'Inc', 'Inc9', 'Banks', "Bank's", "O'Neil", '9Acme', '_Acme',
      '\u00c9glise', 'Corp', 'LLC', 'Ltd.', 'X', 'the', 'McDonald', '-', '\u00e9', 'Bank-Union', 'Red'];
    const gaps = [' ', ' ', ' ', '  ', '\t', '', '\u00a0'];
    let seed = 7;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; };
    const diffs = [];
    for (let t = 0; t < 20000; t++) {
      let s = '';
      for (let i = 1 + rnd(8); i > 0; i--) s += pieces[rnd(pieces.length)] + gaps[rnd(gaps.length)];
      const want = Array.from(s.matchAll(re), (m) => m[0]);
      const got = findOrgNames(s);
      if (JSON.stringify(want) !== JSON.stringify(got)) diffs.push([s, want, got]);
    }
    return diffs.slice(0, 3);
  });
  assert.deepEqual(result, []);

  // A long run of capitalised words with no ending, then one with it.
  const run = 'Alpha Beta Gamma Delta '.repeat(1400);
  const found = await view.page.evaluate((t) => findOrgNames(t + 'Western Bank'), run);
  assert.deepEqual(found.map((s) => s.length), [run.length + 'Western Bank'.length]);
});

test('themes: seed counts, ties in table order, scores below 2 dropped', async () => {
  const themes = (words) => view.page.evaluate((w) => {
    const tokens = tokenize(w);
    return extractThemes(tokens, tokens.map(lemmatize));
  }, words);
  const cases = [
    ['war', []],
    ['war war war battle', [['War & Conflict', 4, 1, [['war', 3], ['battle', 1]]]]],
    // Equal scores keep the order of the table; "blood" counts for both.
    ['blood blood', [['War & Conflict', 2, 1, [['blood', 2]]], ['Family & Kinship', 2, 1, [['blood', 2]]]]],
    ['home home love love love love', [
      ['Love & Desire', 4, 1, [['love', 4]]],
      ['Identity & Self', 2, 0.5, [['home', 2]]],
      ['Family & Kinship', 2, 0.5, [['home', 2]]],
    ]],
    // "rights" is never a lemma ("right"), so it is counted as written.
    ['rights rights', [['Freedom & Oppression', 2, 1, [['rights', 2]]]]],
  ];
  for (const [words, want] of cases) {
    const got = (await themes(words)).map((t) => [t.theme, t.score, t.strength, t.words.map((w) => [w.word, w.count])]);
    assert.deepEqual(got, want, words);
  }
  const many = await themes('power love death war nature truth freedom identity society time god machine family fear '.repeat(2));
  assert.equal(many.length, 8);
  assert.deepEqual(many.map((t) => t.theme).slice(0, 3), ['Power & Authority', 'Love & Desire', 'Death & Mortality']);
});

test('focus areas, sentiment and noun phrases', async () => {
  const got = await view.page.evaluate(() => ({
    said: extractFocusAreas(tokenize('said '.repeat(10))).map((f) => [f.domain, f.count, f.pct]),
    none: extractFocusAreas(tokenize('nothing here at all')),
    split: extractFocusAreas(tokenize('door door window ran')).map((f) => [f.domain, f.pct, f.color]),
    sentiment: [scoreSentiment(tokenize('good bad good')), scoreSentiment(tokenize('plain words')), scoreSentiment(tokenize('war war'))],
    phrases: extractNounPhrases(tokenize('a house of cards fell. The house of cards stood. Old house of cards.')),
    bigrams: extractNounPhrases(tokenize('the dark forest and the dark forest, a dark forest')),
    limited: extractNounPhrases(tokenize('stone wall stone wall river bank river bank'), 1),
  }));
  assert.deepEqual(got.said, [['characters', 10, 50], ['dialogue', 10, 50]]);
  assert.deepEqual(got.none, []);
  assert.deepEqual(got.split, [['setting', 75, 'var(--teal)'], ['action', 25, 'var(--gold)']]);
  assert.deepEqual(got.sentiment.map((s) => Number(s.toFixed(4))), [0.3333, 0, -1]);
  assert.deepEqual(got.phrases, [{ phrase: 'house of cards', count: 3 }]);
  // "dark" ends in no suffix: a noun, so "dark forest" is a bigram.
  assert.deepEqual(got.bigrams, [{ phrase: 'dark forest', count: 3 }]);
  assert.deepEqual(got.limited, [{ phrase: 'stone wall', count: 2 }]);
});
