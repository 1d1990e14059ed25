// Making and removing highlights, notes and bookmarks, and repainting the
// open view after a change. Painting itself belongs to the painters.

const _ANN_TEXT_VIEW_TYPES = ['txt', 'docx', 'mobi', 'fb2'];

// The section reference of the start of the EPUB location, or null.
function _annEpubHref() {
  if (state.fileType !== 'epub' || !state.epubRendition) return null;
  try {
    const loc = state.epubRendition.currentLocation();
    const href = loc && loc.start ? loc.start.href : null;
    return typeof href === 'string' && href ? href : null;
  } catch (_) {
    return null;
  }
}

function _annNewHighlight(capture, color, note) {
  const now = new Date();
  return {
    id: now.getTime(),
    bookKey: getBestBookKey() || 'unknown',
    text: capture.text,
    color,
    page: capture.page,
    epubHref: _annEpubHref(),
    note,
    tags: [],
    ts: now.toISOString(),
  };
}

// Adds a new mark to its list and stores the lists. A mark that could not be
// stored is taken back: it is never shown as made (the storage notice stays
// up) and would be gone after a restart anyway.
function _annKeep(list, rec) {
  list.push(rec);
  if (persist()) return true;
  const at = list.indexOf(rec);
  if (at >= 0) list.splice(at, 1);
  return false;
}

function _annRepaintNow() {
  const type = state.fileType;
  if (type === 'epub') {
    setTimeout(() => runLogged('annotations', 'reapplyEpubHighlights', reapplyEpubHighlights), 100);
  } else if (_ANN_TEXT_VIEW_TYPES.includes(type)) {
    setTimeout(() => runLogged('annotations', 'applyTxtHighlights', applyTxtHighlights, document.getElementById('txt-viewer'), state.currentPage), 0);
  } else if (type === 'pdf') {
    setTimeout(() => {
      document.querySelectorAll('.pdf-page-wrap .textLayer').forEach((layer) => {
        const page = parseInt(layer.dataset.page, 10);
        if (Number.isFinite(page)) runLogged('annotations', 'applyTxtHighlights', applyTxtHighlights, layer, page);
      });
    }, 0);
  }
}

function highlight(color) {
  const labels = getHlLabels();
  if (!currentSelection || !currentSelection.text) {
    _pendingNoteMode = false;
    if (_pendingHighlightColor === color) {
      _pendingHighlightColor = null;
      updateAnnotationBtnArmed(null);
      notify('Highlight mode off');
    } else {
      _pendingHighlightColor = color;
      updateAnnotationBtnArmed(color);
      notify('● ' + hlLabelFor(color, labels) + ' — now select text to highlight');
    }
    return;
  }
  const rec = _annNewHighlight(currentSelection, color, '');
  hideSelToolbar();
  if (!_annKeep(state.highlights, rec)) return;
  currentSelection = null;
  renderNotesPanel();
  _annRepaintNow();
  notify('Highlighted: ' + hlLabelFor(color, labels));
  setTimeout(() => runLogged('annotations', 'showTagPrompt', showTagPrompt, rec.id), 200);
}

function addNote() {
  if (!currentSelection || !currentSelection.text) {
    _pendingHighlightColor = null;
    if (_pendingNoteMode) {
      _pendingNoteMode = false;
      updateAnnotationBtnArmed(null);
      notify('Note mode off');
    } else {
      _pendingNoteMode = true;
      updateAnnotationBtnArmed('note');
      notify('📝 Note mode — now select text');
    }
    return;
  }
  const capture = currentSelection;
  currentSelection = null;
  hideSelToolbar();
  showInlineInput('Add a note:', '', (text) => {
    const rec = _annNewHighlight(capture, 'yellow', String(text == null ? '' : text).trim());
    if (!_annKeep(state.highlights, rec)) return;
    renderNotesPanel();
    notify('Note added');
  });
}

function addBookmark() {
  // A bookmark filed under no book could never be listed again.
  if (!state.fileName) {
    notify('Open a book first');
    return;
  }
  const fallback = 'Page ' + state.currentPage;
  showInlineInput('Name this bookmark:', fallback, (text) => {
    const label = String(text == null ? '' : text).trim();
    const now = new Date();
    const kept = _annKeep(state.bookmarks, {
      id: now.getTime(),
      bookKey: getBestBookKey() || 'unknown',
      label: label || fallback,
      page: state.currentPage,
      fileType: state.fileType,
      epubHref: _annEpubHref(),
      ts: now.toISOString(),
    });
    if (!kept) return;
    renderBookmarks();
    notify('Bookmark added');
  });
}

function _annUnwrapMarks(root, idText) {
  root.querySelectorAll('[data-norva-hl]').forEach((mark) => {
    if (mark.getAttribute('data-norva-hl') !== idText) return;
    const parent = mark.parentNode;
    if (!parent) return;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parent.normalize();
  });
}

function deleteHighlight(id) {
  state.highlights = state.highlights.filter((h) => !h || h.id !== id);
  persist();
  renderNotesPanel();
  const idText = String(id);
  try {
    const type = state.fileType;
    if (type === 'epub') {
      for (const doc of hlEpubDocuments()) _annUnwrapMarks(doc, idText);
    } else if (_ANN_TEXT_VIEW_TYPES.includes(type)) {
      const viewer = document.getElementById('txt-viewer');
      if (viewer) _annUnwrapMarks(viewer, idText);
    } else if (type === 'pdf') {
      document.querySelectorAll('.pdf-page-wrap .textLayer').forEach((layer) => _annUnwrapMarks(layer, idText));
    }
  } catch (_) { /* the marks go at the next paint */ }
}

function deleteBookmark(id) {
  state.bookmarks = state.bookmarks.filter((b) => !b || b.id !== id);
  persist();
  renderBookmarks();
}

// The open whose marks were last listed by restoreHighlights.
let _annListedSeq = null;

// Run by the loaders once a book is on show.
function restoreHighlights() {
  _annListedSeq = state._openSeq;
  renderNotesPanel();
  renderBookmarks();
  const type = state.fileType;
  if (type === 'epub') {
    setTimeout(() => runLogged('annotations', 'reapplyEpubHighlights', reapplyEpubHighlights), 500);
  } else if (_ANN_TEXT_VIEW_TYPES.includes(type)) {
    setTimeout(() => runLogged('annotations', 'applyTxtHighlights', applyTxtHighlights, document.getElementById('txt-viewer'), state.currentPage), 50);
  }
}

// The open book is known by another key now: its content hash came after
// its marks were listed and painted under its name and size, which find
// none of the marks filed under the hash. Lists and paints them again; an
// open not that far yet lists them under the hash when it gets there.
function relistBookMarks() {
  if (_annListedSeq !== state._openSeq) return;
  renderNotesPanel();
  renderBookmarks();
  _annRepaintNow();
  runLogged('annotations', 'renderMarginMarks', renderMarginMarks);
}
