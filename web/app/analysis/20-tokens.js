// The lexical layer: tokens, lemmas, part-of-speech guesses, sentence and
// syllable counts. Only lower-case ASCII letters, digits, apostrophes and
// hyphens make up tokens; accented letters and other scripts split words.

const _TOK_NON_WORD = /[^a-z0-9'\-\s]/g;
const _TOK_DIGITS = /^[0-9]+$/;

function tokenize(text) {
  if (typeof text !== 'string' || text === '') return [];
  const cleaned = text.toLowerCase().replace(/[\u2018\u2019]/g, "'").replace(_TOK_NON_WORD, ' ');
  const out = [];
  for (const piece of cleaned.split(/\s+/)) {
    if (piece.length > 1 && !_TOK_DIGITS.test(piece)) out.push(piece);
  }
  return out;
}

function lemmatize(word) {
  const irregular = IRREGULAR_LEMMAS.get(word);
  if (irregular) return irregular;
  const n = word.length;
  if (n > 4 && word.endsWith('ies')) return word.slice(0, -3) + 'y';
  if (n > 4 && word.endsWith('ves')) return word.slice(0, -3) + 'f';
  if (word.endsWith('sses') || word.endsWith('xes') || word.endsWith('zes') ||
      word.endsWith('ches') || word.endsWith('shes')) return word.slice(0, -2);
  if (n > 3 && word.endsWith('s') && !word.endsWith('ss')) return word.slice(0, -1);
  if (n > 4 && word.endsWith('ied')) return word.slice(0, -3) + 'y';
  // "stopped" → "stop": a doubled consonant before the ending goes too.
  if (n > 4 && word.endsWith('ed')) return word[n - 3] === word[n - 4] ? word.slice(0, -3) : word.slice(0, -2);
  if (n > 5 && word.endsWith('ing')) return word[n - 4] === word[n - 5] ? word.slice(0, -4) : word.slice(0, -3);
  return word;
}

// Endings are compared without regard to case; stop words are lower case.
function getPOS(word) {
  if (STOPWORDS.has(word)) return 'FUNC';
  const w = String(word).toLowerCase();
  for (const [tag, endings] of POS_PATTERNS) {
    for (const end of endings) if (w.endsWith(end)) return tag;
  }
  return 'NOUN';
}

function isContentWord(word) {
  return getPOS(word) !== 'FUNC';
}

function countSentences(text) {
  const ends = String(text || '').match(/[.!?]+/g);
  return Math.max(1, ends ? ends.length : 0);
}

function countSyllables(word) {
  const runs = String(word).toLowerCase().replace(/e$/, '').match(/[aeiouy]+/g);
  return Math.max(1, runs ? runs.length : 0);
}
