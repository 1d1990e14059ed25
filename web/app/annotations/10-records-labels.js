// Highlights (a highlight with note text is a note) and bookmarks of every
// book live in two arrays on the reader state and are written whole to local
// storage after each change. This file also owns the four colour categories
// with their user-editable labels and the four mark styles.

const HL_COLOR_KEYS = ['yellow', 'teal', 'rose', 'blue'];

const HL_COLORS = {
  yellow: { bg: 'rgba(240,208,128,0.35)', border: '#b8860b', dot: '#f0d080' },
  teal: { bg: 'rgba(126,205,192,0.35)', border: '#2a7d6f', dot: '#7ecdc0' },
  rose: { bg: 'rgba(232,154,170,0.35)', border: '#9b3a4a', dot: '#e89aaa' },
  blue: { bg: 'rgba(122,175,216,0.35)', border: '#2a5a8f', dot: '#7aafd8' },
};

// The EPUB theme clears every element's background, so marks there need a
// heavier tint to show at all.
const HL_BG_EPUB_MAP = {
  yellow: 'rgba(240,208,128,0.5)',
  teal: 'rgba(126,205,192,0.5)',
  rose: 'rgba(232,154,170,0.5)',
  blue: 'rgba(122,175,216,0.5)',
};

const DEFAULT_HL_LABELS = { yellow: 'Key idea', teal: 'Evidence', rose: 'Question', blue: 'Vocab' };
const _HL_PLACEHOLDERS = { yellow: 'Color 1', teal: 'Color 2', rose: 'Color 3', blue: 'Color 4' };
const HL_LABEL_MAX = 24;

const HL_STYLES = ['fill', 'line', 'over', 'box'];

// Read at start-up (initHlStyle), once the settings fill has settled.
let _hlStyle = 'fill';

function _hlHas(table, key) {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key);
}

// Any colour outside the four is drawn as yellow. Values always come from the
// table, so a colour string from a backup never reaches a style text.
function hlColor(color) {
  return _hlHas(HL_COLORS, color) ? HL_COLORS[color] : HL_COLORS.yellow;
}

function _hlEpubBg(color) {
  return _hlHas(HL_BG_EPUB_MAP, color) ? HL_BG_EPUB_MAP[color] : HL_BG_EPUB_MAP.yellow;
}

function getCurrentBookKey() {
  if (!state.fileName) return null;
  return getBestBookKey();
}

// Highlights everywhere: records without a key (older data) belong to every
// book, and with no book open every record passes.
function hlBelongsLenient(rec, key) {
  if (!rec) return false;
  if (!rec.bookKey || key === null) return true;
  return rec.bookKey === key;
}

// Bookmarks: only a record filed under the open book.
function hlBelongsStrict(rec, key) {
  return Boolean(rec) && key !== null && key !== undefined && rec.bookKey === key;
}

// Answers whether both lists were stored; a caller that has just added a
// mark takes it back when they were not.
function persist() {
  let outcome = storedSet(STORED.highlights, state.highlights);
  if (outcome === 'stored') outcome = storedSet(STORED.bookmarks, state.bookmarks);
  if (outcome === 'full') notify('Storage full — export a .norva backup to free space (⋮ → Backup)');
  setTimeout(() => runLogged('annotations', 'renderMarginMarks', renderMarginMarks), 50);
  return outcome === 'stored';
}

// --- mark styles --------------------------------------------------------------

function getHlStyle() {
  return _hlStyle;
}

function _hlMarkStyleButtons() {
  for (const s of HL_STYLES) {
    const btn = document.getElementById('hl-style-' + s);
    if (btn) btn.classList.toggle('active', s === _hlStyle);
  }
}

function initHlStyle() {
  _hlStyle = storedGet(STORED.hlStyle);
  _hlMarkStyleButtons();
}

function buildMarkCSS(color, forEpub) {
  const c = hlColor(color);
  const decl = [];
  switch (_hlStyle) {
    case 'line':
      decl.push('background:transparent', 'border-bottom:2px solid ' + c.border);
      break;
    case 'over':
      decl.push('background:transparent', 'border-top:2px solid ' + c.border);
      break;
    case 'box':
      decl.push('background:transparent', 'outline:1.5px solid ' + c.border, 'outline-offset:1px');
      break;
    default:
      decl.push('background:' + (forEpub ? _hlEpubBg(color) : c.bg), 'border-bottom:1px solid ' + c.border);
  }
  // A book frame has no sheet of ours: without this a mark's text takes the
  // browser's black, unreadable on a dark theme.
  if (forEpub) decl.push('color:inherit');
  decl.push('border-radius:2px', 'padding:0 1px', 'cursor:pointer');
  return decl.map((d) => d + (forEpub ? ' !important' : '')).join(';') + ';';
}

function _hlRecordById(idText) {
  return state.highlights.find((h) => h && String(h.id) === idText) || null;
}

// The highlights by the id text a painted mark carries (the first of an id
// wins), made once per restyle: a book with many marks against a library of
// thousands of highlights would otherwise search the whole list per mark.
function _hlRecordsById() {
  const byId = new Map();
  for (const h of state.highlights) {
    if (h && !byId.has(String(h.id))) byId.set(String(h.id), h);
  }
  return byId;
}

function _hlRestyle(root, forEpub, byId) {
  root.querySelectorAll('mark[data-norva-hl]').forEach((mark) => {
    const rec = byId.get(mark.getAttribute('data-norva-hl'));
    if (rec) mark.setAttribute('style', buildMarkCSS(rec.color, forEpub));
  });
}

// The documents the EPUB view has rendered (each section lives in a frame).
function hlEpubDocuments() {
  const docs = [];
  try {
    const rendition = state.epubRendition;
    const views = rendition && rendition.manager && typeof rendition.getContents === 'function' ? rendition.getContents() : [];
    for (const c of views || []) if (c && c.document) docs.push(c.document);
  } catch (_) { /* no rendered sections */ }
  return docs;
}

function setHlStyle(style) {
  if (!HL_STYLES.includes(style)) return;
  _hlStyle = style;
  storedSet(STORED.hlStyle, style);
  _hlMarkStyleButtons();
  if (state.fileType === 'epub') runLogged('annotations', 'reapplyEpubHighlights', reapplyEpubHighlights);
  renderNotesPanel();
  const byId = _hlRecordsById();
  try { _hlRestyle(document, false, byId); } catch (_) { /* best effort */ }
  for (const doc of hlEpubDocuments()) {
    try { _hlRestyle(doc, true, byId); } catch (_) { /* best effort */ }
  }
}

// --- labels -------------------------------------------------------------------

function getHlLabels() {
  const labels = Object.assign({}, DEFAULT_HL_LABELS);
  const stored = storedGet(STORED.hlLabels);
  for (const key of HL_COLOR_KEYS) {
    if (typeof stored[key] === 'string') labels[key] = stored[key];
  }
  return labels;
}

function saveHlLabels(labels) {
  storedSet(STORED.hlLabels, labels);
}

// What a notice or tooltip calls a colour: its label, else its key.
function hlLabelFor(color, labels) {
  const l = (labels || getHlLabels())[color];
  return l ? l : String(color);
}

function hlIdleTip(label) {
  return '● ' + label + ' — select text first';
}

function initHlLabels() {
  const labels = getHlLabels();
  for (const key of HL_COLOR_KEYS) {
    const label = labels[key];
    if (!label) continue;
    const caption = document.getElementById('hl-label-' + key);
    if (caption) caption.textContent = label;
    const btn = document.getElementById('hl-btn-' + key);
    if (btn) btn.setAttribute('data-tip', hlIdleTip(label));
  }
  document.querySelectorAll('#sel-toolbar .sel-btn[data-color]').forEach((btn) => {
    const label = labels[btn.getAttribute('data-color')];
    const caption = btn.querySelector('span:not(.hl-dot)');
    if (label && caption) caption.textContent = label;
  });
}

// The label editor borrows the export dialog's box; what that dialog held
// before is kept aside and put back whole on close.
let _hlEditorSaved = null;

function _hlEditorModal() {
  return document.getElementById('export-modal');
}

function openHlLabelEditor() {
  const modal = _hlEditorModal();
  if (!modal) return;
  const labels = getHlLabels();
  if (_hlEditorSaved === null) {
    _hlEditorSaved = { nodes: Array.from(modal.childNodes), hidden: modal.hidden };
  }
  const box = document.createElement('div');
  box.className = 'modal-box';
  const title = document.createElement('div');
  title.className = 'modal-title';
  title.textContent = 'Highlight categories';
  const intro = document.createElement('div');
  intro.className = 'hl-label-intro';
  intro.textContent = 'Name each colour to give your highlights structured meaning.';
  const form = document.createElement('div');
  form.id = 'hl-label-form';
  form.className = 'hl-label-editor';
  for (const key of HL_COLOR_KEYS) {
    const row = document.createElement('div');
    row.className = 'hl-label-row';
    const swatch = document.createElement('span');
    swatch.className = 'hl-label-swatch';
    swatch.style.background = HL_COLORS[key].dot;
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'hl-label-input';
    input.dataset.key = key;
    input.maxLength = HL_LABEL_MAX;
    input.placeholder = _HL_PLACEHOLDERS[key];
    input.value = labels[key];
    row.append(swatch, input);
    form.appendChild(row);
  }
  const actions = document.createElement('div');
  actions.className = 'modal-actions';
  const cancel = document.createElement('button');
  cancel.type = 'button';
  cancel.className = 'modal-btn modal-btn-secondary';
  cancel.textContent = 'Cancel';
  cancel.addEventListener('click', closeHlLabelEditor);
  const save = document.createElement('button');
  save.type = 'button';
  save.className = 'modal-btn modal-btn-primary';
  save.textContent = 'Save labels';
  save.addEventListener('click', saveHlLabelForm);
  actions.append(cancel, save);
  box.append(title, intro, form, actions);
  modal.replaceChildren(box);
  modal.hidden = false;
  modal.classList.add('open');
}

function closeHlLabelEditor() {
  const modal = _hlEditorModal();
  if (!modal) return;
  modal.classList.remove('open');
  if (_hlEditorSaved !== null) {
    modal.replaceChildren(..._hlEditorSaved.nodes);
    modal.hidden = _hlEditorSaved.hidden;
    _hlEditorSaved = null;
  }
}

function saveHlLabelForm() {
  const labels = {};
  for (const key of HL_COLOR_KEYS) {
    const input = document.querySelector('#hl-label-form .hl-label-input[data-key="' + key + '"]');
    const text = input ? input.value.trim().slice(0, HL_LABEL_MAX) : '';
    labels[key] = text || DEFAULT_HL_LABELS[key];
  }
  saveHlLabels(labels);
  closeHlLabelEditor();
  initHlLabels();
  notify('Highlight labels saved');
  renderNotesPanel();
}
