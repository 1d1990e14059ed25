// Margin marks: small glyphs that show where the open book's highlights,
// notes and bookmarks are — a column beside each PDF page, and one strip
// beside the text viewer with a glyph per page. Rebuilt whole after every
// change and every page render; nothing here is stored.

const MARGIN_GLYPH_HL = '●';
const MARGIN_GLYPH_NOTE = '✎';
const MARGIN_GLYPH_BM = '❖';

// Per page: how many highlights and notes, and whether a bookmark is there.
function _marginByPage() {
  const key = getCurrentBookKey();
  const pages = new Map();
  const entry = (page) => {
    if (!pages.has(page)) pages.set(page, { hl: 0, note: 0, bm: false });
    return pages.get(page);
  };
  for (const h of state.highlights) {
    if (!hlBelongsLenient(h, key)) continue;
    const page = parseInt(h.page, 10);
    if (!Number.isFinite(page)) continue;
    const e = entry(page);
    e.hl += 1;
    if (typeof h.note === 'string' && h.note.trim()) e.note += 1;
  }
  for (const b of state.bookmarks) {
    if (!hlBelongsStrict(b, key)) continue;
    const page = parseInt(b.page, 10);
    if (Number.isFinite(page)) entry(page).bm = true;
  }
  return pages;
}

function _marginGlyph(kind, glyph, tip) {
  const el = document.createElement('span');
  el.className = 'margin-glyph margin-glyph-' + kind;
  el.textContent = glyph;
  el.title = tip;
  return el;
}

function _marginToNotes(e) {
  e.stopPropagation();
  switchPTab('notes');
}

function _marginPdfColumn(marks) {
  const col = document.createElement('div');
  col.className = 'margin-mark-col';
  const glyphs = [];
  if (marks.hl) glyphs.push(_marginGlyph('hl', MARGIN_GLYPH_HL, countOf(marks.hl, 'highlight')));
  if (marks.note) glyphs.push(_marginGlyph('note', MARGIN_GLYPH_NOTE, countOf(marks.note, 'note')));
  if (marks.bm) glyphs.push(_marginGlyph('bm', MARGIN_GLYPH_BM, 'Bookmark'));
  glyphs.forEach((g, i) => {
    g.style.top = 8 + i * 12 + 'px';
    g.addEventListener('click', _marginToNotes);
    col.appendChild(g);
  });
  return col;
}

function _marginPdf(pages) {
  document.querySelectorAll('.pdf-page-wrap').forEach((wrap) => {
    try {
      const marks = pages.get(parseInt(wrap.dataset.page, 10));
      if (!marks) return;
      wrap.style.position = 'relative';
      wrap.appendChild(_marginPdfColumn(marks));
    } catch (err) {
      console.warn('[margin] PDF column skipped:', err);
    }
  });
}

function _marginTxt(pages) {
  const area = document.getElementById('canvas-area');
  if (!area || !document.getElementById('txt-viewer') || !pages.size) return;
  const total = state.txtPages.length || 1;
  const strip = document.createElement('div');
  strip.id = 'txt-margin-col';
  strip.className = 'margin-mark-col txt-margin-col';
  for (const page of Array.from(pages.keys()).sort((a, b) => a - b)) {
    const marks = pages.get(page);
    const glyph = marks.bm ? MARGIN_GLYPH_BM : marks.note ? MARGIN_GLYPH_NOTE : MARGIN_GLYPH_HL;
    const el = _marginGlyph('hl', glyph, 'p.' + page);
    el.style.top = ((page - 1) / total) * 100 + '%';
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      renderTxtPage(Math.max(1, Math.min(state.txtPages.length, page)));
    });
    strip.appendChild(el);
  }
  area.style.position = 'relative';
  area.appendChild(strip);
}

function renderMarginMarks() {
  document.querySelectorAll('.margin-mark-col, #txt-margin-col').forEach((el) => el.remove());
  if (!state.highlights.length && !state.bookmarks.length) return;
  const type = state.fileType;
  if (type === 'epub') return;
  const pages = _marginByPage();
  if (type === 'pdf') _marginPdf(pages);
  else if (type === 'txt' || type === 'docx') _marginTxt(pages);
}
