// The reader state: one record for the page's lifetime. Its fields are reset
// and refilled when a book opens, never the object itself, so every module
// may keep a reference to it.
const state = {
  fileType: null,
  fileName: '',
  bookTitle: '',
  currentFile: null,
  currentAB: null,
  _contentHash: null,
  pdfDoc: null,
  currentPage: 1,
  totalPages: 0,
  zoom: 1.0,
  spreadMode: false,
  fullText: '',
  chapterTexts: [],
  bookmarks: [],
  highlights: [],
  nlp: null,
  readingMode: false,
  sidebarOpen: true,
  panelOpen: true,
  epubBook: null,
  epubRendition: null,
  txtPages: [],
  _libId: null,
  _resumePage: null,
  _pendingLibraryId: null,
  _pendingResumePage: null,
  noteFilter: 'all',
  fontFamily: 'Lora',
  fontSize: 17,
  lineHeight: 1.7,
  maxWidth: 680,
  theme: 'light',
  wordFreqMap: {},
  wordRankMap: {},
};

// The desktop shell publishes its page interface before any page script
// runs; every storage, file and print path branches on its presence.
const IS_NATIVE = typeof window.__NORVA_SHELL__ === 'object' && window.__NORVA_SHELL__ !== null;

// Asked for on every page turn, so the tokenizer runs once per opened book;
// the reader reset clears the cache.
function getCachedWordCount() {
  if (typeof state._cachedWordCount === 'number') return state._cachedWordCount;
  if (!state.fullText) return 0;
  if (typeof tokenize !== 'function') return 0;
  const tokens = tokenize(state.fullText);
  state._cachedWordCount = tokens && typeof tokens.length === 'number' ? tokens.length : 0;
  return state._cachedWordCount;
}

// Each stored value is read by itself: one that is missing or does not parse
// leaves its field at the initial value and the page starts all the same.
function loadPersisted() {
  const read = (key) => {
    try { return localStorage.getItem(key); } catch (_) { return null; }
  };
  const step = (fn) => {
    try { fn(); } catch (_) { /* keep the initial value */ }
  };

  for (const [key, field] of [['norva_highlights', 'highlights'], ['norva_bookmarks', 'bookmarks']]) {
    step(() => {
      const text = read(key);
      if (text === null) return;
      const list = JSON.parse(text);
      // Later writes replace the stored list whole; anything but a list
      // would be lost or break them.
      if (Array.isArray(list)) state[field] = list;
    });
  }

  for (const [key, field] of [['norva_font_size', 'fontSize'], ['norva_line_height', 'lineHeight'], ['norva_max_width', 'maxWidth']]) {
    step(() => {
      const text = read(key);
      if (text === null || text === '') return;
      const n = parseFloat(text);
      if (Number.isFinite(n)) state[field] = n;
    });
  }
  step(() => {
    const family = read('norva_font_family');
    if (family !== null && family !== '') state.fontFamily = family;
  });

  step(() => {
    const theme = read('norva_theme');
    if (theme === null || theme === '') return;
    state.theme = theme;
    document.documentElement.setAttribute('data-theme', theme === 'light' ? '' : theme);
  });
}
