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

// Where the next vertical section shown is to be placed: null for where
// its lines start, 'end' after a turn back into it (the reader goes on
// reading backwards from its last view), or the place the reader was at
// before the view changed size ({ path, offset }: the element at the view's
// starting edge and how far that edge was from it), since the renderer lays
// a resized section out afresh from its start.
let _epubAlongPlace = null;

// The view's starting edge of a box (the right one for vertical-rl) and
// that of an element's box along the same way, in frame coordinates.
function _epubAlongEdge(rect, mode) {
  return mode === 'vertical-rl' ? -rect.right : rect.left;
}

// The next section shown by a turn or a jump: at its end after a turn
// back, else from its start.
function noteEpubArrival(atEnd) {
  _epubAlongPlace = atEnd ? 'end' : null;
}

// The path of child positions from the body down to `el`, and back.
function _epubChildPath(el, body) {
  const path = [];
  for (let at = el; at && at !== body; at = at.parentElement) {
    if (!at.parentElement) return null;
    path.unshift(Array.prototype.indexOf.call(at.parentElement.children, at));
  }
  return path;
}

function _epubFollowPath(body, path) {
  let el = body;
  for (const i of path || []) {
    if (!el || !el.children[i]) break;
    el = el.children[i];
  }
  return el === body ? null : el;
}

// Notes the reader's place in a vertical section before the view changes
// size: the first element of the section whose box reaches past the view's
// starting edge, and how far past.
function keepEpubAlongPlace() {
  const mode = _epubAlongMode();
  const box = mode ? _epubAlongScroller() : null;
  const body = box && box.ownerDocument.body;
  if (!body) return;
  const edge = _epubAlongEdge(box.getBoundingClientRect(), mode);
  const view = box.ownerDocument.defaultView;
  for (const el of body.querySelectorAll('*')) {
    if (el.firstElementChild && view.getComputedStyle(el).display !== 'inline') continue;
    const r = el.getBoundingClientRect();
    const far = mode === 'vertical-rl' ? -r.left : r.right;
    if (r.width > 0 && far > edge) {
      _epubAlongPlace = { path: _epubChildPath(el, body), offset: edge - _epubAlongEdge(r, mode) };
      return;
    }
  }
}

// A vertical section is shown from where its lines start, or from the place
// noted for it.
function placeEpubSectionStart() {
  const place = _epubAlongPlace;
  _epubAlongPlace = null;
  const mode = _epubAlongMode();
  const box = mode ? _epubAlongScroller() : null;
  if (!box) return;
  box.scrollLeft = 0;
  if (place === 'end') {
    _epubScrollAlong(box, mode, box.scrollWidth);
  } else if (place && place.path) {
    const el = _epubFollowPath(box.ownerDocument.body, place.path);
    if (!el) return;
    const shift = _epubAlongEdge(el.getBoundingClientRect(), mode) + place.offset - _epubAlongEdge(box.getBoundingClientRect(), mode);
    _epubScrollAlong(box, mode, shift);
  }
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

// The page turn of a key: forwards (1), backwards (-1) or none (0). Left
// and Right follow the lines of the section shown: in vertical-rl text the
// next page lies to the left.
function pageKeyStep(key) {
  const step = EPUB_ALONG_KEYS[key] || 0;
  const sideways = key === 'ArrowLeft' || key === 'ArrowRight';
  return sideways && state.fileType === 'epub' && _epubAlongMode() === 'vertical-rl' ? -step : step;
}

// Keys inside a vertical section turn its pages as they do outside it; the
// frame would otherwise scroll it across, or not at all.
function _epubAlongKey(e) {
  if (!_epubAlongMode() || e.ctrlKey || e.metaKey || e.altKey) return;
  let step = pageKeyStep(e.key);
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

// A section that is one picture wrapped in an SVG (as converters write
// covers: `<svg viewBox…><image…/></svg>`, sized 100 % of the page): the
// SVG is set to fit whole into the view at the shape of its view box, as a
// picture is. The reflowing sheets would size it by a share of the frame's
// height, which the renderer sets from the section's own height.
function _epubSvgPicture(doc) {
  const body = doc && doc.body;
  if (!body || body.textContent.trim()) return null;
  const svgs = body.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'svg');
  if (svgs.length !== 1 || !svgs[0].getElementsByTagNameNS('http://www.w3.org/2000/svg', 'image').length) return null;
  const box = svgs[0].viewBox && svgs[0].viewBox.baseVal;
  return box && box.width > 0 && box.height > 0 ? { svg: svgs[0], ratio: box.width / box.height } : null;
}

function fitEpubSvgPictures(container) {
  const viewH = container.clientHeight;
  for (const doc of epubLiveDocuments(state.epubRendition)) {
    const picture = _epubSvgPicture(doc);
    if (!picture) continue;
    const view = doc.defaultView;
    const cs = view.getComputedStyle(doc.body);
    const across = doc.body.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const down = viewH - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    if (!(across > 0) || !(down > 0)) continue;
    const w = Math.floor(Math.min(across, down * picture.ratio));
    const h = Math.floor(w / picture.ratio);
    const style = picture.svg.style;
    if (style.getPropertyValue('width') === w + 'px' && style.getPropertyValue('height') === h + 'px') continue;
    for (const [name, value] of [['width', w + 'px'], ['height', h + 'px'], ['max-width', 'none'], ['max-height', 'none'], ['display', 'block'], ['margin', '0 auto']]) {
      style.setProperty(name, value, 'important');
    }
  }
}
