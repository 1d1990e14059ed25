// The lexical layer and the figures of an analysis run: tokens, lemmas,
// part-of-speech guesses, syllables, readability and the analysed span.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from '../harness.mjs';

const h = usePage();
let view;
before(async () => { view = await h.openPage(); });
after(async () => { await view?.close(); });

const inPage = (fn, arg) => view.page.evaluate(fn, arg);

// Runs the analysis on a text as if a book with these chapters had opened.
function analyse(text, chapters = []) {
  return inPage(async ([t, ch]) => {
    state._openSeq += 1;
    state.fullText = t;
    state.chapterTexts = ch;
    state.nlp = null;
    state._cachedWordCount = null;
    await runNLP();
    return state.nlp;
  }, [text, chapters]);
}

test('tokens', async () => {
  const cases = [
    ['Don\u2019t stop', ["don't", 'stop']],
    ['a well-known -- fact', ['well-known', '--', 'fact']],
    ['x 7 2024 ab 12b', ['ab', '12b']],
    ['Caf\u00e9 na\u00efve', ['caf', 'na', 've']],
    ['Hello, World! (again)', ['hello', 'world', 'again']],
    ['', []],
  ];
  for (const [input, want] of cases) assert.deepEqual(await inPage((s) => tokenize(s), input), want, input);
  for (const odd of [null, 42, ['the words']]) assert.deepEqual(await inPage((v) => tokenize(v), odd), [], String(odd));
});

test('lemmas', async () => {
  const cases = [
    ['stories', 'story'], ['wolves', 'wolf'], ['boxes', 'box'], ['cats', 'cat'], ['glass', 'glass'],
    ['stopped', 'stop'], ['called', 'cal'], ['running', 'run'], ['walking', 'walk'], ['went', 'go'],
    ['carried', 'carry'], ['wishes', 'wish'], ['gas', 'gas'], ['bed', 'bed'], ['sing', 'sing'], ['was', 'be'],
  ];
  const got = await inPage((list) => list.map(([w]) => lemmatize(w)), cases);
  assert.deepEqual(got, cases.map(([, lemma]) => lemma));
});

test('parts of speech and syllables', async () => {
  const pos = [['quickly', 'ADV'], ['careful', 'ADJ'], ['realize', 'VERB'], ['table', 'ADJ'], ['the', 'FUNC'],
    ['went', 'ADJ'], ['house', 'NOUN'], ['walked', 'VERB'], ["don't", 'NOUN']];
  assert.deepEqual(await inPage((list) => list.map(([w]) => getPOS(w)), pos), pos.map(([, t]) => t));
  const syl = [['the', 1], ['table', 1], ['beautiful', 3], ['rhythm', 1], ['queue', 1], ['banana', 3]];
  assert.deepEqual(await inPage((list) => list.map(([w]) => countSyllables(w)), syl), syl.map(([, n]) => n));
  const sentences = [['One. Two! Three?', 3], ['Wait... what?!', 2], ['no end', 1], ['', 1]];
  assert.deepEqual(await inPage((list) => list.map(([t]) => countSentences(t)), sentences), sentences.map(([, n]) => n));
});

test('readability scores from words, sentences and syllables', async () => {
  const cases = [
    // tokens, sentences, syllables → grade, ease
    [100, 5, 150, 9.9, 59.6],
    [0, 1, 0, 0, 100],
    [10, 1, 40, 35.5, 0],
    [12, 2, 12, 0, 100],
  ];
  for (const [t, s, y, grade, ease] of cases) {
    assert.deepEqual(await inPage(([a, b, c]) => readabilityScores(a, b, c), [t, s, y]), { fkGrade: grade, fleschEase: ease }, `${t}/${s}/${y}`);
  }
});

test('a text under 50 visible characters is not analysed', async () => {
  const nlp = await analyse('   ' + 'a'.repeat(49) + '\n\n\t  ');
  assert.equal(nlp, null);
});

test('a text without Latin letters gives empty figures', async () => {
  const nlp = await analyse('\u0434\u043e\u043c '.repeat(13));
  assert.deepEqual(
    [nlp.totalTokens, nlp.uniqueWords, nlp.avgSentLen, nlp.ttr, nlp.ld, nlp.fkGrade, nlp.fleschEase, nlp.topWords],
    [0, 0, 0, 0, 0, 0, 100, []]);
});

test('figures of a run, stop words left out of the word map', async () => {
  const text = 'The cats walked home. The cat walks. Went away, made it! A careful dog ran quickly.';
  const nlp = await analyse(text);
  assert.equal(nlp.totalTokens, 15);
  assert.equal(nlp.sentences, 4);
  assert.equal(nlp.avgSentLen, 4);
  const map = await inPage(() => ({ freq: { ...state.wordFreqMap }, rank: { ...state.wordRankMap } }));
  assert.deepEqual(map.freq.cat, { count: 2, pos: 'NOUN' });
  assert.deepEqual(map.freq.walk, { count: 2, pos: 'VERB' });
  // Counted on the token, tagged on the token: "went" ends in "ent".
  assert.deepEqual(map.freq.go, { count: 1, pos: 'ADJ' });
  assert.deepEqual(map.freq.make, { count: 1, pos: 'NOUN' });
  assert.equal(map.freq.the, undefined);
  assert.deepEqual(Object.keys(map.rank).slice(0, 3), ['cat', 'walk', 'home']);
  assert.deepEqual([map.rank.cat, map.rank.walk, map.rank.home], [1, 2, 3]);
  assert.deepEqual(nlp.topWords.slice(0, 2), [['cat', { count: 2, pos: 'NOUN' }], ['walk', { count: 2, pos: 'VERB' }]]);
  assert.equal(nlp.hapax, Object.values(map.freq).filter((e) => e.count === 1).length);
  // "walks", "made" and "ran" end in no listed suffix: nouns.
  assert.deepEqual(nlp.posCounts, { NOUN: 8, VERB: 1, ADJ: 2, ADV: 1, FUNC: 3 });
  assert.equal(nlp.ld, 0.8);
  assert.equal(nlp.uniqueWords, 12);
});

test('only the first 40,000 characters are measured; no chapters gives one "Full text" point', async () => {
  const head = 'Short words here. '.repeat(2222); // 39,996 characters
  const tail = 'Extraordinarily complicated sentences continue interminably without stopping anywhere ';
  const text = head + tail.repeat(400);
  const nlp = await analyse(text);
  assert.equal(nlp.totalTokens, 3 * 2222 + 1);
  assert.equal(nlp.sentences, 2222);
  assert.deepEqual(nlp.chapterNLP, []);
  assert.deepEqual(nlp.sentimentArc, [{ title: 'Full text', score: 0 }]);
  // The word count of the whole book covers the whole text.
  assert.equal(await inPage(() => getCachedWordCount()), 3 * 2222 + 400 * 8);
});

test('chapter figures and the sentiment arc come from their chapters', async () => {
  const ch1 = 'Good joy and hope. The happy day. ' + 'word '.repeat(20);
  const ch2 = 'Bad pain and war. Good day. ' + 'word '.repeat(20);
  const nlp = await analyse(ch1 + ch2 + ' filler text to be long enough', [
    { title: 'One', text: ch1, pos: 0 },
    { title: 'Empty', text: '', pos: ch1.length },
    { title: 'Two', text: ch2, pos: ch1.length },
  ]);
  assert.deepEqual(nlp.chapterNLP.map((c) => [c.title, c.words]), [['One', 27], ['Two', 26]]);
  assert.deepEqual(nlp.sentimentArc.map((p) => [p.title, Number(p.score.toFixed(3))]), [['One', 1], ['Empty', 0], ['Two', -0.5]]);
});
