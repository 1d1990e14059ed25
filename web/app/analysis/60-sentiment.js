// Two features read along the token stream: the sentiment of each chapter
// and the recurring noun phrases.

function sentimentTally(tokens) {
  let pos = 0;
  let neg = 0;
  for (const t of tokens) {
    if (POSITIVE_WORDS.has(t)) pos++;
    if (NEGATIVE_WORDS.has(t)) neg++;
  }
  return { pos, neg };
}

function sentimentScore(pos, neg) {
  return pos + neg === 0 ? 0 : (pos - neg) / (pos + neg);
}

function scoreSentiment(tokens) {
  const { pos, neg } = sentimentTally(tokens || []);
  return sentimentScore(pos, neg);
}

function buildSentimentArc(chapters) {
  return (chapters || []).map((ch) => ({ title: ch.title, score: scoreSentiment(tokenize(ch.text)) }));
}

function extractNounPhrases(tokens, limit = 30) {
  const list = tokens || [];
  const tags = list.map((t) => getPOS(t));
  const counts = new Map();
  const add = (phrase) => counts.set(phrase, (counts.get(phrase) || 0) + 1);
  for (let i = 0; i < list.length - 1; i++) {
    const a = list[i];
    const b = list[i + 1];
    // Stop words are tagged FUNC, so the tags also keep them out.
    if ((tags[i] === 'ADJ' || tags[i] === 'NOUN') && tags[i + 1] === 'NOUN' && a.length > 2 && b.length > 2) {
      add(a + ' ' + b);
    }
    if (i + 2 < list.length && b === 'of' && tags[i] === 'NOUN' && tags[i + 2] === 'NOUN') {
      add(a + ' of ' + list[i + 2]);
    }
  }
  return [...counts]
    .filter(([, count]) => count >= 2)
    .sort((x, y) => y[1] - x[1])
    .slice(0, limit)
    .map(([phrase, count]) => ({ phrase, count }));
}
