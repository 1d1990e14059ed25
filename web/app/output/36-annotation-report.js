// The "Highlights & Depth Report": the reader's marks across the library,
// their colours, the books ranked by engagement, and the tags used.

const RPT_TAG_CHIPS = 30;

function _rptMarkColour(colour) {
  return Object.prototype.hasOwnProperty.call(RPT_MARK_RGB, colour) ? RPT_MARK_RGB[colour] : [200, 200, 200];
}

function _rptStoredMarks(row, fallback) {
  const list = storedHas(row) ? storedGet(row) : null;
  return Array.isArray(list) ? list : fallback;
}

const _rptHasNote = (h) => typeof h.note === 'string' && h.note.trim() !== '';
const _rptTags = (h) => (Array.isArray(h.tags) ? h.tags.filter((t) => typeof t === 'string' && t) : []);

// The marks of each library book (and of the open book when it is not in
// the library), found by the key each mark was filed under.
function rptBooksOfMarks(recs, highlights, bookmarks) {
  const byKey = new Map();
  const books = new Map();
  const entry = (id, title) => {
    if (!books.has(id)) books.set(id, { title, highlights: [], bookmarks: [] });
    return books.get(id);
  };
  for (const r of recs) {
    for (const k of [r.id, r.contentHash]) if (k && !byKey.has(k)) byKey.set(k, r);
  }
  for (const r of recs) {
    const alt = bookId(r.name, r.size);
    if (alt !== r.id && !byKey.has(alt)) byKey.set(alt, r);
  }
  const openKey = getCurrentBookKey();
  const find = (key) => {
    if (!key) return null;
    const r = byKey.get(key);
    if (r) return entry(r.id, r.title || r.name || 'Unknown');
    if (key === openKey) return entry('\u0000open', state.bookTitle || state.fileName || 'Unknown');
    return null;
  };
  for (const h of highlights) { const b = find(h && h.bookKey); if (b) b.highlights.push(h); }
  for (const m of bookmarks) { const b = find(m && m.bookKey); if (b) b.bookmarks.push(m); }
  return [...books.values()].filter((b) => b.highlights.length || b.bookmarks.length).map((b) => {
    const notes = b.highlights.filter(_rptHasNote).length;
    const tags = new Set(b.highlights.flatMap(_rptTags)).size;
    return Object.assign(b, { notes, tags, engagement: 2 * b.highlights.length + b.bookmarks.length + 3 * notes });
  }).sort((a, b) => b.engagement - a.engagement);
}

function _rptDepthBadge(depth) {
  if (depth > 0.7) return ['Deep dive', RPT.teal];
  if (depth > 0.35) return ['Engaged', RPT.gold];
  return ['Light touch', RPT.muted];
}

function _rptCategories(doc, highlights, labels, y) {
  HL_COLOR_KEYS.forEach((colour, i) => {
    const x = RPT_MARGIN + i * 45.5;
    const n = highlights.filter((h) => h.color === colour).length;
    doc.setFillColor(..._rptMarkColour(colour));
    doc.roundedRect(x, y, 42.5, 3, 1.5, 1.5, 'F');
    _rptFont(doc, 'bold', 8, RPT.ink);
    doc.text(hlLabelFor(colour, labels), x, y + 7.5);
    _rptFont(doc, 'normal', 7, RPT.muted);
    doc.text(n + ' · ' + Math.round(highlights.length ? (n / highlights.length) * 100 : 0) + '%', x, y + 12);
  });
  return y + 18;
}

function _rptQuote(doc, h, y) {
  doc.setFillColor(..._rptMarkColour(h.color));
  doc.rect(RPT_MARGIN, y, 1.5, 8, 'F');
  const text = String(h.text || '');
  const quote = '"' + (text.length > 120 ? text.slice(0, 120) + '…' : text) + '"';
  _rptFont(doc, 'italic', 7.5, RPT.quote);
  const lines = doc.splitTextToSize(quote, 176).slice(0, 2);
  doc.text(lines, 18, y + 4.5);
  let next = y + 3.5 * lines.length;
  if (_rptHasNote(h)) {
    _rptFont(doc, 'normal', 7, RPT.muted);
    doc.text('→ ' + h.note.slice(0, 100), 18, y + 4.5 + 3.5 * lines.length);
    next += 7;
  } else {
    next += 5;
  }
  return next;
}

function _rptBookDepth(doc, b, most, labels, startY) {
  let y = pdfNewPage(doc, startY, RPT_MARGIN);
  const depth = (b.highlights.length + b.bookmarks.length) / most;
  const [badge, colour] = _rptDepthBadge(depth);
  _rptFont(doc, 'bold', 10, RPT.ink);
  doc.text(String(b.title).slice(0, 55), RPT_MARGIN, y + 4);
  doc.setFillColor(..._rptTint(colour));
  doc.roundedRect(168, y - 1, 28, 7, 2, 2, 'F');
  _rptFont(doc, 'bold', 7, colour);
  doc.text(badge, 182, y + 4, { align: 'center' });
  _rptFont(doc, 'normal', 7, RPT.muted);
  doc.text(b.highlights.length + ' highlights  ·  ' + b.bookmarks.length + ' bookmarks  ·  ' + b.notes + ' notes  ·  ' +
    b.tags + ' unique tags', RPT_MARGIN, y + 9);
  if (b.highlights.length) {
    const counts = new Map();
    for (const h of b.highlights) counts.set(h.color, (counts.get(h.color) || 0) + 1);
    doc.text([...counts].map(([c, n]) => n + ' ' + hlLabelFor(c, labels)).join(' · '), RPT_MARGIN, y + 13);
  }
  pdfBar(doc, RPT_MARGIN, y + 15, 152, 2.5, depth, colour);
  y += 20;
  for (const h of b.highlights.slice(0, 2)) y = _rptQuote(doc, h, pdfNewPage(doc, y, RPT_MARGIN));
  doc.setDrawColor(...RPT.track);
  doc.setLineWidth(0.2);
  doc.line(RPT_MARGIN, y, RPT_RIGHT, y);
  return y + 5;
}

function _rptTagChips(doc, highlights, startY) {
  const counts = new Map();
  for (const h of highlights) for (const t of _rptTags(h)) counts.set(t, (counts.get(t) || 0) + 1);
  if (!counts.size) return startY;
  let y = pdfSection(doc, 'Your annotation tags', startY);
  let x = RPT_MARGIN;
  const top = [...counts].sort((a, b) => b[1] - a[1]).slice(0, RPT_TAG_CHIPS);
  for (const [tag, n] of top) {
    doc.setFontSize(7);
    if (x + doc.getTextWidth('#' + tag) + 14 > RPT_RIGHT) {
      x = RPT_MARGIN;
      y += 8;
    }
    x += pdfChip(doc, x, y, '#' + tag + ' ×' + n, RPT.teal) + 2;
  }
  return y + 12;
}

function generateAnnotationReport() {
  return rptRun('Generating annotation report…', 'norva-annotation-report.pdf', 'Annotation report downloaded ✓', async (doc) => {
    const recs = await libGetAll();
    const highlights = _rptStoredMarks(STORED.highlights, state.highlights).filter(Boolean);
    const bookmarks = _rptStoredMarks(STORED.bookmarks, state.bookmarks).filter(Boolean);
    if (!highlights.length && !bookmarks.length) {
      notify('No highlights or bookmarks yet — start annotating to generate this report');
      return false;
    }
    const labels = getHlLabels();
    pdfHeader(doc, 'Highlights & Depth Report', 'Your annotation patterns and reading engagement', 210);
    let y = rptSummary(doc, [
      [highlights.length, 'Total highlights'],
      [highlights.filter(_rptHasNote).length, 'With notes'],
      [highlights.filter((h) => _rptTags(h).length).length, 'Tagged'],
      [bookmarks.length, 'Bookmarks'],
    ]);
    y = _rptCategories(doc, highlights, labels, pdfSection(doc, 'Annotation categories', y));
    y = pdfSection(doc, 'Reading depth by book', pdfNewPage(doc, y, RPT_MARGIN));
    _rptFont(doc, 'normal', 7, RPT.muted);
    doc.text('Books ranked by annotation engagement (highlights + notes + bookmarks)', RPT_MARGIN, y);
    y += 5;
    const books = rptBooksOfMarks(recs, highlights, bookmarks);
    if (!books.length) {
      _rptFont(doc, 'normal', 9, RPT.muted);
      doc.text('No book-specific annotations found yet.', RPT_MARGIN, y + 6);
      y += 14;
    }
    const most = Math.max(1, ...books.map((b) => b.highlights.length + b.bookmarks.length));
    for (const b of books) y = _rptBookDepth(doc, b, most, labels, y);
    _rptTagChips(doc, highlights, pdfNewPage(doc, y, RPT_MARGIN));
    return true;
  });
}
