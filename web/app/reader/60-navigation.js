// Moving through the open book whatever its format: stepping, jumps, zoom and
// the PDF spread; then the progress line, the saved position and the status
// routine that runs once after every load.
//
// What a page is differs by format: a PDF page, an EPUB spine item (the
// renderer pages inside it), a text-viewer page, a comic image. HTML and
// Markdown books are one page and do not step.

const TEXT_VIEWER_TYPES = ['txt', 'docx', 'mobi', 'fb2'];

const ZOOM_STEP = 0.15;
const ZOOM_MIN = 0.4;
const ZOOM_MAX = 3.0;
const FIT_ZOOM_MIN = 0.4;
const FIT_ZOOM_MAX = 2.5;
// The padding the PDF pages keep inside the reading area, both sides.
const FIT_WIDTH_MARGIN = 48;
const KEY_FONT_MIN = 11;
const KEY_FONT_MAX = 28;
const LIB_PROGRESS_DELAY_MS = 3000;

// The pending save of the open book's position: one at a time, restarted by
// every page change, so the library is written once per 3 s of quiet.
let _navProgressTimer = null;

function isTextViewerType(type) {
  return TEXT_VIEWER_TYPES.includes(type);
}

function _navRecordTurn() {
  runLogged('navigation', 'recordPageTurn', recordPageTurn);
}

// A renderer answers a promise or nothing; a rejection is only logged.
function _navRenderPDF(n) {
  runLogged('navigation', 'renderPDFPage', renderPDFPage, n);
}

function _navRenderCBZ(n) {
  runLogged('navigation', 'renderCBZPage', renderCBZPage, n);
}

function _navEpubLive() {
  return state.fileType === 'epub' && state.epubRendition != null;
}

// --- stepping ------------------------------------------------------------------

function prevPage() {
  runLogged('prevPage', 'ttsStopForPageTurn', ttsStopForPageTurn);
  const type = state.fileType;
  const p = type === 'pdf' ? pdfPageAskedFor() : state.currentPage;
  if (type === 'pdf') {
    if (!state.pdfDoc || p <= 1) return;
    const target = state.spreadMode ? Math.max(1, p - 2) : p - 1;
    _navRecordTurn();
    _navRenderPDF(target);
  } else if (isTextViewerType(type)) {
    if (p <= 1) return;
    _navRecordTurn();
    renderTxtPage(p - 1);
  } else if (type === 'cbz') {
    if (p <= 1) return;
    _navRecordTurn();
    _navRenderCBZ(p - 1);
  } else if (_navEpubLive()) {
    _navRecordTurn();
    turnEpubSection(-1);
  }
}

function nextPage() {
  runLogged('nextPage', 'ttsStopForPageTurn', ttsStopForPageTurn);
  const n = state.totalPages;
  const type = state.fileType;
  const p = type === 'pdf' ? pdfPageAskedFor() : state.currentPage;
  if (type === 'pdf') {
    if (!state.pdfDoc) return;
    const target = state.spreadMode ? p + 2 : p + 1;
    if (target > n) return;
    _navRecordTurn();
    _navRenderPDF(target);
  } else if (isTextViewerType(type)) {
    if (p >= n) return;
    _navRecordTurn();
    renderTxtPage(p + 1);
  } else if (type === 'cbz') {
    if (p >= n) return;
    _navRecordTurn();
    _navRenderCBZ(p + 1);
  } else if (_navEpubLive()) {
    _navRecordTurn();
    turnEpubSection(1);
  }
}

// --- jumps ---------------------------------------------------------------------

// A page number as a whole number, or null: the page field hands over NaN for
// an empty field or a letter, which must leave the page as it is.
function _navWholePage(n) {
  if (typeof n === 'number') return Number.isInteger(n) ? n : null;
  if (typeof n === 'string' && /^\s*-?\d+\s*$/.test(n)) return parseInt(n, 10);
  return null;
}

function _navClamp(n, lo, hi) {
  return Math.min(Math.max(n, lo), hi);
}

function _navEpubGoTo(n) {
  const rendition = state.epubRendition;
  try {
    const items = epubSpineItems(state.epubBook);
    _navRecordTurn();
    if (items.length) {
      showEpubSection(_navClamp(n - 1, 0, items.length - 1));
      return;
    }
    const r = rendition.display(n);
    if (r && typeof r.then === 'function') r.then(null, (err) => console.warn('EPUB goToPage failed:', err));
  } catch (err) {
    console.warn('EPUB goToPage failed:', err);
  }
}

function goToPage(n) {
  const page = _navWholePage(n);
  if (page === null) return;
  const type = state.fileType;
  const total = state.totalPages;
  if (type === 'cbz') {
    if (page < 1 || page > total) return;
    _navRecordTurn();
    _navRenderCBZ(page);
  } else if (isTextViewerType(type)) {
    if (!total) return;
    _navRecordTurn();
    renderTxtPage(_navClamp(page, 1, total));
  } else if (_navEpubLive()) {
    _navEpubGoTo(page);
  } else if (type === 'pdf' && state.pdfDoc) {
    if (!total) return;
    _navRecordTurn();
    _navRenderPDF(_navClamp(page, 1, total));
  }
}

// The marks carry the record id as text; comparing strings keeps an id out of
// any selector.
function _navFindMark(root, id) {
  if (!root || typeof root.querySelectorAll !== 'function') return null;
  const want = String(id);
  for (const el of root.querySelectorAll('[data-norva-hl]')) {
    if (el.getAttribute('data-norva-hl') === want) return el;
  }
  return null;
}

function _navScrollToMark(el) {
  if (el && typeof el.scrollIntoView === 'function') el.scrollIntoView({ behavior: 'smooth', block: 'center' });
}

function _navEpubJumpToHighlight(hl) {
  const rendition = state.epubRendition;
  _navRecordTurn();
  const shown = rendition.display(hl.epubHref);
  const afterShown = () => {
    // The jump stands without marks when they cannot be painted.
    const repaint = () => runLogged('navigation', 'reapplyEpubHighlights', reapplyEpubHighlights);
    repaint();
    setTimeout(repaint, 250);
    setTimeout(() => {
      let contents;
      try { contents = rendition.getContents ? rendition.getContents() : []; } catch (_) { contents = []; }
      for (const c of Array.isArray(contents) ? contents : [contents]) {
        const mark = _navFindMark(c && c.document, hl.id);
        if (mark) { _navScrollToMark(mark); break; }
      }
    }, 500);
  };
  if (shown && typeof shown.then === 'function') {
    shown.then(afterShown, (err) => {
      console.warn('EPUB goToPage failed:', err);
      goToPage(hl.page);
    });
  } else {
    setTimeout(afterShown, 200);
  }
}

function jumpToHighlight(hl) {
  if (!hl) return;
  if (_navEpubLive() && hl.epubHref) {
    try {
      _navEpubJumpToHighlight(hl);
      return;
    } catch (err) {
      console.warn('EPUB goToPage failed:', err);
    }
  } else if (isTextViewerType(state.fileType)) {
    goToPage(hl.page);
    setTimeout(() => {
      _navScrollToMark(_navFindMark(document.getElementById('txt-viewer'), hl.id));
    }, 120);
    return;
  }
  goToPage(hl.page);
}

// --- zoom and spread -------------------------------------------------------------

function _navTextSized() {
  return state.fileType === 'epub' || isTextViewerType(state.fileType);
}

function _navSetKeyFontSize(size) {
  setFontSize(size);
  const slider = document.getElementById('fs-slider');
  if (slider) slider.value = String(size);
  const val = document.getElementById('fs-val');
  if (val) val.textContent = size + 'px';
}

function zoomIn() {
  if (_navTextSized()) {
    _navSetKeyFontSize(Math.min(state.fontSize + 1, KEY_FONT_MAX));
    return;
  }
  setZoom(Math.min(state.zoom + ZOOM_STEP, ZOOM_MAX));
}

function zoomOut() {
  if (_navTextSized()) {
    _navSetKeyFontSize(Math.max(state.fontSize - 1, KEY_FONT_MIN));
    return;
  }
  setZoom(Math.max(state.zoom - ZOOM_STEP, ZOOM_MIN));
}

function setZoom(z) {
  state.zoom = z;
  const val = document.getElementById('zoom-val');
  if (val) val.textContent = Math.round(z * 100) + '%';
  if (state.fileType === 'pdf' && state.pdfDoc) _navRenderPDF(state.currentPage);
}

// The scale at which a page of this width fills the reading area, less the
// margin kept on both sides (the PDF view opens a book with a wider one).
function fitZoomFor(pageWidth, areaWidth, margin = FIT_WIDTH_MARGIN) {
  return _navClamp((areaWidth - margin) / pageWidth, FIT_ZOOM_MIN, FIT_ZOOM_MAX);
}

async function fitWidth() {
  if (_navTextSized()) {
    notify('Use the Aa panel to adjust text size and width');
    const drawer = document.getElementById('type-drawer');
    if (drawer) drawer.classList.add('open');
    return;
  }
  if (state.fileType !== 'pdf' || !state.pdfDoc) return;
  try {
    const b = withPdfPage(state.pdfDoc, state.currentPage - 1, (page) => page.getBounds());
    const width = b[2] - b[0];
    const area = document.getElementById('canvas-area');
    const areaWidth = area ? area.clientWidth : 0;
    if (!(width > 0) || !(areaWidth > 0)) return;
    setZoom(fitZoomFor(width, areaWidth));
  } catch (err) {
    console.error('fitWidth error', err);
  }
}

function toggleSpread() {
  if (state.fileType === 'epub') {
    notify('Spread mode is for PDF only');
    return;
  }
  state.spreadMode = !state.spreadMode;
  const btn = document.getElementById('spread-btn');
  if (btn) btn.classList.toggle('active', state.spreadMode);
  if (state.fileType === 'pdf' && state.pdfDoc) _navRenderPDF(state.currentPage);
}

// --- progress ---------------------------------------------------------------------

function updateProgress() {
  // The running reading session's page log takes the page shown now.
  runLogged('updateProgress', 'logSessionPage', logSessionPage);

  if (state.totalPages > 0) {
    const pct = Math.round((state.currentPage / state.totalPages) * 100);
    const bar = document.getElementById('progress-bar');
    if (bar) bar.style.width = pct + '%';
    const stat = document.getElementById('stat-pct');
    if (stat) stat.textContent = pct + '%';
  }

  if (state._libId != null && state._libId !== '') {
    clearTimeout(_navProgressTimer);
    _navProgressTimer = setTimeout(() => {
      _navProgressTimer = null;
      runLogged('navigation', 'updateLibraryProgress', updateLibraryProgress);
    }, LIB_PROGRESS_DELAY_MS);
  }

  if (state.readingMode) runLogged('navigation', 'updateReadingStripActive', updateReadingStripActive);
  rememberOpenBook(false);
}

// Called by the reader reset while the state still describes the book being
// closed: its pending position is written now, for that book, instead of
// being dropped or landing in the next book's record 3 s later.
function flushLibraryProgress() {
  if (_navProgressTimer === null) return;
  clearTimeout(_navProgressTimer);
  _navProgressTimer = null;
  runLogged('navigation', 'updateLibraryProgress', updateLibraryProgress);
}

// --- status after a load ------------------------------------------------------------

function _navBundleBannerPending() {
  return Boolean(state._nrvSandboxAnnotations) && !state._nrvSandboxIntegrated;
}

function _navWriteWordCount(count) {
  const el = document.getElementById('stat-words');
  if (el) el.textContent = count ? count.toLocaleString('en-US') + ' words' : '—';
}

// The status bar's word count of the open book ("—" while its text is not
// read yet; a PDF reads it after its first page is shown). The whole book
// is counted here, after its first page is drawn, not before: a long book
// is counted in slices that give the page a turn every few tens of
// milliseconds, and its count shows when it is done (unless another book
// opened meanwhile). The library record of the book keeps the count.
function showWordCount() {
  const text = state.fullText;
  const id = state._libId;
  if (typeof state._cachedWordCount === 'number' || !text || text.length <= WORD_COUNT_SYNC_CHARS) {
    const count = getCachedWordCount();
    _navWriteWordCount(count);
    if (text) storeBookWordCount(id, count);
    return;
  }
  _navWriteWordCount(0);
  const seq = state._openSeq;
  const pacer = loaderPacer(seq);
  const live = () => isCurrentOpen(seq) && state.fullText === text;
  const pace = async () => (await pacer()) && live();
  countWordsPaced(text, pace).then((count) => {
    if (count === null || !live()) return;
    if (typeof state._cachedWordCount !== 'number') state._cachedWordCount = count;
    _navWriteWordCount(state._cachedWordCount);
    storeBookWordCount(id, state._cachedWordCount);
  }).catch((err) => console.warn('[navigation] word count failed:', err));
}

function updateStatus() {
  runLogged('updateStatus', 'startSession', startSession);
  if (_navBundleBannerPending()) setTimeout(() => runLogged('updateStatus', 'showNrvSandboxBanner', showNrvSandboxBanner), 500);
  runLogged('updateStatus', 'applyGutenbergMeta', applyGutenbergMeta);
  runLogged('updateStatus', 'word count', showWordCount);
  updateProgress();
  rememberOpenBook(true);
  runLogged('updateStatus', 'startSession', startSession);
  runLogged('updateStatus', 'registerOpenTab', registerOpenTab);
  // Then what the other books' search and the reading strip need of the
  // loaded book: its text in the cache, the strip of its chapters, and the
  // bundle banner again once the view has settled.
  runLogged('updateStatus', 'cacheOpenBookText', cacheOpenBookText);
  if (state.readingMode) runLogged('updateStatus', 'buildReadingStrip', buildReadingStrip);
  if (_navBundleBannerPending()) {
    setTimeout(() => { if (_navBundleBannerPending()) runLogged('updateStatus', 'showNrvSandboxBanner', showNrvSandboxBanner); }, 800);
  }
}
