// The reader state: one record for the page's lifetime. Its fields are reset
// and refilled when a book opens, never the object itself, so every module
// may keep a reference to it. Every field is declared here, with the file
// that owns it; other files read and write it, never add one.
const state = {
  // the open book (reader/00-dispatch.js)
  fileType: null, // reader/00-dispatch.js
  fileName: '', // reader/00-dispatch.js
  bookTitle: '', // reader/00-dispatch.js (setBookTitle)
  currentFile: null, // reader/00-dispatch.js
  currentAB: null, // reader/00-dispatch.js
  _contentHash: null, // reader/00-dispatch.js
  _openSeq: 0, // reader/00-dispatch.js: the number of the open in progress
  _pendingLibrarySave: null, // reader/00-dispatch.js: the bytes the save prompt offers to keep
  _lastPendingSave: null, // library/65-save-prompt.js: the bytes kept for a save after the prompt is skipped
  _pendingLibraryId: null, // reader/00-dispatch.js: a library id handed to the next open
  _resumePage: null, // reader/00-dispatch.js: a page handed to the next open
  _pendingResumePage: null, // reader/30-intake.js
  _needsAutoSaveToDisk: null, // reader/00-dispatch.js: a record whose file the next open writes back
  _libId: null, // library/30-identity.js: the open book's library record
  _autoSaveLocal: false, // discovery/05-catalogue-kit.js: save the downloaded book at once; the reader reset clears it
  _pendingGbMeta: null, // discovery/40-handoff-sample.js: catalogue data for the open the download started
  // where the reader is (reader/60-navigation.js; the format views set them)
  currentPage: 1, // reader/60-navigation.js
  totalPages: 0, // reader/60-navigation.js
  zoom: 1.0, // reader/60-navigation.js
  spreadMode: false, // reader/60-navigation.js
  // what the format loaders fill
  fullText: '', // reader/05-loader-kit.js (each loader)
  chapterTexts: [], // reader/05-loader-kit.js (each loader)
  _txtPagesPending: false, // reader/40-text-viewer.js: the open text book's pages are still being found
  _chaptersReady: null, // reader/40-text-viewer.js: settles once a text or DOCX book's chapters are known
  _cachedWordCount: null, // shell/10-state.js (getCachedWordCount)
  pdfDoc: null, // reader/50-pdf-doc.js
  pdfPageOffsets: [], // reader/50-pdf-doc.js
  epubTextStarts: [], // reader/55-epub-text.js: [offset in fullText, page] of each section read
  _pdfTextPending: false, // reader/50-pdf-doc.js: the open PDF's text is still being read
  txtPages: [], // reader/40-text-viewer.js
  txtCurrentPage: 1, // reader/40-text-viewer.js
  _txtBounds: null, // reader/40-text-viewer.js
  _docxHtml: null, // reader/40-text-viewer.js
  epubBook: null, // reader/55-epub-view.js
  epubRendition: null, // reader/55-epub-view.js
  epubTurn: null, // reader/55-epub-view.js: { rendition, to, settled } of a turn or jump its relocation has not reported yet
  _tocLabelMap: {}, // reader/55-epub-view.js
  _cbzFiles: null, // reader/57-fb2-cbz.js
  _cbzZip: null, // reader/57-fb2-cbz.js
  _cbzCoverDataUrl: null, // reader/57-fb2-cbz.js
  // search
  searchResults: [], // reader/65-search.js
  _lastSearch: null, // reader/65-search.js
  // annotations and analysis
  bookmarks: [], // annotations/30-highlights-notes.js; read at start here
  highlights: [], // annotations/30-highlights-notes.js; read at start here
  noteFilter: 'all', // annotations/70-notes-panel.js
  nlp: null, // analysis/40-run.js
  // Keyed by lemmas, which may be any word ("constructor" too): no prototype.
  wordFreqMap: Object.create(null), // analysis/40-run.js
  wordRankMap: Object.create(null), // analysis/40-run.js
  // bundles
  _pendingNrvSource: null, // output/45-bundle-io.js
  // Subjects integrated from the open bundle before its book was saved; the
  // save gives them to the new record.
  _pendingNrvSubjects: [], // output/50-bundle-sandbox.js
  _nrvSandboxAnnotations: null, // output/45-bundle-io.js (filled), output/50-bundle-sandbox.js
  _nrvSandboxIntegrated: false, // output/50-bundle-sandbox.js
  // the frame and typography
  readingMode: false, // reader/74-reading-mode.js
  sidebarOpen: true, // shell/50-panels.js
  panelOpen: true, // shell/50-panels.js
  fontFamily: 'Lora', // reader/70-typography.js; read at start here
  fontSize: 17, // reader/70-typography.js; read at start here
  lineHeight: 1.7, // reader/70-typography.js; read at start here
  maxWidth: 680, // reader/70-typography.js; read at start here
  theme: 'light', // reader/70-typography.js; read at start here
};

// The desktop shell publishes its page interface before any page script
// runs; every storage, file and print path branches on its presence.
const IS_NATIVE = typeof window.__NORVA_SHELL__ === 'object' && window.__NORVA_SHELL__ !== null;

// Asked for on every page turn, so the words are counted once per opened
// book (in every script, countWords); the reader reset clears the cache.
function getCachedWordCount() {
  if (typeof state._cachedWordCount === 'number') return state._cachedWordCount;
  if (!state.fullText) return 0;
  state._cachedWordCount = countWords(state.fullText);
  return state._cachedWordCount;
}

// Each stored value is read by itself: one that is missing, does not parse
// or fails its check leaves its field at the initial value and the page
// starts all the same.
function loadPersisted() {
  for (const row of storedRows()) {
    if (!row.state) continue;
    const v = storedGet(row);
    if (v === null) continue;
    state[row.state] = row.kind === 'number' ? Number(v) : v;
  }
  document.documentElement.setAttribute('data-theme', state.theme === 'light' ? '' : state.theme);
}
