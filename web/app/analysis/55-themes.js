// Themes and focus areas: counts of seed words, ranked.

function _themeCounts(list) {
  const counts = new Map();
  for (const w of list) counts.set(w, (counts.get(w) || 0) + 1);
  return counts;
}

function extractThemes(tokens, lemmas) {
  const byLemma = _themeCounts(lemmas || []);
  const byToken = _themeCounts(tokens || []);
  const found = [];
  for (const [theme, seeds] of Object.entries(THEME_SEEDS)) {
    let score = 0;
    const words = [];
    for (const seed of seeds) {
      // A seed that is never a lemma may still stand as written ("rights").
      const count = byLemma.get(seed) || byToken.get(seed) || 0;
      if (count > 0) {
        score += count;
        words.push({ word: seed, count });
      }
    }
    if (score > 0) found.push({ theme, score, words });
  }
  const top = Math.max(1, ...found.map((t) => t.score));
  return found
    .map((t) => ({
      theme: t.theme,
      score: t.score,
      strength: t.score / top,
      words: t.words.sort((a, b) => b.count - a.count).slice(0, 6),
    }))
    .sort((a, b) => b.score - a.score)
    .filter((t) => t.score >= 2)
    .slice(0, 8);
}

function extractFocusAreas(tokens) {
  const byToken = _themeCounts(tokens || []);
  const rows = Object.entries(FOCUS_DOMAINS).map(([domain, d]) => ({
    domain,
    count: d.words.reduce((n, w) => n + (byToken.get(w) || 0), 0),
    color: d.color,
  }));
  const total = rows.reduce((n, r) => n + r.count, 0);
  if (total === 0) return [];
  return rows
    .sort((a, b) => b.count - a.count)
    .filter((r) => r.count > 0)
    .map((r) => ({ domain: r.domain, count: r.count, pct: Math.round((r.count / total) * 100), color: r.color }));
}
