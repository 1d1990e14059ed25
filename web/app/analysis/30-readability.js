// Readability of the analysed span: the Flesch-Kincaid grade level and the
// Flesch reading ease, from words per sentence and syllables per word.

// Syllables are counted on a sample and scaled up: the span's vocabulary
// is represented well long before its end.
const _READ_SYLLABLE_SAMPLE = 3000;

// Rounds half up to the given number of decimals. Done on the decimal text
// so that 0.4565 becomes 0.457, which multiplying by 1000 would miss.
function _nlpRound(x, decimals) {
  if (!Number.isFinite(x)) return 0;
  const sign = x < 0 ? -1 : 1;
  const r = Math.round(Number(Math.abs(x) + 'e' + decimals));
  return sign * Number(r + 'e-' + decimals);
}

function estimateSyllables(tokens) {
  const sample = Math.min(tokens.length, _READ_SYLLABLE_SAMPLE);
  let sum = 0;
  for (let i = 0; i < sample; i++) sum += countSyllables(tokens[i]);
  if (sample === tokens.length) return sum;
  return Math.round(sum * (tokens.length / _READ_SYLLABLE_SAMPLE));
}

// Answers the two scores as stored: the grade never below 0, the ease
// within 0..100, both to one decimal.
function readabilityScores(tokenCount, sentences, syllables) {
  const words = Math.max(1, tokenCount);
  const perSentence = tokenCount / sentences;
  const perWord = syllables / words;
  const grade = 0.39 * perSentence + 11.8 * perWord - 15.59;
  const ease = 206.835 - 1.015 * perSentence - 84.6 * perWord;
  return {
    fkGrade: _nlpRound(Math.max(0, grade), 1),
    fleschEase: _nlpRound(Math.min(100, Math.max(0, ease)), 1),
  };
}

function easeLabel(ease) {
  if (ease >= 70) return 'Easy read';
  if (ease >= 50) return 'Standard';
  if (ease >= 30) return 'Difficult';
  return 'Very difficult';
}
