// The two one-click PDF reports: "Reading Progress Report" (the library, the
// themes that run through the books read, each book's progress) and
// "Highlights & Depth Report" (how the reader annotates, and which books
// they engaged with most). Drawing helpers are in 30-report-kit.js.

const THEME_RGB = {
  'Power & Authority': [130, 60, 60], 'Love & Desire': [184, 80, 120], 'Death & Mortality': [80, 80, 80],
  'War & Conflict': [160, 90, 40], 'Nature & Environment': [50, 130, 80], 'Knowledge & Truth': [60, 100, 160],
  'Freedom & Oppression': [130, 50, 130], 'Identity & Self': [90, 70, 150], 'Society & Class': [100, 80, 40],
  'Time & Memory': [60, 120, 140], 'Religion & Faith': [140, 100, 40], 'Technology & Progress': [42, 125, 111],
  'Family & Kinship': [160, 90, 60], 'Fear & Anxiety': [100, 60, 100],
};
const RPT_MARK_RGB = { yellow: [240, 208, 128], teal: [126, 205, 192], rose: [232, 154, 170], blue: [122, 175, 216] };
const RPT_THEME_CHARS = 80000;
const RPT_THEME_MIN_TEXT = 200;
const RPT_THEME_MIN_READ = 0.02;
const RPT_THEMES_KEPT = 20;
const RPT_WORDS_PER_MINUTE = 250;

function _rptThemeColour(name) {
  return Object.prototype.hasOwnProperty.call(THEME_RGB, name) ? THEME_RGB[name] : [100, 100, 100];
}

function rptReadingTime(words) {
  const minutes = Math.round(words / RPT_WORDS_PER_MINUTE);
  return minutes >= 60 ? Math.round(minutes / 60) + 'h' : minutes + 'm';
}

// The themes of the books read, each weighted by how far it was read.
async function rptThemeScores(recs) {
  const totals = new Map();
  let analysed = 0;
  for (const rec of recs) {
    const read = rptReadFraction(rec);
    if (read < RPT_THEME_MIN_READ) continue;
    const text = await fullTextGet(rec.id);
    if (text.length < RPT_THEME_MIN_TEXT) continue;
    let themes;
    try {
      const tokens = tokenize(text.slice(0, RPT_THEME_CHARS));
      themes = extractThemes(tokens, tokens.map(lemmatize));
    } catch (err) {
      console.warn('[report] theme analysis failed:', err);
      continue;
    }
    analysed++;
    for (const t of themes) {
      const row = totals.get(t.theme) || { theme: t.theme, total: 0, books: 0, words: new Map() };
      row.total += t.score * read;
      row.books++;
      for (const w of t.words) row.words.set(w.word, (row.words.get(w.word) || 0) + w.count);
      totals.set(t.theme, row);
    }
  }
  const themes = [...totals.values()].sort((a, b) => b.total - a.total).slice(0, RPT_THEMES_KEPT);
  return { analysed, themes };
}

function _rptThemeRows(doc, themes, startY) {
  let y = startY;
  const top = themes[0].total || 1;
  themes.forEach((t, i) => {
    y = pdfNewPage(doc, y, RPT_MARGIN);
    const x = i % 2 === 0 ? RPT_MARGIN : RPT_MARGIN + 87 + 8;
    const colour = _rptThemeColour(t.theme);
    _rptFont(doc, 'bold', 8, colour);
    doc.text(String(i + 1).padStart(2, '0'), x, y + 4.5);
    _rptFont(doc, 'bold', 8.5, RPT.ink);
    doc.text(t.theme, x + 9, y + 4.5);
    _rptFont(doc, 'normal', 6.5, RPT.muted);
    doc.text(rptPlural(t.books, 'book'), x + 85, y + 4.5, { align: 'right' });
    pdfBar(doc, x + 9, y + 6.5, 74, 2, t.total / top, colour);
    const words = [...t.words.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([w]) => w);
    _rptFont(doc, 'italic', 6, RPT.muted);
    doc.text(words.join(' · '), x + 9, y + 10.5);
    if (i % 2 === 1 || i === themes.length - 1) y += 14;
  });
  return y + 6;
}

function _rptBookRow(doc, rec, y) {
  const read = rptReadFraction(rec);
  let drawn = false;
  if (rec.cover && _coverMode === 'real') {
    try {
      doc.addImage(rec.cover, 'JPEG', RPT_MARGIN, y, 10, 14);
      drawn = true;
    } catch (_) { /* a broken cover draws nothing */ }
  }
  if (!drawn && !(rec.cover && _coverMode === 'real')) {
    doc.setFillColor(...generateColorCoverDataForPDF(rec));
    doc.roundedRect(RPT_MARGIN, y, 10, 14, 1, 1, 'F');
  }
  _rptFont(doc, 'bold', 10, RPT.ink);
  doc.text(doc.splitTextToSize(String(rec.title || rec.name || ''), 129)[0] || '', 27, y + 5);
  const words = Number(rec.wordCount) > 0 ? Number(rec.wordCount).toLocaleString() + ' words' : '';
  const last = rec.lastOpened ? 'Last read ' + rptDateShort(new Date(rec.lastOpened)) : 'Not opened';
  _rptFont(doc, 'normal', 7, RPT.muted);
  doc.text(String(rec.fileType || '').toUpperCase() + '  ·  ' + words + '  ·  ' + last, 27, y + 9.5);
  pdfBar(doc, 27, y + 12, 149, 2.5, read, RPT.gold);
  _rptFont(doc, 'bold', 7, RPT.gold);
  doc.text(Math.round(read * 100) + '%', 178, y + 14);
  return y + 18;
}

function generateReadingReport() {
  return rptRun('Generating reading report…', 'norva-reading-report.pdf', 'Reading report downloaded ✓', async (doc) => {
    const recs = await libGetAll();
    if (!recs.length) {
      notify('No books in library yet');
      return false;
    }
    pdfHeader(doc, 'Reading Progress Report', rptPlural(recs.length, 'book') + ' in your library', 210);
    const words = recs.reduce((n, r) => n + (Number(r.wordCount) > 0 ? Number(r.wordCount) : 0), 0);
    const avg = recs.reduce((n, r) => n + rptReadFraction(r), 0) / recs.length;
    let y = rptSummary(doc, [
      [recs.length, 'Books in library'],
      [recs.filter((r) => Number(r.lastPage) > 1).length, 'Started reading'],
      [Math.round(avg * 100) + '%', 'Avg progress'],
      [rptReadingTime(words), 'Est. reading time'],
    ]);
    y = pdfSection(doc, 'Your top reading themes (from book content)', y);
    _rptFont(doc, 'normal', 7, RPT.muted);
    doc.text('Scored by keyword frequency across all books with stored text  ·  weighted by reading progress', RPT_MARGIN, y);
    y += 6;
    const { analysed, themes } = await rptThemeScores(recs);
    if (!themes.length) {
      _rptFont(doc, 'normal', 9, RPT.muted);
      doc.text(analysed ? 'No strong themes detected in stored book text.'
        : 'No book text stored yet — open books and read to build your theme profile.', RPT_MARGIN, y + 5);
      y += 14;
    } else {
      _rptFont(doc, 'normal', 7, RPT.muted);
      doc.text('Based on ' + rptPlural(analysed, 'book') + ' with stored text', RPT_MARGIN, y - 3);
      y = _rptThemeRows(doc, themes, y);
    }
    y = pdfSection(doc, 'Book by book', pdfNewPage(doc, y, RPT_MARGIN));
    const order = recs.slice().sort((a, b) => (Number(b.lastOpened) || 0) - (Number(a.lastOpened) || 0));
    for (const rec of order) y = _rptBookRow(doc, rec, pdfNewPage(doc, y, RPT_MARGIN));
    return true;
  });
}
