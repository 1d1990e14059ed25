// The page-wide keyboard shortcuts and the Escape that the EPUB frame
// forwards. The actions belong to their own modules; this only decides which
// key runs what, and in which order the checks are made.

// A text field, a text area or anything editable: keys typed there are text,
// so they neither turn pages nor make marks.
function isTypingTarget(el) {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  return Boolean(el.isContentEditable);
}

function _keysPaletteIsOpen() {
  const box = document.getElementById('palette');
  return Boolean(box && box.classList.contains('open'));
}

function handleKey(e) {
  const key = e.key;
  const mod = e.ctrlKey || e.metaKey;
  const typing = isTypingTarget(e.target instanceof Element ? e.target : document.activeElement);

  if ((key === 'k' || key === 'K') && (e.metaKey || e.ctrlKey || e.altKey)) {
    e.preventDefault();
    callByName('keys', 'openPalette');
    return;
  }
  if (key === 'Escape') {
    if (_keysPaletteIsOpen()) callByName('keys', 'closePalette');
    else if (state.readingMode) callByName('keys', 'toggleReadingMode');
    return;
  }
  // Arrows in a field move its caret or value; they never turn the page.
  // Left and Right follow the book's lines (a vertical-rl book's next page
  // is to its left).
  const step = /^Arrow/.test(key) && !typing ? pageKeyStep(key) : 0;
  if (step > 0) runLogged('keys', 'nextPage', nextPage);
  if (step < 0) runLogged('keys', 'prevPage', prevPage);
  if ((key === '+' || key === '=') && mod) {
    e.preventDefault();
    runLogged('keys', 'zoomIn', zoomIn);
  }
  if ((key === '-' || key === '_') && mod) {
    e.preventDefault();
    runLogged('keys', 'zoomOut', zoomOut);
  }
  if (key === 'f' && mod) {
    e.preventDefault();
    runLogged('keys', 'openSearch', openSearch);
  }
  if ((key === 'p' || key === 'P') && mod) {
    // The web view's own printing of the page is never used.
    e.preventDefault();
    runLogged('keys', 'printBook', printBook);
    return;
  }
  if ((key === 'b' || key === 'B') && mod && !e.shiftKey && !typing) {
    e.preventDefault();
    runLogged('keys', 'addBookmark', addBookmark);
    return;
  }
  if ((key === 'h' || key === 'H') && mod && e.shiftKey && !typing) {
    e.preventDefault();
    runLogged('keys', 'highlight', highlight, 'yellow');
    return;
  }
  if ((key === 'n' || key === 'N') && mod && e.shiftKey && !typing) {
    e.preventDefault();
    runLogged('keys', 'addNote', addNote);
  }
}

document.addEventListener('keydown', handleKey);

// The EPUB frame keeps its own keys; it forwards Escape as a message. Only
// messages from this page's origin or from the frame's opaque one count.
function _keysOnFrameMessage(e) {
  if (e.origin !== window.location.origin && e.origin !== 'null' && e.origin !== '') return;
  const data = e.data;
  if (!data || typeof data !== 'object' || data.type !== 'keydown' || data.key !== 'Escape') return;
  if (state.readingMode) callByName('keys', 'toggleReadingMode');
}

window.addEventListener('message', _keysOnFrameMessage);
