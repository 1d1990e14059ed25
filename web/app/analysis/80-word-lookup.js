// Looking a word or a name up in the open book: the word tooltip, the
// concordance and the entity page. Each is rebuilt from the current text
// and analysis whenever it opens.

const _LOOKUP_CONC_ROWS = 100;
const _LOOKUP_DENSITY_BINS = 12;
const _LOOKUP_MAX_BINS = 20;
const _LOOKUP_COOC_CHIPS = 8;

function _lookupOwn(map, key) {
  return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

// A word as a whole word: no letter, digit or underscore right before or
// after it; letter case ignored. The word is escaped for these flags.
function wholeWordPattern(words, flags = 'gi') {
  const alts = [...new Set(words)].filter(Boolean).map(escRegex);
  return new RegExp('(?<![A-Za-z0-9_])(?:' + alts.join('|') + ')(?![A-Za-z0-9_])', flags);
}

// Where a character offset of the full text lies: the page that holds it
// when the book has pages, else a share of the text.
function bookLocation(offset, textLength) {
  const f = textLength > 0 ? offset / textLength : 0;
  let page = null;
  if (state.totalPages > 0) {
    page = bookPageOfPos(offset, textLength) || Math.min(state.totalPages, Math.floor(f * state.totalPages) + 1);
  }
  return { f, page };
}

function _lookupLocText(loc, gap) {
  return loc.page ? 'p.' + gap + loc.page : Math.round(loc.f * 100) + '%';
}

// The text with every match of the pattern in a mark element.
function _lookupMarked(text, pattern) {
  const box = document.createElement('span');
  let at = 0;
  pattern.lastIndex = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > at) box.append(text.slice(at, m.index));
    const mark = document.createElement('mark');
    mark.textContent = m[0];
    box.append(mark);
    at = m.index + m[0].length;
  }
  if (at < text.length) box.append(text.slice(at));
  return box;
}

function _lookupGoTo(loc) {
  if (loc.page) goToPage(loc.page);
}

// --- word tooltip -------------------------------------------------------------

function hideWordTooltip() {
  const tip = document.getElementById('word-tooltip');
  if (tip) tip.classList.remove('visible');
}

function _lookupOccurrenceLink(el, loc, color) {
  el.onclick = null;
  if (!loc) {
    el.textContent = '—';
    el.style.color = 'var(--ink4)';
    el.style.cursor = '';
    return;
  }
  el.textContent = _lookupLocText(loc, '');
  el.style.color = color;
  el.style.cursor = 'pointer';
  el.onclick = () => {
    _lookupGoTo(loc);
    hideWordTooltip();
  };
}

function showWordTooltip(word, x, y) {
  const w = String(word || '').toLowerCase();
  const tip = document.getElementById('word-tooltip');
  if (!w || !tip) return;
  const lemma = lemmatize(w);
  const entry = _lookupOwn(state.wordFreqMap, lemma) || _lookupOwn(state.wordFreqMap, w);
  if (!entry) return;

  const set = (id, text) => { const el = document.getElementById(id); if (el) el.textContent = text; };
  set('wt-word', w);
  set('wt-pos', getPOS(w) + ' · lemma: ' + lemma);
  set('wt-freq', String(entry.count));
  const rank = _lookupOwn(state.wordRankMap, lemma);
  set('wt-rank', '#' + (rank === undefined ? '?' : rank));

  const occRow = document.getElementById('wt-occ-row');
  const sparkRow = document.getElementById('wt-spark-row');
  const text = state.fullText || '';
  const T = text.length;
  const positions = T ? Array.from(text.matchAll(wholeWordPattern([lemma])), (m) => m.index) : [];
  occRow.style.display = positions.length ? '' : 'none';
  sparkRow.style.display = positions.length ? '' : 'none';
  if (positions.length) {
    const c = state.currentPage > 1 && state.totalPages > 0 ? ((state.currentPage - 1) / state.totalPages) * T : 0;
    let prev = null;
    for (const p of positions) {
      if (p < c) prev = p;
      else break;
    }
    _lookupOccurrenceLink(document.getElementById('wt-first'), bookLocation(positions[0], T), '');
    _lookupOccurrenceLink(document.getElementById('wt-prev'), prev === null ? null : bookLocation(prev, T), 'var(--gold)');

    const bins = new Array(_LOOKUP_DENSITY_BINS).fill(0);
    for (const p of positions) bins[Math.min(_LOOKUP_DENSITY_BINS - 1, Math.floor((p / T) * _LOOKUP_DENSITY_BINS))]++;
    const canvas = document.getElementById('wt-spark');
    canvas.width = 120;
    canvas.height = 16;
    drawSparkline(canvas, bins, Math.max(...bins));
    const ctx = canvas.getContext('2d');
    const cx = (c / T) * 120;
    ctx.strokeStyle = chartColor('--rose');
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(cx, 0);
    ctx.lineTo(cx, 16);
    ctx.stroke();
  }

  tip.classList.add('visible');
  const left = Math.max(8, Math.min(x - 60, window.innerWidth - 270));
  const top = Math.max(8, y - tip.offsetHeight - 8);
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
}

// The toolbar's Lookup: the word selected in the page, or else in the
// EPUB section shown (whose selection lives in its own frame).
function lookupWord() {
  let sel = window.getSelection();
  let box = { left: 0, top: 0 };
  if (!(sel && sel.rangeCount && sel.toString().trim())) {
    const inBook = epubFrameSelection();
    if (inBook) ({ sel, box } = inBook);
  }
  const raw = sel && sel.rangeCount ? sel.toString() : '';
  if (raw.trim()) {
    const word = raw.trim().toLowerCase().replace(/[^a-z]/g, '');
    const rect = sel.getRangeAt(0).getBoundingClientRect();
    showWordTooltip(word, box.left + rect.left, box.top + rect.top);
  }
  runLogged('lookup', 'hideSelToolbar', hideSelToolbar);
}

// --- concordance --------------------------------------------------------------

// The text cut after every ".", "!" or "?" that white space follows, each
// piece with the offset where it starts.
function _lookupConcordanceSentences(text) {
  const out = [];
  let start = 0;
  for (const m of text.matchAll(/[.!?](\s+)/g)) {
    out.push([text.slice(start, m.index + 1), start]);
    start = m.index + 1 + m[1].length;
  }
  out.push([text.slice(start), start]);
  return out;
}

function closeConcordance() {
  const modal = document.getElementById('concordance-modal');
  if (modal) modal.classList.remove('open');
}

function _lookupConcordanceRow(sentence, offset, T, pattern) {
  const loc = bookLocation(offset, T);
  const row = document.createElement('div');
  row.className = 'conc-item';
  const pg = document.createElement('div');
  pg.className = 'conc-item-pg';
  pg.textContent = _lookupLocText(loc, ' ');
  const ctx = _lookupMarked(sentence, pattern);
  ctx.className = 'conc-item-ctx';
  row.append(pg, ctx);
  row.addEventListener('click', () => {
    closeConcordance();
    if (loc.page) {
      goToPage(loc.page);
    } else if ((state.fileType === 'txt' || state.fileType === 'docx') && state.txtPages.length) {
      renderTxtPage(Math.max(1, Math.round(loc.f * state.txtPages.length)));
    }
  });
  return row;
}

function _lookupFillConcordance(clean, lemma) {
  const text = state.fullText || '';
  const results = document.getElementById('conc-results');
  if (!results) return;
  const test = wholeWordPattern([clean, lemma], 'i');
  const mark = wholeWordPattern([clean, lemma], 'gi');
  const found = [];
  for (const [piece, start] of _lookupConcordanceSentences(text)) {
    if (piece.length <= 10 || !test.test(piece)) continue;
    const lead = piece.length - piece.trimStart().length;
    found.push([piece.trim(), start + lead]);
  }
  const n = found.length;
  document.getElementById('conc-count').textContent = n + ' occurrence' + (n === 1 ? '' : 's');
  document.getElementById('conc-meta').textContent = _lookupOwn(state.wordFreqMap, lemma) ? 'lemma: ' + lemma : '';
  results.textContent = '';
  if (!n) {
    results.append(Object.assign(document.createElement('div'), { className: 'conc-empty', textContent: 'No occurrences found' }));
    return;
  }
  for (const [sentence, offset] of found.slice(0, _LOOKUP_CONC_ROWS)) {
    results.append(_lookupConcordanceRow(sentence, offset, text.length, mark));
  }
  if (n > _LOOKUP_CONC_ROWS) {
    results.append(Object.assign(document.createElement('div'), {
      className: 'conc-more', textContent: 'Showing ' + _LOOKUP_CONC_ROWS + ' of ' + n + ' occurrences',
    }));
  }
}

function openConcordance(word) {
  const clean = String(word || '').toLowerCase().replace(/[^a-z']/g, '');
  const modal = document.getElementById('concordance-modal');
  if (!clean || !state.fullText || !modal) return;
  const lemma = lemmatize(clean);
  document.getElementById('conc-word').textContent = clean;
  document.getElementById('conc-count').textContent = '';
  document.getElementById('conc-meta').textContent = '';
  document.getElementById('conc-results').textContent = 'Searching…';
  modal.classList.add('open');
  // The dialog shows before the whole text is read.
  setTimeout(() => _lookupFillConcordance(clean, lemma), 30);
}

function showConcordance(word) {
  openConcordance(word);
}

// --- entity page --------------------------------------------------------------

function closeEntityPage() {
  const page = document.getElementById('entity-page');
  if (page) page.classList.remove('open');
}

// Every sentence (a run ended by ".", "!" or "?") in which the pattern
// matches, trimmed, with the offset of its first character.
function entityMentions(text, test) {
  const out = [];
  for (const m of text.matchAll(/[^.!?]+[.!?]+/g)) {
    if (!test.test(m[0])) continue;
    const lead = m[0].length - m[0].trimStart().length;
    out.push({ sentence: m[0].trim(), offset: m.index + lead });
  }
  return out;
}

function _lookupCooccurrences(entity, mentions, others) {
  const scored = [];
  for (const o of others) {
    if (!o || typeof o.name !== 'string' || o.name.toLowerCase() === entity.name.toLowerCase()) continue;
    const test = wholeWordPattern([o.name], 'i');
    let score = 0;
    for (const m of mentions) if (test.test(m.sentence)) score++;
    if (score > 0) scored.push({ name: o.name, score });
  }
  return scored.sort((a, b) => b.score - a.score).slice(0, _LOOKUP_COOC_CHIPS);
}

function openEntityPage(name) {
  const wanted = String(name || '');
  const page = document.getElementById('entity-page');
  if (!state.nlp || !state.fullText || !wanted.trim() || !page) return;
  const entities = Array.isArray(state.nlp.entities) ? state.nlp.entities : [];
  const entity = entities.find((e) => e && typeof e.name === 'string' && e.name.toLowerCase() === wanted.toLowerCase()) ||
    { name: wanted, type: 'ENTITY', count: 0 };
  const text = state.fullText;
  const T = text.length;

  page.classList.add('open');
  document.getElementById('ep-name').textContent = entity.name;
  const type = document.getElementById('ep-type');
  type.textContent = entity.type;
  type.className = 'ep-type ent-' + entity.type;

  const mentions = entityMentions(text, wholeWordPattern([entity.name], 'i'));
  for (const m of mentions) m.loc = bookLocation(m.offset, T);
  const n = mentions.length;
  let meta = n + ' mention' + (n === 1 ? '' : 's');
  const first = n ? mentions[0].loc.page : null;
  const last = n ? mentions[n - 1].loc.page : null;
  if (first) meta += ' · first p. ' + first;
  if (last && last !== first) meta += ' · last p. ' + last;
  document.getElementById('ep-meta').textContent = meta;

  const chapters = Array.isArray(state.chapterTexts) ? state.chapterTexts.length : 0;
  const binCount = Math.min(_LOOKUP_MAX_BINS, Math.max(1, chapters));
  const bins = new Array(binCount).fill(0);
  for (const m of mentions) bins[Math.min(binCount - 1, Math.floor(m.loc.f * binCount))]++;
  const canvas = document.getElementById('ep-spark');
  canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  const gold = chartColor('--gold', '#b8860b');
  drawSparkline(canvas, bins, /^#[0-9a-f]{6}$/i.test(gold) ? gold : '#b8860b');

  const cooc = document.getElementById('ep-cooc');
  cooc.textContent = '';
  const chips = _lookupCooccurrences(entity, mentions, entities);
  if (!chips.length) cooc.textContent = 'No co-occurring entities found';
  for (const c of chips) {
    const chip = document.createElement('span');
    chip.className = 'ep-cooc-chip';
    chip.textContent = c.name;
    chip.title = c.score + ' co-occurrences';
    chip.addEventListener('click', () => openEntityPage(c.name));
    cooc.append(chip);
  }

  const list = document.getElementById('ep-mentions');
  list.textContent = '';
  list.scrollTop = 0;
  if (!n) {
    list.textContent = 'No mentions found';
    return;
  }
  const mark = wholeWordPattern([entity.name], 'gi');
  for (const m of mentions) {
    const row = document.createElement('div');
    row.className = 'ep-mention';
    const loc = document.createElement('div');
    loc.className = 'ep-mention-loc';
    loc.textContent = _lookupLocText(m.loc, ' ');
    const body = _lookupMarked(m.sentence, mark);
    body.className = 'ep-mention-text';
    row.append(loc, body);
    row.addEventListener('click', () => {
      if (m.loc.page) goToPage(m.loc.page);
      closeEntityPage();
    });
    list.append(row);
  }
}
