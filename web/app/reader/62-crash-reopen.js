// Reopening the book after the web process behind the page died.
//
// The host then loads the page again in a new process (?recovered=crashed);
// of what the page held only the window's session storage is left. So the
// open book's place is kept there, refreshed on every page change: its
// library record, the path the host handed it over by, its page. It is kept
// from the moment a book has finished opening until the reader resets, so a
// book whose own open took the process down is not opened again; and a book
// that was reopened once is not reopened after a second crash. A book that
// crashes the reader must not do so in a loop.

// The open that has finished opening and whose place is kept; the open that
// a crash reopened.
let _reopenKeptSeq = null;
let _reopenedSeq = null;

// `opened`: the open book has just finished opening (the status after a
// load); otherwise only the place of a book already kept is refreshed.
function rememberOpenBook(opened) {
  if (opened) _reopenKeptSeq = state._openSeq;
  if (_reopenKeptSeq !== state._openSeq || !state.fileName) return;
  const file = state.currentFile;
  const mark = {
    libId: state._libId == null ? null : state._libId,
    path: file && typeof file._nativePath === 'string' ? file._nativePath : null,
    name: state.fileName,
    page: state.currentPage,
    reopened: _reopenedSeq === state._openSeq,
  };
  storedSet(STORED.openBook, mark);
}

function forgetOpenBook() {
  _reopenKeptSeq = null;
  storedRemove(STORED.openBook);
}

function _reopenTakeMark() {
  const mark = storedGet(STORED.openBook);
  storedRemove(STORED.openBook);
  return mark;
}

// The file at the path the host handed the book over by; the host still
// lets the page read it, as it did before the crash.
async function _reopenFileAt(path) {
  if (typeof path !== 'string' || !path || !window.NorvaNative) return null;
  try {
    return await window.NorvaNative.fileAt(path);
  } catch (err) {
    console.warn('[reopen] the book\'s file cannot be read again:', err);
    return null;
  }
}

// Taken as the page starts, before any book can open: the place kept before
// the page was loaded again is read this once, and a later crash finds only
// what this page keeps.
let _reopenMarkAtStart = _reopenTakeMark();

// Opens again the book that was open when the web process died, at its
// page: from the file it came from, else from the library's book store.
// Nothing is asked of the user: a book that can be had neither way stays
// closed.
async function reopenAfterCrash() {
  const mark = _reopenMarkAtStart;
  _reopenMarkAtStart = null;
  if (!mark || mark.reopened) return false;
  const page = Math.max(1, Math.floor(Number(mark.page)) || 1);
  const libId = typeof mark.libId === 'string' && mark.libId ? mark.libId : null;
  const file = await _reopenFileAt(mark.path);
  let opened = false;
  if (file) {
    state._pendingLibraryId = libId;
    state._resumePage = page;
    loadFile(file);
    opened = state.fileName === file.name;
  } else if (libId) {
    opened = await openStoredBookAt(libId, page);
  }
  if (opened) _reopenedSeq = state._openSeq;
  return opened;
}
