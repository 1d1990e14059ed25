// The analysis run: turns the open book's text into the analysis record
// state.nlp and the two word maps, in short tasks with the page given back
// between them. A run belongs to the open it started in: after every pause
// it checks that the same book is still open and otherwise stops, so its
// result never lands on a newer book.

const _NLP_MIN_CHARS = 50;
const _NLP_FIRST_PAINT_MS = 700;
const _NLP_SPAN = 40000;
const _NLP_ENTITY_SPAN = 30000;
const _NLP_TTR_LEMMAS = 2000;
const _NLP_TOP_WORDS = 60;
const _NLP_CHAPTERS = 30;
const _NLP_CHAPTER_CHARS = 8000;
const _NLP_CHAPTER_TTR_LEMMAS = 1000;
// The passes over whole chapters (sentiment, keyword counts) read slices
// of this size, cut at a white space so the tokens are those of the whole
// text, giving the page back every few tens of milliseconds.
const _NLP_SLICE_CHARS = 16384;

// Per-chapter counts of every keyword of the last finished run, beside the
// record they belong to, so the panel draws the sparklines without reading
// the chapters again.
let _nlpKeywordCounts = { record: null, byLemma: new Map() };

function yieldNow() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function _nlpSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function keywordChapterCounts(lemma) {
  if (!state.nlp || _nlpKeywordCounts.record !== state.nlp) return [];
  return _nlpKeywordCounts.byLemma.get(lemma) || [];
}

function _nlpEmptyMap() {
  return Object.create(null);
}

function clearWordMaps() {
  state.wordFreqMap = _nlpEmptyMap();
  state.wordRankMap = _nlpEmptyMap();
}

function _nlpDistinctShare(lemmas, limit) {
  const sample = lemmas.length > limit ? lemmas.slice(0, limit) : lemmas;
  return sample.length ? new Set(sample).size / sample.length : 0;
}

function _nlpContentShare(tokens) {
  let content = 0;
  for (const t of tokens) if (!STOPWORDS.has(t)) content++;
  return content;
}

// Lemma → {count, pos} over the tokens that are not stop words, in
// frequency order (equal counts keep the order of first appearance).
function _nlpWordEntries(tokens, lemmas) {
  const map = new Map();
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    if (STOPWORDS.has(t)) continue;
    const entry = map.get(lemmas[i]);
    if (entry) entry.count++;
    else map.set(lemmas[i], { count: 1, pos: getPOS(t) });
  }
  return [...map].sort((a, b) => b[1].count - a[1].count);
}

function _nlpChapterFigure(ch) {
  const tokens = tokenize(ch.text.slice(0, _NLP_CHAPTER_CHARS));
  return {
    title: typeof ch.title === 'string' ? ch.title : '',
    ttr: _nlpDistinctShare(tokens.slice(0, _NLP_CHAPTER_TTR_LEMMAS).map(lemmatize), _NLP_CHAPTER_TTR_LEMMAS),
    ld: tokens.length ? _nlpContentShare(tokens) / tokens.length : 0,
    words: tokens.length,
  };
}

// Calls onTokens with the tokens of consecutive slices of text; answers
// false when the run lost its book on the way.
async function _nlpEachSlice(text, onTokens, pace) {
  const space = /\s/g;
  for (let i = 0; i < text.length;) {
    let end = text.length;
    if (end - i > _NLP_SLICE_CHARS) {
      space.lastIndex = i + _NLP_SLICE_CHARS;
      const m = space.exec(text);
      if (m) end = m.index + 1;
    }
    onTokens(tokenize(text.slice(i, end)));
    i = end;
    if (!(await pace())) return false;
  }
  return true;
}

// The passes over whole chapters: the sentiment of each arc chapter and the
// per-chapter counts of the keywords. Answers null when the run lost its
// book.
async function _nlpChapterPasses(arcChapters, keywordChapters, keywords, pace) {
  const lemmaOf = new Map();
  const index = new Map(keywords.map((k, i) => [k, i]));
  const counts = keywords.map(() => new Array(keywordChapters.length).fill(0));
  const arc = arcChapters.map((ch) => ({ title: ch.title, score: 0 }));
  const jobs = new Map();
  arcChapters.forEach((ch, i) => jobs.set(ch, { ch, arc: i, kw: -1 }));
  keywordChapters.forEach((ch, i) => {
    const job = jobs.get(ch) || { ch, arc: -1, kw: -1 };
    job.kw = i;
    jobs.set(ch, job);
  });
  for (const job of jobs.values()) {
    let pos = 0;
    let neg = 0;
    const ok = await _nlpEachSlice(typeof job.ch.text === 'string' ? job.ch.text : '', (tokens) => {
      if (job.arc >= 0) {
        const t = sentimentTally(tokens);
        pos += t.pos;
        neg += t.neg;
      }
      if (job.kw < 0) return;
      for (const tok of tokens) {
        let lemma = lemmaOf.get(tok);
        if (lemma === undefined) {
          lemma = lemmatize(tok);
          lemmaOf.set(tok, lemma);
        }
        const k = index.get(lemma);
        if (k !== undefined) counts[k][job.kw]++;
      }
    }, pace);
    if (!ok) return null;
    if (job.arc >= 0) arc[job.arc].score = sentimentScore(pos, neg);
  }
  return { arc, byLemma: new Map(keywords.map((k, i) => [k, counts[i]])) };
}

// The library card, reports and reading-time estimates count the words of
// the whole book, not of the analysed span; the status step counts them.
async function storeBookWordCount(id, count) {
  if (!id) return;
  try {
    const rec = await libGet(id);
    if (!rec || rec.wordCount === count) return;
    rec.wordCount = count;
    await libPut(rec);
  } catch (err) {
    console.warn('[analysis] word count not saved:', err);
  }
}

// The length of a text without the white space at both ends, without the
// trimmed copy, which for a long book is the whole book once more.
function _nlpTrimmedLength(text) {
  const first = text.search(/\S/);
  if (first < 0) return 0;
  let last = text.length - 1;
  while (last > first && /\s/.test(text[last])) last--;
  return last - first + 1;
}

async function runNLP() {
  const seq = state._openSeq;
  const text = state.fullText;
  if (typeof text !== 'string' || _nlpTrimmedLength(text) < _NLP_MIN_CHARS) {
    // Nothing to show, and the maps must not keep describing another book.
    clearWordMaps();
    return;
  }
  const isLive = () => isCurrentOpen(seq) && state.fullText === text;
  const pause = async () => {
    await yieldNow();
    return isLive();
  };

  await _nlpSleep(_NLP_FIRST_PAINT_MS);
  if (!isLive()) return;

  // Task 1: the analysed span.
  const span = text.slice(0, _NLP_SPAN);
  const tokens = tokenize(span);
  const lemmas = tokens.map(lemmatize);
  if (!(await pause())) return;

  // Task 2: the word maps.
  const uniqueWords = new Set(lemmas).size;
  const entries = _nlpWordEntries(tokens, lemmas);
  const freq = _nlpEmptyMap();
  const rank = _nlpEmptyMap();
  entries.forEach(([lemma, entry], i) => {
    freq[lemma] = entry;
    rank[lemma] = i + 1;
  });
  state.wordFreqMap = freq;
  state.wordRankMap = rank;
  if (!(await pause())) return;

  // Task 3: counts and readability.
  const total = tokens.length;
  const hapax = entries.reduce((n, [, e]) => n + (e.count === 1 ? 1 : 0), 0);
  const sentences = countSentences(span);
  const contentTokens = _nlpContentShare(tokens);
  const scores = readabilityScores(total, sentences, estimateSyllables(tokens));
  const posCounts = { NOUN: 0, VERB: 0, ADJ: 0, ADV: 0, FUNC: 0 };
  for (const t of tokens) posCounts[getPOS(t)]++;
  if (!(await pause())) return;

  // Task 4: chapters, pacing themselves.
  // A long text book's chapters may still be being found when the run
  // starts; they are read once they are known. Only the first chapters with
  // text are read: a section's text is made when it is first read.
  await bookChaptersReady();
  if (!isLive()) return;
  const chapterList = Array.isArray(state.chapterTexts) ? state.chapterTexts : [];
  // Gives the page back through yieldNow, as the run's other yields do.
  const pace = workPacer(isLive, yieldNow);
  const withText = [];
  for (const ch of chapterList) {
    if (withText.length >= _NLP_CHAPTERS) break;
    if (ch && typeof ch.text === 'string' && ch.text !== '') withText.push(ch);
  }
  const chapterNLP = [];
  for (const ch of withText) {
    chapterNLP.push(_nlpChapterFigure(ch));
    if (!(await pace())) return;
  }
  if (!(await pause())) return;

  // Task 5: entities.
  const entities = extractEntitiesHeuristic(text.slice(0, _NLP_ENTITY_SPAN));
  if (!(await pause())) return;

  // Task 6: themes and focus areas.
  const themes = extractThemes(tokens, lemmas);
  const focusAreas = extractFocusAreas(tokens);
  if (!(await pause())) return;

  // Task 7: the sentiment arc, keyword counts per chapter and noun phrases;
  // the long passes pace themselves. The whole book's word count is not
  // the analysis's: the status step counts it once the first page shows.
  const arcChapters = chapterList.length
    ? chapterList.slice(0, _NLP_CHAPTERS).map((ch) => ch || { title: '', text: '' })
    : [{ title: 'Full text', text }];
  const keywords = entries.slice(0, _NLP_TOP_WORDS).map(([lemma]) => lemma);
  const passes = await _nlpChapterPasses(arcChapters, withText, keywords, pace);
  if (!passes) return;
  const nounPhrases = extractNounPhrases(tokens);
  if (!(await pause())) return;

  state.nlp = {
    totalTokens: total,
    uniqueWords,
    sentences,
    avgSentLen: Math.round(total / sentences),
    ttr: _nlpRound(_nlpDistinctShare(lemmas, _NLP_TTR_LEMMAS), 3),
    ld: _nlpRound(contentTokens / Math.max(1, total), 3),
    fkGrade: scores.fkGrade,
    fleschEase: scores.fleschEase,
    hapax,
    posCounts,
    topWords: entries.slice(0, _NLP_TOP_WORDS),
    chapterNLP,
    entities,
    themes,
    focusAreas,
    sentimentArc: passes.arc,
    nounPhrases,
  };
  _nlpKeywordCounts = { record: state.nlp, byLemma: passes.byLemma };
  updateAnalysisPanel();
  updateStatusNLP();
  // A run again (Re-run) or one that ends after the status step's count
  // keeps the library record's count up to date.
  if (typeof state._cachedWordCount === 'number') await storeBookWordCount(state._libId, state._cachedWordCount);
}
