// The open book's highlights, notes and bookmarks as text that leaves the
// application: Markdown, plain text or CSV, shown in a dialog to copy or to
// save as a file.

const EXPORT_FORMATS = ['md', 'txt', 'csv'];
const EXPORT_TITLE_MAX = 35;
const EXPORT_FILE_TYPES = { csv: ['csv', 'text/csv'], txt: ['txt', 'text/plain'], md: ['md', 'text/plain'] };

let _exportFormat = 'md';

function _exportMarks() {
  const key = getCurrentBookKey();
  return {
    highlights: state.highlights.filter((h) => hlBelongsLenient(h, key)),
    bookmarks: state.bookmarks.filter((b) => hlBelongsLenient(b, key)),
  };
}

function _exportTitle(fallback) {
  return state.bookTitle || (state.fileName ? cleanFileName(state.fileName) : '') || fallback;
}

function _exportDate(ts) {
  const d = new Date(ts);
  return ts == null || ts === '' || Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

function _exportTags(h, sep) {
  return Array.isArray(h.tags) ? h.tags.filter((t) => typeof t === 'string' && t).join(sep) : '';
}

// A spreadsheet runs a cell that starts with one of these as a formula; a
// leading apostrophe makes it text.
function _exportCsvField(value) {
  let v = value == null ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(v)) v = "'" + v;
  return '"' + v.replace(/"/g, '""') + '"';
}

function _exportCsv(marks, labels) {
  const rows = ['Type,Category,Page,Text,Note,Tags,Date'];
  for (const h of marks.highlights) {
    rows.push(['Highlight', _exportCsvField(hlLabelFor(h.color, labels)), Number(h.page) || '', _exportCsvField(h.text),
      _exportCsvField(h.note), _exportCsvField(_exportTags(h, '; ')), _exportCsvField(_exportDate(h.ts))].join(','));
  }
  for (const b of marks.bookmarks) {
    rows.push(['Bookmark', '', Number(b.page) || '', _exportCsvField(b.label), '', '', ''].join(','));
  }
  return rows.map((r) => r + '\n').join('');
}

// Every line of a multi-line text inside the quote it starts.
function _exportQuoted(text) {
  return '> ' + String(text == null ? '' : text).replace(/\r\n?/g, '\n').split('\n').join('\n> ');
}

function _exportStats(nlp, md) {
  const words = Number(nlp.totalTokens || 0).toLocaleString();
  const unique = Number(nlp.uniqueWords || 0).toLocaleString();
  const density = (Number(nlp.ld || 0) * 100).toFixed(1) + '%';
  if (md) {
    return ['## Reading statistics', '', '| Metric | Value |', '|---|---|', '| Words | ' + words + ' |',
      '| Unique words | ' + unique + ' |', '| Lexical density | ' + density + ' |', '| Type-token ratio | ' + nlp.ttr + ' |',
      '| Grade level | ' + nlp.fkGrade + ' |', ''];
  }
  return ['READING STATISTICS', '  Words: ' + words + '  |  Unique: ' + unique,
    '  Grade level: ' + nlp.fkGrade + '  |  Lexical density: ' + density, ''];
}

function _exportHighlight(h, label, md) {
  const date = _exportDate(h.ts);
  const tags = _exportTags(h, ', ');
  const meta = 'p.' + h.page + (md ? '' : ' · ' + label) + ' · ' + date + (tags ? ' · ' + tags : '');
  if (md) {
    const out = [_exportQuoted(h.text), '> ', '> *' + meta + '*'];
    if (h.note) out.push('> ', _exportQuoted('📝 ' + h.note));
    return out.concat(['']);
  }
  const out = ['"' + h.text + '"', '  ' + meta];
  if (h.note) out.push('  Note: ' + h.note);
  return out.concat(['']);
}

function _exportText(title, marks, labels, md) {
  const lines = md ? ['# ' + title + ' — Annotations', ''] : [title + ' — Annotations', '='.repeat(title.length + 15), ''];
  if (state.nlp) lines.push(..._exportStats(state.nlp, md));
  if (marks.highlights.length) {
    lines.push(md ? '## Highlights & Notes' : 'HIGHLIGHTS & NOTES', '');
    for (const colour of HL_COLOR_KEYS) {
      const group = marks.highlights.filter((h) => h.color === colour);
      if (!group.length) continue;
      const label = hlLabelFor(colour, labels);
      lines.push(md ? '### ' + label : '— ' + label.toUpperCase() + ' —', '');
      for (const h of group) lines.push(..._exportHighlight(h, label, md));
    }
  }
  if (marks.bookmarks.length) {
    lines.push(md ? '## Bookmarks' : 'BOOKMARKS', '');
    for (const b of marks.bookmarks) lines.push(md ? '- **p.' + b.page + '** — ' + b.label : '  p.' + b.page + ' — ' + b.label);
  }
  return lines.join('\n');
}

function buildExportText(fmt) {
  const marks = _exportMarks();
  const labels = getHlLabels();
  if (fmt === 'csv') return _exportCsv(marks, labels);
  return _exportText(_exportTitle('Unknown'), marks, labels, fmt !== 'txt');
}

function _exportShowFormat() {
  for (const f of EXPORT_FORMATS) {
    const btn = document.getElementById('export-fmt-' + f);
    if (btn) btn.classList.toggle('chosen', f === _exportFormat);
  }
  const area = document.getElementById('export-text');
  if (area) area.value = buildExportText(_exportFormat);
}

function openExport() {
  const marks = _exportMarks();
  if (!marks.highlights.length && !marks.bookmarks.length) {
    notify('No annotations for this book yet');
    return;
  }
  const title = _exportTitle('book');
  const heading = document.getElementById('export-modal-title');
  if (heading) heading.textContent = 'Export — ' + (title.length > EXPORT_TITLE_MAX ? title.slice(0, 33) + '…' : title);
  _exportShowFormat();
  const modal = document.getElementById('export-modal');
  if (modal) {
    modal.hidden = false;
    modal.classList.add('open');
  }
}

function setExportFormat(fmt) {
  if (!EXPORT_FORMATS.includes(fmt)) return;
  _exportFormat = fmt;
  _exportShowFormat();
}

function closeExport() {
  const modal = document.getElementById('export-modal');
  if (!modal) return;
  modal.classList.remove('open');
  modal.hidden = true;
}

function _exportCurrentText() {
  const area = document.getElementById('export-text');
  return area ? area.value : buildExportText(_exportFormat);
}

function downloadExport() {
  const text = _exportCurrentText();
  if (!text) return;
  const base = nrvSafeBase(_exportTitle('annotations'), 'annotations');
  const [ext, mime] = EXPORT_FILE_TYPES[_exportFormat];
  const name = base + '-annotations.' + ext;
  saveDownload(text, name, mime);
  notify('Downloaded ' + name);
}

// The copy command answers false when the engine would not copy (no
// permission, no gesture left): that is a failure too, not a copy.
function copyFallback(text) {
  let area = null;
  let copied = false;
  try {
    area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'copy-fallback-area';
    document.body.appendChild(area);
    area.select();
    copied = document.execCommand('copy') === true;
  } catch (_) {
    // Not copied.
  } finally {
    if (area) area.remove();
  }
  notify(copied ? 'Copied to clipboard!' : 'Could not copy — please select and copy manually');
}

// Writes through the clipboard interface; where it is missing or refuses,
// through a hidden text area. `done` is the notice of a copy that worked.
function copyText(text, done) {
  const clip = navigator.clipboard;
  if (!clip || typeof clip.writeText !== 'function') {
    copyFallback(text);
    return Promise.resolve();
  }
  return clip.writeText(text).then(() => notify(done), () => copyFallback(text));
}

function copyExport() {
  return copyText(_exportCurrentText(), 'Copied to clipboard!');
}
