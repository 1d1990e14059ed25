// The analysis panel: the metrics, part-of-speech bars, keywords, entities
// and the Themes tab, all rebuilt from state.nlp after every run.

const THEME_COLORS = ['var(--gold)', 'var(--teal)', 'var(--rose)', 'var(--blue)', 'var(--ink3)', 'var(--gold)', 'var(--teal)', 'var(--rose)'];

const _PANEL_POS_BARS = [
  ['Nouns', 'NOUN', 'var(--blue)'],
  ['Verbs', 'VERB', 'var(--teal)'],
  ['Adjectives', 'ADJ', 'var(--rose)'],
  ['Adverbs', 'ADV', 'var(--gold)'],
  ['Function', 'FUNC', 'var(--ink4)'],
];
const _PANEL_ENTITY_ORDER = ['PERSON', 'ORG', 'PLACE', 'OTHER'];
const _PANEL_KEYWORD_ROWS = 50;
const _PANEL_ENTITY_ROWS = 40;
const _PANEL_PHRASES = 25;

function _panelEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = String(text);
  return el;
}

function _panelSet(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function _panelShow(id, shown) {
  const el = document.getElementById(id);
  if (el) el.style.display = shown ? '' : 'none';
}

// The nine figures as the cards show them.
function formatMetrics(nlp) {
  const int = (n) => Number(n || 0).toLocaleString();
  return {
    'm-words': int(nlp.totalTokens),
    'm-unique': int(nlp.uniqueWords),
    'm-sents': int(nlp.sentences),
    'm-avgsl': String(nlp.avgSentLen),
    'm-grade': Number(nlp.fkGrade).toFixed(1),
    'm-ease': easeLabel(nlp.fleschEase) + ' (' + nlp.fleschEase + ')',
    'm-ld': (nlp.ld * 100).toFixed(1) + '%',
    'm-ttr': Number(nlp.ttr).toFixed(3),
    'm-hapax': int(nlp.hapax),
  };
}

function updateAnalysisPanel() {
  const nlp = state.nlp;
  if (!nlp) return;
  _panelShow('panel-empty', false);
  _panelShow('panel-content', true);
  for (const [id, text] of Object.entries(formatMetrics(nlp))) _panelSet(id, text);
  renderPOSChart();
  renderChapterChart();
  renderKeywords();
  renderEntities();
  renderThemesPanel();
}

function updateStatusNLP() {
  const nlp = state.nlp;
  const slot = document.getElementById('stat-grade');
  if (!nlp || !slot) return;
  slot.textContent = 'LD ' + (nlp.ld * 100).toFixed(1) + '% · TTR ' + Number(nlp.ttr).toFixed(3);
  slot.title = 'Lexical density · type-token ratio';
}

function renderPOSChart() {
  const box = document.getElementById('mini-bar-section');
  if (!box || !state.nlp) return;
  box.textContent = '';
  const counts = state.nlp.posCounts || {};
  const total = _PANEL_POS_BARS.reduce((n, [, tag]) => n + (counts[tag] || 0), 0);
  const wrap = _panelEl('div', 'mini-chart-wrap');
  for (const [label, tag, color] of _PANEL_POS_BARS) {
    const pct = total ? Math.round(((counts[tag] || 0) / total) * 100) : 0;
    const row = _panelEl('div', 'mini-bar-row');
    const track = _panelEl('div', 'mini-bar-track');
    const fill = _panelEl('div', 'mini-bar-fill');
    fill.style.width = pct + '%';
    fill.style.background = color;
    track.appendChild(fill);
    row.append(_panelEl('div', 'mini-bar-label', label), track, _panelEl('div', 'mini-bar-pct', pct + '%'));
    wrap.appendChild(row);
  }
  box.appendChild(wrap);
}

function renderKeywords() {
  const list = document.getElementById('kw-list');
  if (!list || !state.nlp) return;
  list.textContent = '';
  const rows = (state.nlp.topWords || []).slice(0, _PANEL_KEYWORD_ROWS);
  // Rows first, sparklines after: drawing reads the theme's colour, which
  // costs a style pass whenever the page changed since the last read.
  const sparks = [];
  rows.forEach(([lemma, entry], i) => {
    const row = _panelEl('div', 'kw-item');
    const badge = _panelEl('span', 'kw-pos-badge pos-' + (entry.pos === 'FUNC' ? 'OTHER' : entry.pos), entry.pos);
    const spark = _panelEl('canvas', 'kw-sparkline');
    spark.width = 40;
    spark.height = 16;
    row.append(_panelEl('span', 'kw-rank', i + 1), _panelEl('span', 'kw-word', lemma), badge, spark,
      _panelEl('span', 'kw-count', entry.count));
    row.addEventListener('click', () => showConcordance(lemma));
    list.appendChild(row);
    sparks.push([spark, keywordChapterCounts(lemma)]);
  });
  for (const [spark, counts] of sparks) drawSparkline(spark, counts, Math.max(1, ...counts));
}

function filterKeywords(query) {
  const q = String(query || '').toLowerCase().trim();
  const select = document.getElementById('pos-filter');
  const tag = select ? select.value : '';
  document.querySelectorAll('#kw-list .kw-item').forEach((row) => {
    const word = row.querySelector('.kw-word').textContent;
    const badge = row.querySelector('.kw-pos-badge').textContent;
    const shown = (!q || word.includes(q)) && (!tag || badge === tag);
    row.style.display = shown ? '' : 'none';
  });
}

function _panelEntityRank(type) {
  const i = _PANEL_ENTITY_ORDER.indexOf(type);
  return i === -1 ? _PANEL_ENTITY_ORDER.length - 1 : i;
}

function renderEntities() {
  const list = document.getElementById('ent-list');
  if (!list) return;
  list.textContent = '';
  const entities = state.nlp && Array.isArray(state.nlp.entities) ? state.nlp.entities : [];
  if (!entities.length) {
    list.appendChild(_panelEl('div', 'panel-empty', 'No entities detected. Try a longer text.'));
    return;
  }
  const ordered = [...entities]
    .sort((a, b) => (_panelEntityRank(a.type) - _panelEntityRank(b.type)) || (b.count - a.count))
    .slice(0, _PANEL_ENTITY_ROWS);
  for (const e of ordered) {
    const row = _panelEl('div', 'ent-item');
    row.append(_panelEl('span', 'ent-type ent-' + e.type, e.type), _panelEl('span', 'ent-name', e.name),
      _panelEl('span', 'ent-count', e.count + '×'));
    row.addEventListener('click', () => openEntityPage(e.name));
    list.appendChild(row);
  }
}

function _panelThemeClusters(box, themes) {
  box.textContent = '';
  box.appendChild(_panelEl('span', 'wink-badge', 'heuristic engine'));
  if (!themes.length) {
    box.appendChild(_panelEl('div', 'panel-empty', 'No dominant themes detected'));
    return;
  }
  themes.forEach((t, i) => {
    const color = THEME_COLORS[i % THEME_COLORS.length];
    const pct = Math.round(t.strength * 100);
    const cluster = _panelEl('div', 'theme-cluster fadein');
    cluster.style.animationDelay = (0.05 * i).toFixed(2) + 's';
    const name = _panelEl('div', 'theme-cluster-name');
    const dot = _panelEl('span', 'theme-dot');
    dot.style.background = color;
    name.append(dot, _panelEl('span', 'theme-cluster-title', t.theme), _panelEl('span', 'theme-cluster-pct', pct + '%'));
    const words = _panelEl('div', 'theme-cluster-words');
    t.words.forEach((w, k) => {
      if (k) words.append(' · ');
      words.append(w.word, _panelEl('span', 'theme-word-count', '×' + w.count));
    });
    const bar = _panelEl('div', 'theme-strength');
    const fill = _panelEl('div', 'theme-strength-fill');
    fill.style.width = pct + '%';
    fill.style.background = color;
    bar.appendChild(fill);
    cluster.append(name, words, bar);
    const first = t.words[0] && t.words[0].word;
    if (first) cluster.addEventListener('click', () => searchForWord(first));
    box.appendChild(cluster);
  });
}

function _panelFocusAreas(box, areas) {
  box.textContent = '';
  if (!areas.length) {
    box.appendChild(_panelEl('div', 'panel-empty', 'No focus data'));
    return;
  }
  for (const a of areas) {
    const item = _panelEl('div', 'focus-item');
    const wrap = _panelEl('div', 'focus-bar-wrap');
    const bar = _panelEl('div', 'focus-bar');
    bar.style.width = a.pct + '%';
    bar.style.background = a.color;
    wrap.appendChild(bar);
    item.append(_panelEl('span', 'focus-label', a.domain), wrap, _panelEl('span', 'focus-pct', a.pct + '%'));
    box.appendChild(item);
  }
}

// The tone of the whole arc and its two extreme sections; of equal scores
// the later section is named.
function sentimentSummary(arc) {
  if (!arc.length) return null;
  const mean = arc.reduce((n, p) => n + p.score, 0) / arc.length;
  let peak = arc[0];
  let trough = arc[0];
  for (const p of arc) {
    if (p.score >= peak.score) peak = p;
    if (p.score <= trough.score) trough = p;
  }
  const tone = mean > 0.15 ? 'generally positive' : mean < -0.15 ? 'predominantly dark' : 'tonally balanced';
  return { tone, peak: peak.title, trough: trough.title };
}

function _panelSentimentSummary(box, arc) {
  box.textContent = '';
  const s = sentimentSummary(arc);
  if (!s) return;
  box.append('Overall tone is ', _panelEl('strong', '', s.tone), '. Most positive section: ',
    _panelEl('em', '', s.peak), '. Most negative: ', _panelEl('em', '', s.trough), '.');
}

function _panelNounPhrases(box, phrases) {
  box.textContent = '';
  if (!phrases.length) {
    box.appendChild(_panelEl('div', 'panel-empty', 'No noun phrases detected'));
    return;
  }
  for (const p of phrases.slice(0, _PANEL_PHRASES)) {
    const chip = _panelEl('span', 'np-tag', p.phrase + ' ×' + p.count);
    chip.addEventListener('click', () => searchForWord(p.phrase));
    box.appendChild(chip);
  }
}

function renderThemesPanel() {
  const nlp = state.nlp;
  if (!nlp) return;
  _panelShow('themes-loading', false);
  _panelShow('themes-content', true);
  const part = (id, fill, list) => {
    const el = document.getElementById(id);
    if (el) fill(el, Array.isArray(list) ? list : []);
  };
  part('theme-clusters', _panelThemeClusters, nlp.themes);
  part('focus-areas', _panelFocusAreas, nlp.focusAreas);
  renderSentimentChart();
  part('sentiment-summary', _panelSentimentSummary, nlp.sentimentArc);
  part('noun-phrases', _panelNounPhrases, nlp.nounPhrases);
}

// Re-run: the button turns and takes no clicks until the run is over,
// whatever its outcome. A run that failed says so: the panel still shows
// the last run's figures, which a notice of success would pass off as new.
async function refreshAnalysis() {
  if (!state.fullText) {
    notify('Open a book first');
    return;
  }
  const btn = document.querySelector('.ptab-refresh-inline');
  if (btn) btn.classList.add('spinning');
  let failure = null;
  try {
    await new Promise((resolve) => setTimeout(resolve, 50));
    await runNLP();
  } catch (err) {
    failure = err;
    console.warn('NLP analysis failed:', err);
  } finally {
    if (btn) btn.classList.remove('spinning');
    notify(failure ? 'Analysis failed: ' + sanitizeErrMsg(errorMessage(failure)).slice(0, 80) : 'Analysis complete');
  }
}

// The chapter chart is drawn at the panel's width, so it follows the
// panel's size while the panel is open.
(function _panelFollowSize() {
  const panel = document.getElementById('panel');
  if (!panel || typeof ResizeObserver !== 'function') return;
  new ResizeObserver(() => {
    if (state.panelOpen && state.nlp) renderChapterChart();
  }).observe(panel);
})();
