// Painting highlights into views of the page's own document: the paginated
// text viewer and each PDF page's text layer. Highlights are stored as text,
// so each paint finds the text again with mark.js and wraps every occurrence
// on the page. The click on a mark (both painters) lives here too.

const PAINT_MIN_CHARS = 3;
const PAINT_MARK_TIP = 'Click to view note';

// The open book's highlights that can be painted at all.
function paintableHighlights() {
  const key = getCurrentBookKey();
  return state.highlights.filter((h) => hlBelongsLenient(h, key) && typeof h.text === 'string' &&
    h.text.length >= PAINT_MIN_CHARS);
}

function _paintPageOf(value) {
  const n = parseInt(value, 10);
  return Number.isFinite(n) ? n : null;
}

// A record without a page, or a paint without one, passes.
function _paintOnPage(rec, pageNum) {
  const want = _paintPageOf(pageNum);
  const has = _paintPageOf(rec.page);
  return want === null || has === null || want === has;
}

function _paintScrollToNote(idText) {
  const list = document.getElementById('notes-list');
  if (!list) return;
  // Ids from backups can be any text: compared, never put in a selector.
  const item = Array.from(list.querySelectorAll('[data-id]')).find((el) => el.dataset.id === idText);
  if (item && typeof item.scrollIntoView === 'function') item.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

// A mark opens its record in the Notes tab; the click goes no further, so
// the view under it does not take it as a selection or a page turn.
function paintMarkClick(e) {
  e.stopPropagation();
  const idText = e.currentTarget.getAttribute('data-norva-hl');
  switchPTab('notes');
  setTimeout(() => _paintScrollToNote(idText), 100);
}

// What both painters put on a mark besides its style.
function paintDressMark(mark, rec, forEpub) {
  mark.setAttribute('data-norva-hl', String(rec.id));
  mark.setAttribute('style', buildMarkCSS(rec.color || 'yellow', forEpub));
  mark.title = PAINT_MARK_TIP;
  mark.addEventListener('click', paintMarkClick);
}

function _paintUnmark(container) {
  container.querySelectorAll('mark.norva-hl').forEach((mark) => {
    const parent = mark.parentNode;
    if (!parent) return;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
  });
}

function applyTxtHighlights(container, pageNum) {
  if (!container) return;
  // Search marks (another class) stay; a failed removal still paints.
  try { _paintUnmark(container); } catch (err) { console.warn('[paint] unmark failed:', err); }
  const marker = new window.Mark(container);
  for (const rec of paintableHighlights()) {
    if (!_paintOnPage(rec, pageNum)) continue;
    try {
      marker.mark(rec.text, {
        diacritics: true,
        separateWordSearch: false,
        acrossElements: true,
        element: 'mark',
        className: 'norva-hl',
        each: (mark) => paintDressMark(mark, rec, false),
      });
    } catch (err) {
      console.warn('[paint] highlight skipped:', err);
    }
  }
}
