// Books the one scrolled column does not fit. A section set in vertical
// writing (Japanese, Chinese) is as high as the view and as wide as its
// text; it scrolls sideways inside its frame along its lines (right to left
// for vertical-rl, left to right for vertical-lr), and the page turns, keys
// and wheel move along it before they leave it. A fixed-layout (pre-paginated) book is a
// run of pages drawn to a size of their own: the renderer scales each page
// to the view, and the reflowing typography is kept out of it.

// What one page turn keeps of the view it leaves, so a line cut at its edge
// is read whole on the next view.
const EPUB_ALONG_OVERLAP = 40;
const EPUB_WHEEL_LINE = 40;

function isFixedLayoutEpub(book = state.epubBook) {
  const meta = book && book.packaging && book.packaging.metadata;
  return Boolean(meta && meta.layout === 'pre-paginated');
}

// The writing mode of the section shown, when it is vertical ('vertical-rl'
// or 'vertical-lr'); '' for horizontal text. The book may set it on its root
// or on its body.
function epubVerticalMode(rendition = state.epubRendition) {
  for (const doc of epubLiveDocuments(rendition)) {
    const view = doc.defaultView;
    for (const el of [doc.body, doc.documentElement]) {
      if (!el || !view) continue;
      const mode = String(view.getComputedStyle(el).writingMode || '');
      if (mode.startsWith('vertical')) return mode.startsWith('vertical-lr') ? 'vertical-lr' : 'vertical-rl';
    }
  }
  return '';
}

// Notes the writing mode of the section shown on the container, for the
// page turns, keys and wheel. The frame keeps the view's width: the section
// scrolls inside it, so the renderer measures its text as it lays it out.
// Answers the mode.
function noteEpubWritingMode(container) {
  const mode = epubVerticalMode();
  container.dataset.norvaAlong = mode;
  return mode;
}

// The box a vertical section scrolls in: the one of its root and body that
// holds its overflow (the forced sheet makes the body clip its own).
function _epubAlongScroller() {
  let best = null;
  for (const doc of epubLiveDocuments(state.epubRendition)) {
    for (const el of [doc.body, doc.scrollingElement || doc.documentElement]) {
      if (el && (!best || el.scrollWidth - el.clientWidth > best.scrollWidth - best.clientWidth)) best = el;
    }
  }
  return best;
}

function _epubAlongMode() {
  const container = document.getElementById('epub-container');
  return container ? container.dataset.norvaAlong || '' : '';
}

// How far the section has scrolled from the side its lines start from, and
// how far it can. A vertical-rl box counts its scroll position from the
// right, negative or positive as the engine has it.
function _epubAlongPosition(box) {
  return { at: Math.abs(box.scrollLeft), end: Math.max(0, box.scrollWidth - box.clientWidth) };
}

// Moves a vertical section `dx` pixels along its reading direction (a
// negative `dx` goes back).
function _epubScrollAlong(box, mode, dx) {
  box.scrollBy({ left: mode === 'vertical-rl' ? -dx : dx, top: 0, behavior: 'instant' });
}

// A page turn inside a vertical section: one view along its lines, unless
// the view already shows its end in that direction. Answers whether it
// moved, so a turn at the end goes on to the next section.
function scrollEpubAlong(step) {
  const mode = _epubAlongMode();
  const box = mode ? _epubAlongScroller() : null;
  if (!box) return false;
  const { at, end } = _epubAlongPosition(box);
  if (step > 0 ? at >= end - 1 : at <= 1) return false;
  _epubScrollAlong(box, mode, step * Math.max(1, box.clientWidth - EPUB_ALONG_OVERLAP));
  return true;
}

// A vertical section is shown from where its lines start.
function placeEpubSectionStart() {
  const box = _epubAlongMode() ? _epubAlongScroller() : null;
  if (box) box.scrollLeft = 0;
}

// The wheel's vertical turn moves a vertical section along its lines; a
// sideways wheel keeps its own way.
function _epubAlongWheel(e) {
  const mode = _epubAlongMode();
  const box = mode ? _epubAlongScroller() : null;
  if (!box || e.ctrlKey || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
  const unit = e.deltaMode === 1 ? EPUB_WHEEL_LINE : e.deltaMode === 2 ? box.clientWidth : 1;
  e.preventDefault();
  _epubScrollAlong(box, mode, e.deltaY * unit);
}

const EPUB_ALONG_KEYS = { ArrowRight: 1, ArrowDown: 1, PageDown: 1, ' ': 1, ArrowLeft: -1, ArrowUp: -1, PageUp: -1 };

// Keys inside a vertical section turn its pages as they do outside it; the
// frame would otherwise scroll it across, or not at all.
function _epubAlongKey(e) {
  if (!_epubAlongMode() || e.ctrlKey || e.metaKey || e.altKey) return;
  let step = EPUB_ALONG_KEYS[e.key];
  if (!step) return;
  if (e.key === ' ' && e.shiftKey) step = -1;
  e.preventDefault();
  runLogged('epub', step > 0 ? 'nextPage' : 'prevPage', step > 0 ? nextPage : prevPage);
}

// The wheel and keys of vertical sections, on the container once and on
// every section document once.
function bindEpubAlongInput(doc) {
  const container = document.getElementById('epub-container');
  if (container && !container._norvaWheelBound) {
    container._norvaWheelBound = true;
    container.addEventListener('wheel', _epubAlongWheel, { passive: false });
  }
  if (!doc || doc._norvaAlongBound) return;
  doc._norvaAlongBound = true;
  doc.addEventListener('wheel', _epubAlongWheel, { passive: false });
  doc.addEventListener('keydown', _epubAlongKey);
}

// A fixed-layout page: the renderer scales its body to the view from the
// top left; it is set in the middle of the view.
function centreFixedLayoutPage(container) {
  const w = container.clientWidth;
  for (const doc of epubLiveDocuments(state.epubRendition)) {
    const body = doc.body;
    const view = doc.defaultView;
    if (!body || !view) continue;
    const shown = body.getBoundingClientRect().width;
    if (!(shown > 0) || !(w > 0)) continue;
    const margin = parseFloat(view.getComputedStyle(body).marginLeft) || 0;
    const left = Math.max(0, (w - shown) / 2);
    if (Math.abs(margin - left) > 0.5) body.style.setProperty('margin-left', left + 'px', 'important');
  }
}
