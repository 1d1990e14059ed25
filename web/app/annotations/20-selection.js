// Capturing the reader's text selection, the floating selection toolbar, and
// the armed colour or note mode that turns the next selection into a mark.

// The captured selection: { text, page } or null.
let currentSelection = null;
let _pendingHighlightColor = null;
let _pendingNoteMode = false;

// Controls that act on the captured selection: pressing them must neither
// hide the toolbar nor drop the capture.
const _SEL_KEEP = '#sel-toolbar, #word-tooltip, #annotation-btns, #tag-prompt';

function _selInside(node, selector) {
  const el = node && node.nodeType === 1 ? node : node ? node.parentElement : null;
  return Boolean(el && el.closest(selector));
}

// Only text of the book counts: a selection in a panel, a dialog or the
// library would otherwise become a highlight of the open book.
function _selInReadingArea(range) {
  const node = range.commonAncestorContainer;
  return _selInside(node, '#canvas-area') && !_selInside(node, '#drop-zone');
}

function showSelToolbar(x, y) {
  const bar = document.getElementById('sel-toolbar');
  if (!bar) return;
  bar.hidden = false;
  bar.classList.add('visible');
  const tw = bar.offsetWidth;
  const left = Math.max(8, Math.min(x - tw / 2, window.innerWidth - tw - 8));
  const top = Math.max(8, y - 44);
  bar.style.left = left + 'px';
  bar.style.top = top + 'px';
}

function hideSelToolbar() {
  const bar = document.getElementById('sel-toolbar');
  if (bar) bar.classList.remove('visible');
}

function _selButtonTip(btn, tip) {
  if (btn) btn.setAttribute('data-tip', tip);
}

function updateAnnotationBtnArmed(armed) {
  const labels = getHlLabels();
  for (const key of HL_COLOR_KEYS) {
    const btn = document.getElementById('hl-btn-' + key);
    if (!btn) continue;
    btn.classList.remove('active');
    btn.style.outline = '';
    _selButtonTip(btn, hlIdleTip(hlLabelFor(key, labels)));
  }
  const noteBtn = document.getElementById('note-btn');
  if (noteBtn) {
    noteBtn.classList.remove('active');
    _selButtonTip(noteBtn, 'Add note to selection');
  }
  if (armed === 'note') {
    if (noteBtn) {
      noteBtn.classList.add('active');
      _selButtonTip(noteBtn, '📝 Note mode ON — now drag to select text');
    }
  } else if (HL_COLOR_KEYS.includes(armed)) {
    const btn = document.getElementById('hl-btn-' + armed);
    if (btn) {
      btn.classList.add('active');
      btn.style.outline = '2px solid var(--gold)';
      _selButtonTip(btn, '● ' + hlLabelFor(armed, labels) + ' mode ON — now drag to select text');
    }
  }
}

// The capture a mouse-up hands on: an armed mode uses it at once, else the
// toolbar offers what to do with it. Shared with the EPUB view's documents.
function captureSelection(text, rect) {
  currentSelection = { text, page: state.currentPage };
  if (_pendingHighlightColor) {
    const color = _pendingHighlightColor;
    _pendingHighlightColor = null;
    updateAnnotationBtnArmed(null);
    highlight(color);
    return true;
  }
  if (_pendingNoteMode) {
    _pendingNoteMode = false;
    updateAnnotationBtnArmed(null);
    addNote();
    return true;
  }
  if (rect) showSelToolbar(rect.left + rect.width / 2, rect.top - 8);
  return false;
}

function _selOnMouseUp(e) {
  const sel = window.getSelection();
  const text = sel && !sel.isCollapsed ? sel.toString().trim() : '';
  if (!sel || sel.rangeCount === 0 || !text) {
    hideSelToolbar();
    // A click elsewhere abandons the capture; the toolbar's own buttons are
    // pressed while the selection is empty and still need it.
    if (!_selInside(e.target, _SEL_KEEP)) currentSelection = null;
    return;
  }
  const range = sel.getRangeAt(0);
  if (!_selInReadingArea(range)) {
    hideSelToolbar();
    return;
  }
  captureSelection(text, range.getBoundingClientRect());
}

// The click that ends a drag (or a double-click) arrives after the mouseup
// that showed the toolbar, with the selection it made still there: it is the
// end of that selection, not a click elsewhere.
function _selEndsASelection() {
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !sel.toString().trim()) return false;
  return _selInReadingArea(sel.getRangeAt(0));
}

function _selOnClick(e) {
  if (_selInside(e.target, _SEL_KEEP)) return;
  if (_selEndsASelection()) return;
  hideSelToolbar();
  runLogged('annotations', 'hideWordTooltip', hideWordTooltip);
}

// The word a double-click selected, looked up where the pointer is (in the
// page's coordinates), when the book's analysis knows it.
function lookupSelectedWord(sel, x, y) {
  const word = sel ? sel.toString().toLowerCase().replace(/[^a-z]/g, '') : '';
  if (!word || !state.wordFreqMap || !Object.prototype.hasOwnProperty.call(state.wordFreqMap, word)) return;
  runLogged('annotations', 'showWordTooltip', showWordTooltip, word, x, y);
}

function _selOnDoubleClick(e) {
  lookupSelectedWord(window.getSelection(), e.clientX, e.clientY);
}

document.addEventListener('mouseup', _selOnMouseUp);
document.addEventListener('click', _selOnClick);
document.addEventListener('dblclick', _selOnDoubleClick);
