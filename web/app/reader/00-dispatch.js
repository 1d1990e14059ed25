// The open dispatcher: the one entry through which every book opens, the
// reader reset that tears the previous book down, the view switch and the
// title helpers.
//
// One open, one owner: each accepted open takes a new sequence number, and
// every asynchronous step it starts (library lookups, reading the bytes, the
// loader, the content-hash match) checks it before touching the state, so a
// late answer for one book never lands on the book opened after it. Loaders
// take the number as their second argument (or read state._openSeq when they
// start) and call isCurrentOpen(seq) after each await.

const MAX_FILE_MB = 200;
const MAX_FILE_BYTES = MAX_FILE_MB * 1024 * 1024;

const MSG_TOO_LARGE = `File too large (>${MAX_FILE_MB}MB). Try a smaller file.`;
const MSG_UNSUPPORTED = 'Unsupported file type. Please use PDF, EPUB, TXT or DOCX.';
const MSG_UNREADABLE = 'Could not read file — it may be locked or corrupted.';
const MSG_EMPTY = 'File appears to be empty.';
const MSG_LEGACY_DOC = 'Legacy .doc files are not supported. Please save the document as .docx and try again.';
const MSG_RESAVED = 'Bytes restored to disk — future opens will skip the picker';
const TOC_PLACEHOLDER = 'Open a book to see the table of contents';

const READER_TYPES = {
  pdf: 'pdf', epub: 'epub', txt: 'txt', doc: 'docx', docx: 'docx',
  mobi: 'mobi', azw: 'mobi', azw3: 'mobi', fb2: 'fb2', cbz: 'cbz',
  html: 'html', htm: 'html', md: 'md', nrv: 'nrv',
};

// Looked up by name when the bytes are there, so a loader defined by a later
// script is found; a missing one is reported like a type nobody can open.
const LOADER_NAMES = {
  pdf: 'loadPDF', epub: 'loadEPUB', docx: 'loadDOCX', mobi: 'loadMOBI',
  fb2: 'loadFB2', cbz: 'loadCBZ', html: 'loadHTMLBook', md: 'loadMarkdown',
};

// Lives as long as the page: lets a book opened during this run reopen
// without a file chooser. Entries are never removed.
const _sessionFileCache = new Map();

function isCurrentOpen(seq) {
  return seq === state._openSeq;
}

// The resume page is written by the caller before loadFile and read by the
// PDF view after the reset, under the same name. The dispatcher marks the
// value it keeps across the reset with its open, so a page that one open
// left unused is neither shown by a later book nor taken as a new hand-over.
let _takeHandedResumePage;
let _keepResumePageFor;
(function ownResumePage() {
  let value = state._resumePage == null ? null : state._resumePage;
  let owner = null;
  Object.defineProperty(state, '_resumePage', {
    configurable: true,
    enumerable: true,
    get() {
      if (owner === null || owner === state._openSeq) return value;
      return null;
    },
    set(v) {
      value = v === undefined ? null : v;
      owner = null;
    },
  });
  _takeHandedResumePage = () => {
    const handed = owner === null ? value : null;
    value = null;
    owner = null;
    return handed;
  };
  _keepResumePageFor = (seq, page) => {
    value = page;
    owner = page == null ? null : seq;
  };
})();

function getFileType(name) {
  const m = /\.(\w+)$/.exec(String(name == null ? '' : name));
  if (!m) return null;
  const ext = m[1].toLowerCase();
  return Object.prototype.hasOwnProperty.call(READER_TYPES, ext) ? READER_TYPES[ext] : null;
}

// Shared by the file and section titles once the extension is gone.
function _dispatchTitleWords(s) {
  s = s.replace(/[-_]+/g, ' ');
  s = s.replace(/([a-z])([A-Z])/g, '$1 $2');
  // "HTMLPrimer": the last capital starts the next word, the rest stay an
  // abbreviation.
  s = s.replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2');
  return s;
}

function _dispatchCapitaliseWords(s) {
  // Only ASCII letters change case; a letter after a letter of another
  // script is inside its word, not at its start.
  return s.replace(/(?<![\p{L}\p{N}_])[a-z]/gu, (c) => c.toUpperCase());
}

function cleanFileName(name) {
  let s = String(name == null ? '' : name).replace(/\.[^.]+$/, '');
  s = _dispatchTitleWords(s);
  s = s.replace(/\s+/g, ' ').trim();
  return _dispatchCapitaliseWords(s);
}

function setBookTitle(title) {
  state.bookTitle = title ? String(title) : cleanFileName(state.fileName);
  const el = document.getElementById('book-title');
  if (el) el.textContent = state.bookTitle;
}

function showReaderMode(mode) {
  const isPdf = mode === 'pdf';
  const epub = document.getElementById('epub-container');
  if (epub) epub.style.display = mode === 'epub' ? 'block' : 'none';
  const txt = document.getElementById('txt-viewer');
  if (txt) txt.style.display = mode === 'txt' ? 'block' : 'none';
  const canvas = document.getElementById('canvas-area');
  if (canvas) {
    if (isPdf) canvas.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());
    canvas.style.padding = isPdf ? '' : '0';
    canvas.style.overflow = mode === 'epub' ? 'hidden' : 'auto';
    canvas.style.alignItems = isPdf ? '' : 'stretch';
  }
  const pdfControls = document.getElementById('pdf-view-controls');
  if (pdfControls) pdfControls.classList.toggle('hidden', !isPdf);
  const typeBtn = document.getElementById('type-drawer-btn');
  if (typeBtn) {
    typeBtn.style.opacity = isPdf ? '0.4' : '1';
    const tip = isPdf
      ? 'Typography (theme only — PDF text is part of the page image)'
      : 'Typography — font, size, line spacing';
    typeBtn.setAttribute('data-tip', tip);
  }
  const fontRow = document.getElementById('font-family-row');
  if (fontRow) fontRow.classList.toggle('disabled', isPdf);
  const fontHint = document.getElementById('font-family-hint');
  if (fontHint) fontHint.classList.toggle('hidden', !isPdf);
}

function _dispatchSetText(id, text) {
  const el = document.getElementById(id);
  if (el) el.textContent = text;
}

function resetReader(opts) {
  const keepBundle = Boolean(opts && opts.keepBundle);

  // While the state still describes the closing book: its pending position
  // is saved now, for that book, not into the next one's record.
  runLogged('reset', 'flushLibraryProgress', flushLibraryProgress);
  // No book is open again after a crash that came while this one closes or
  // the next one opens.
  runLogged('reset', 'forgetOpenBook', forgetOpenBook);

  runLogged('reset', 'ttsStop', ttsStop);
  runLogged('reset', 'endSession', endSession);
  // The next book starts with no session clock and an empty page log.
  runLogged('reset', 'resetSessionTracking', resetSessionTracking);

  state._pendingLibrarySave = null;
  state._lastPendingSave = null;
  state._libId = null;
  state._pendingLibraryId = null;
  // A catalogue download marks its own open once loadFile has taken it, so
  // whatever is left here belongs to the closing book (or to one that never
  // finished loading) and must not reach the next.
  state._autoSaveLocal = false;
  state._pendingGbMeta = null;
  state.currentFile = null;
  state.currentAB = null;
  state._contentHash = null;

  _pendingHighlightColor = null;
  _pendingNoteMode = false;
  runLogged('reset', 'updateAnnotationBtnArmed', updateAnnotationBtnArmed, null);

  runLogged('reset', 'closeSearch', closeSearch);
  runLogged('reset', 'dismissSavePrompt', dismissSavePrompt);

  // What the closing book's engines hold is let go; one that fails to close
  // must not keep the next book from opening.
  const observer = window._epubResizeObserver;
  if (observer) runLogged('reset', 'EPUB resize observer', () => observer.disconnect());
  window._epubResizeObserver = null;
  for (const held of [state.epubRendition, state.epubBook, state.pdfDoc]) {
    if (held) runLogged('reset', 'destroy', () => held.destroy());
  }
  state.epubRendition = null;
  state.epubBook = null;
  state.pdfDoc = null;

  state.currentPage = 1;
  state.totalPages = 0;
  state.fullText = '';
  state.epubTextStarts = [];
  state._pdfTextPending = false;
  state._txtPagesPending = false;
  state._cachedWordCount = null;
  state.bookTitle = '';
  state.chapterTexts = [];
  state._chaptersReady = null;
  state._cbzFiles = null;
  state._cbzZip = null;
  state._cbzCoverDataUrl = null;
  state.nlp = null;
  // The word lookup must not find the previous book's words in a book that
  // gets no analysis (a comic, a very short text).
  state.wordFreqMap = Object.create(null);
  state.wordRankMap = Object.create(null);
  state.searchResults = [];
  state._tocLabelMap = {};

  if (!keepBundle) {
    state._pendingNrvSource = null;
    state._pendingNrvSubjects = [];
    state._nrvSandboxAnnotations = null;
    state._nrvSandboxIntegrated = false;
    const banner = document.getElementById('nrv-sandbox-banner');
    if (banner) banner.remove();
  }

  renderingPages.clear();
  const canvas = document.getElementById('canvas-area');
  if (canvas) canvas.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());
  const margin = document.getElementById('txt-margin-col');
  if (margin) margin.remove();
  for (const id of ['epub-container', 'txt-viewer']) {
    const el = document.getElementById(id);
    if (el) {
      el.innerHTML = '';
      el.style.display = 'none';
    }
  }
  state.txtPages = [];
  state.txtCurrentPage = 1;

  const pageInput = document.getElementById('page-input');
  if (pageInput) pageInput.value = '1';
  _dispatchSetText('page-total', '/ —');
  const bar = document.getElementById('progress-bar');
  if (bar) bar.style.width = '0%';
  _dispatchSetText('stat-pct', '0%');
  _dispatchSetText('stat-words', '—');
  const toc = document.getElementById('toc-list');
  if (toc) {
    toc.textContent = '';
    const ph = document.createElement('div');
    ph.style.cssText = 'text-align:center;font-size:12px;color:var(--ink4);padding:20px';
    ph.textContent = TOC_PLACEHOLDER;
    toc.appendChild(ph);
  }
  const panelEmpty = document.getElementById('panel-empty');
  if (panelEmpty) panelEmpty.style.display = '';
  const panelContent = document.getElementById('panel-content');
  if (panelContent) panelContent.style.display = 'none';
  for (const id of ['kw-list', 'ent-list', 'search-results']) {
    const el = document.getElementById(id);
    if (el) el.innerHTML = '';
  }
  _dispatchSetText('search-count', '');
  _dispatchSetText('stat-grade', '');

  if (canvas) {
    canvas.style.padding = '';
    canvas.style.overflow = '';
    canvas.style.alignItems = '';
  }
}

function _dispatchBookKey(file) {
  try { return bookId(file.name, file.size); } catch (_) { return null; }
}

function _dispatchReadBytes(file) {
  if (file && typeof file.arrayBuffer === 'function') return Promise.resolve().then(() => file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

// A compound binary file: what Word wrote before .docx.
function _dispatchIsLegacyDoc(ab) {
  const b = new Uint8Array(ab, 0, Math.min(4, ab.byteLength));
  return b.length === 4 && b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0;
}

// Two different files can share a library id (names in other scripts map to
// the same key); a record saved from another name, or holding other content,
// is not this book.
function _dispatchRecordIsOtherBook(rec, name) {
  if (rec.name != null && rec.name !== name) return true;
  return Boolean(rec.contentHash && state._contentHash && rec.contentHash !== state._contentHash);
}

function _dispatchLookUpLibraryId(seq, key, name) {
  if (key == null) return Promise.resolve();
  return Promise.resolve().then(() => libGet(key)).then((rec) => {
    if (!isCurrentOpen(seq) || !rec || _dispatchRecordIsOtherBook(rec, name)) return;
    state._libId = rec.id;
    updateMenuState();
  }).catch(() => {});
}

// A handed-over library id is the record being opened and stays; an id found
// by the name-and-size key gives way when its record holds other content.
function _dispatchMatchContentHash(seq, ab, handedId) {
  return Promise.resolve().then(() => computeContentHash(ab)).then((hash) => {
    if (!hash || !isCurrentOpen(seq)) return null;
    const before = getBestBookKey();
    state._contentHash = hash;
    if (before !== hash) runLogged('open', 'relistBookMarks', relistBookMarks);
    if (handedId != null) return null;
    return Promise.resolve(libGetAll()).then((records) => {
      if (!isCurrentOpen(seq) || !Array.isArray(records)) return;
      const known = state._libId;
      if (known != null) {
        const current = records.find((r) => r && r.id === known);
        if (!current || !current.contentHash || current.contentHash === hash) return;
      }
      const rec = records.find((r) => r && r.contentHash === hash);
      state._libId = rec ? rec.id : null;
      if (state._libId !== known) updateMenuState();
    });
  }).catch(() => {});
}

// Writes the bytes only into the record the request names, and only when
// this open is that record's book.
function _dispatchResaveToDisk(requestId, handedId, key, file, ab) {
  if (!IS_NATIVE || requestId == null) return;
  const own = handedId != null ? handedId === requestId : key === requestId;
  if (!own) return;
  (async () => {
    const rec = await libGet(requestId);
    if (!rec) return;
    // The record keeps its name and hash: bytes of another book stored
    // under it would stand in for the book it names.
    if (!(await libFileMatchesRecord(rec, file))) {
      console.warn('auto-save-to-disk skipped: the file is not the book of record', requestId);
      return;
    }
    await NorvaStorage.saveFile(rec, ab, 'local');
    await libPut(rec);
    notify(MSG_RESAVED);
  })().catch((err) => console.error('auto-save-to-disk failed:', err));
}

// A loader reports its own failures; one that throws past that must still
// not leave the overlay over the page.
function _dispatchRunLoader(seq, name, arg) {
  const onFail = (err) => {
    if (!isCurrentOpen(seq)) return;
    console.error(name + ' failed:', err);
    failOpen('Could not open the book: ' + sanitizeErrMsg(errorMessage(err)));
  };
  try {
    const r = window[name](arg, seq);
    if (r && typeof r.then === 'function') r.then(null, onFail);
  } catch (err) {
    onFail(err);
  }
}

// The page an open starts at: the page handed over with it, else, for a
// book the library recognises (by its name and size or by its content, also
// when it comes from a drop, a dialog or a launch), the page its record was
// left at. Loaders ask for it before drawing the first page, so a library
// book never opens at page 1 and then saves page 1 over its position.
let _dispatchOpenStart = { seq: 0, page: Promise.resolve(1) };

function _dispatchSavedPageOnceKnown(seq, lookups) {
  return Promise.all(lookups.map((p) => Promise.resolve(p).catch(() => {}))).then(async () => {
    if (!isCurrentOpen(seq) || state._libId == null) return 1;
    const rec = await libGet(state._libId);
    const page = rec ? Math.floor(Number(rec.lastPage)) : 1;
    return page > 1 ? page : 1;
  }).catch(() => 1);
}

// Resolves to a page number of 1 or more for the open `seq`; 1 for an open
// that is no longer the current one.
function openStartPage(seq) {
  return _dispatchOpenStart.seq === seq ? _dispatchOpenStart.page : Promise.resolve(1);
}

// A document handed over by path (a drop, a launch, the Open dialog) that
// the host could not read: gone, locked, or not a plain file. Nothing was
// opened, so the open book stays. The caller logs the cause.
function refuseUnreadableFile() {
  notify(MSG_UNREADABLE);
}
window.refuseUnreadableFile = refuseUnreadableFile;

// opts (optional): {fromBundle: true, title} when the bundle loader opens
// the book inside a bundle, whose sandbox, source and title stay in place.
function loadFile(file, opts) {
  const o = opts || {};
  // What the caller handed over belongs to this one open, also when it is
  // refused below: nothing is left for the next open to inherit.
  const handedLibraryId = state._pendingLibraryId == null ? null : state._pendingLibraryId;
  const handedResume = _takeHandedResumePage();
  state._pendingLibraryId = null;
  // Taken now, not when the bytes arrive: a request made for this open must
  // not be read by an open that starts while these bytes are still loading.
  const resaveRequest = state._needsAutoSaveToDisk == null ? null : state._needsAutoSaveToDisk;
  state._needsAutoSaveToDisk = null;

  if (!file) return;
  if (Number(file.size) > MAX_FILE_BYTES) {
    notify(MSG_TOO_LARGE);
    return;
  }
  const type = getFileType(file.name);
  if (!type) {
    notify(MSG_UNSUPPORTED);
    return;
  }

  const seq = ++state._openSeq;
  resetReader({ keepBundle: Boolean(o.fromBundle) });
  _keepResumePageFor(seq, handedResume);

  state.fileName = file.name;
  state.fileType = type;
  if (handedLibraryId != null) state._libId = handedLibraryId;
  setBookTitle(o.fromBundle && o.title ? o.title : cleanFileName(file.name));

  const dz = document.getElementById('drop-zone');
  if (dz) dz.classList.add('hidden');
  showLoading('Opening file…', 0);

  const key = _dispatchBookKey(file);
  const lookup = _dispatchLookUpLibraryId(seq, key, file.name);
  let hashLookupDone;
  const hashLookup = new Promise((resolve) => { hashLookupDone = resolve; });
  const handedPage = Math.floor(Number(handedResume));
  _dispatchOpenStart = {
    seq,
    page: handedPage >= 1 ? Promise.resolve(handedPage) : _dispatchSavedPageOnceKnown(seq, [lookup, hashLookup]),
  };

  _dispatchReadBytes(file).then((ab) => {
    if (!isCurrentOpen(seq)) return;
    if (type === 'nrv') {
      loadNrvBundle(ab, seq);
      return;
    }
    if (byteLengthOf(ab) === 0) {
      failOpen(MSG_EMPTY);
      return;
    }
    if (type === 'txt') {
      // Plain text has no content hash to match.
      hashLookupDone();
      if (looksBinary(ab)) {
        failOpen('Error reading file: not a text file');
        return;
      }
      const text = decodeBookText(ab);
      if (!/\S/.test(text)) {
        failOpen(MSG_EMPTY);
        return;
      }
      state._pendingLibrarySave = { file, ab };
      state.currentFile = file;
      state.currentAB = ab;
      if (key != null) _sessionFileCache.set(key, { file, ab });
      const onFail = (err) => {
        if (!isCurrentOpen(seq)) return;
        failOpen('Error reading file: ' + sanitizeErrMsg(errorMessage(err)));
      };
      try {
        const r = loadTXT(text, seq);
        if (r && typeof r.then === 'function') r.then(null, onFail);
      } catch (err) {
        onFail(err);
      }
      return;
    }

    if (type === 'docx' && _dispatchIsLegacyDoc(ab)) {
      failOpen(MSG_LEGACY_DOC);
      return;
    }
    state._pendingLibrarySave = { file, ab };
    state.currentFile = file;
    state.currentAB = ab;
    state._contentHash = null;
    if (key != null) _sessionFileCache.set(key, { file, ab });
    if (handedLibraryId != null) _sessionFileCache.set(handedLibraryId, { file, ab });

    _dispatchResaveToDisk(resaveRequest, handedLibraryId, key, file, ab);

    hashLookupDone(_dispatchMatchContentHash(seq, ab, handedLibraryId));

    const loader = LOADER_NAMES[type] || 'loadDOCX';
    if (typeof window[loader] !== 'function') {
      failOpen(MSG_UNSUPPORTED);
      return;
    }
    _dispatchRunLoader(seq, loader, ab);
  }, () => {
    if (!isCurrentOpen(seq)) return;
    failOpen(MSG_UNREADABLE);
  });
}

window.loadFile = loadFile;
