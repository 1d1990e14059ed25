// The Notes tab of the right-hand panel: the open book's highlights and
// notes, filtered by colour, then its bookmarks. Records come from backups
// and other people's bundles, so every value goes in as text and every id
// stays a bound value.

const NOTE_TEXT_MAX = 180;
// A long list (with no book open every highlight of the library shows) is
// drawn in parts: the newest NOTES_FIRST items at once, the rest after a
// turn of the page, paced like a loader's long step, so a list of thousands
// never freezes the window. A newer render stops an older one.
const NOTES_FIRST = 100;
let _notesRenderToken = 0;
// One formatter for every item: making one per date costs more than the
// rest of the item.
const _notesDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });

function _notesEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

// Clicks on an item's own controls do not open the highlight.
function _notesButton(className, text, onClick) {
  const btn = _notesEl('button', className, text);
  btn.type = 'button';
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return btn;
}

function _notesQuote(text) {
  const t = String(text == null ? '' : text);
  return '“' + (t.length > NOTE_TEXT_MAX ? t.slice(0, NOTE_TEXT_MAX) + '…' : t) + '”';
}

function _notesDate(ts) {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  return _notesDay.format(d);
}


function _notesItem(rec) {
  const colors = hlColor(rec.color);
  const item = _notesEl('div', 'hl-note-item fadein');
  item.dataset.id = String(rec.id);
  if (rec._sandboxed) item.classList.add('note-item-sandboxed');
  else item.style.borderLeftColor = colors.border;
  item.style.background = colors.bg;

  item.appendChild(_notesButton('hl-del', '✕', () => deleteHighlight(rec.id)));
  item.appendChild(_notesEl('div', 'hl-text', _notesQuote(rec.text)));

  const meta = _notesEl('div', 'hl-meta', 'Page ' + rec.page + ' · ' + _notesDate(rec.ts));
  if (rec.note) meta.appendChild(_notesEl('em', null, ' · ' + rec.note));
  item.appendChild(meta);

  const tags = Array.isArray(rec.tags) ? rec.tags.filter((t) => typeof t === 'string' && t) : [];
  if (tags.length) {
    const row = _notesEl('div', 'hl-tags');
    for (const tag of tags) {
      row.appendChild(_notesButton('hl-tag-chip', '#' + tag, () => openXSearchForTag(tag)));
    }
    item.appendChild(row);
  }
  item.appendChild(_notesButton('hl-add-tag', '+ tag', () => runLogged('notes', 'showTagPrompt', showTagPrompt, rec.id)));
  if (rec._sandboxed) item.appendChild(_notesEl('span', 'note-shared-badge', 'shared'));

  item.addEventListener('click', () => jumpToHighlight(rec));
  return item;
}

function renderNotesPanel() {
  const token = ++_notesRenderToken;
  const list = document.getElementById('notes-list');
  if (!list) return;
  const key = getCurrentBookKey();
  let records = state.highlights.filter((h) => hlBelongsLenient(h, key)).concat(getNrvSandboxedHighlights());
  if (state.noteFilter !== 'all') records = records.filter((h) => h.color === state.noteFilter);
  if (!records.length) {
    list.replaceChildren(_notesEl('div', 'notes-empty', 'No annotations yet. Select text to highlight.'));
    return;
  }
  const items = records.slice().reverse();
  list.replaceChildren(...items.slice(0, NOTES_FIRST).map(_notesItem));
  if (items.length > NOTES_FIRST) runLogged('notes', 'drawRest', _notesDrawRest, list, items, token);
}

async function _notesDrawRest(list, items, token) {
  const current = () => token === _notesRenderToken;
  await yieldToPage();
  if (!current()) return;
  const pace = workPacer(current);
  for (let i = NOTES_FIRST; i < items.length; i++) {
    list.appendChild(_notesItem(items[i]));
    if (!(await pace())) return;
  }
}

function _bookmarkOpen(bm) {
  if (bm.fileType === 'epub' && bm.epubHref && state.fileType === 'epub' && state.epubRendition) {
    Promise.resolve()
      .then(() => state.epubRendition.display(bm.epubHref))
      .catch(() => goToPage(bm.page));
    return;
  }
  if ((bm.fileType === 'txt' || bm.fileType === 'docx') && state.txtPages.length) {
    renderTxtPage(Math.max(1, Math.min(state.txtPages.length, parseInt(bm.page, 10) || 1)));
    return;
  }
  goToPage(bm.page);
}

function _bookmarkRow(bm) {
  const row = _notesEl('div', 'bm-item');
  row.appendChild(_notesButton('bm-del', '✕ Remove', () => deleteBookmark(bm.id)));
  const ico = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  ico.setAttribute('class', 'bm-ico');
  ico.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  use.setAttribute('href', '#ico-bookmark');
  ico.appendChild(use);
  row.appendChild(ico);
  const body = _notesEl('div', 'bm-body');
  body.append(_notesEl('div', 'bm-label', bm.label), _notesEl('div', 'bm-meta', 'Page ' + bm.page));
  row.appendChild(body);
  row.addEventListener('click', () => _bookmarkOpen(bm));
  return row;
}

function renderBookmarks() {
  const list = document.getElementById('bm-list');
  const title = document.getElementById('bm-section-title');
  if (!list) return;
  const key = getCurrentBookKey();
  const marks = state.bookmarks.filter((b) => hlBelongsStrict(b, key));
  list.replaceChildren();
  if (!marks.length) {
    if (title) title.hidden = true;
    return;
  }
  if (title) title.hidden = false;
  const count = document.getElementById('bm-section-count');
  if (count) count.textContent = String(marks.length);
  list.append(...marks.slice().reverse().map(_bookmarkRow));
}

function setNoteFilter(color, btn) {
  state.noteFilter = color;
  document.querySelectorAll('.note-filter-btn').forEach((b) => b.classList.remove('active'));
  if (btn) btn.classList.add('active');
  renderNotesPanel();
}

function filterNotes(color, btn) {
  setNoteFilter(color, btn);
}
