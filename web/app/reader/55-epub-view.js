// The EPUB view: epub.js lays the book out one section at a time in one
// scrolled column; each section is a page. The book is shown first; its
// contents list, text and analysis follow while the reader is reading.

const EPUB_DISPLAY_TIMEOUT = 20000;
const EPUB_METADATA_TIMEOUT = 3000;
const EPUB_NAVIGATION_TIMEOUT = 5000;
const EPUB_MIN_SIZE = 400;
const MSG_EPUB_TIMEOUT = 'EPUB render timed out — try a different EPUB file';

function withTimeout(promise, ms, label) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Timeout: ' + label)), ms);
    Promise.resolve(promise).then(
      (v) => { clearTimeout(timer); resolve(v); },
      (err) => { clearTimeout(timer); reject(err); },
    );
  });
}

function _epubAreaSize() {
  const area = document.getElementById('canvas-area');
  const w = (area && (area.clientWidth || area.offsetWidth)) || (window.innerWidth ? window.innerWidth - 300 : 0) || 760;
  const h = (area && (area.clientHeight || area.offsetHeight)) || (window.innerHeight ? window.innerHeight - 100 : 0) || 600;
  return { w: Math.max(EPUB_MIN_SIZE, w), h: Math.max(EPUB_MIN_SIZE, h) };
}

function epubSpineItems(book) {
  const spine = book && book.spine;
  return spine ? (spine.spineItems || spine.items || []) : [];
}

function _epubBookTitle(book) {
  const meta = (book && book.packaging && book.packaging.metadata) || {};
  const spine = book && book.spine;
  for (const t of [meta.title, meta['dc:title'], meta.DC_title, spine && spine.title]) {
    if (typeof t === 'string' && t.trim()) return t.trim();
  }
  return '';
}

async function _epubSetTitle(book, seq) {
  const found = _epubBookTitle(book);
  if (found) { setBookTitle(found); return; }
  try {
    const meta = await withTimeout(book.loaded.metadata, EPUB_METADATA_TIMEOUT, 'metadata');
    if (isStaleOpen(seq)) return;
    const t = meta && (meta.title || meta['dc:title']);
    if (typeof t === 'string' && t.trim()) setBookTitle(t.trim());
  } catch {
    // The file-name title stays.
  }
}

// One section per page: the section the location starts in, else the
// renderer's own page count.
function _epubOnRelocated(location) {
  try {
    const start = (location && location.start) || {};
    const href = String(start.href || '').split('#')[0];
    const items = epubSpineItems(state.epubBook);
    const idx = href ? findEpubHref(items, href) : -1;
    const turn = state.epubTurn;
    if (turn && (turn.settled || idx === turn.to)) state.epubTurn = null;
    if (idx >= 0) {
      state.currentPage = idx + 1;
      state.totalPages = items.length;
    } else {
      const shown = start.displayed || {};
      state.currentPage = shown.page || 1;
      if (shown.total) state.totalPages = shown.total;
    }
    const input = document.getElementById('page-input');
    if (input) input.value = String(state.currentPage);
    const total = document.getElementById('page-total');
    if (total && state.totalPages > 1) total.textContent = '/ ' + state.totalPages;
    updateProgress();
    for (const item of document.querySelectorAll('#toc-list .toc-item[data-href]')) {
      item.classList.toggle('active', epubHrefMatch(item.dataset.href, href) !== null);
    }
  } catch {
    // A location the renderer cannot describe leaves the counters as they were.
  }
}

function _epubBindKeys(doc) {
  if (doc._norvaKeyBound) return;
  doc._norvaKeyBound = true;
  doc.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') window.postMessage({ type: 'keydown', key: 'Escape' }, '*');
  });
}

// Where a section's frame sits in the page: its events and selections are
// in the frame's own coordinates.
function _epubFrameBox(doc) {
  const frame = doc && doc.defaultView && doc.defaultView.frameElement;
  return frame ? frame.getBoundingClientRect() : { left: 0, top: 0 };
}

// The selection inside a shown section, with its frame's box, or null.
function epubFrameSelection() {
  if (state.fileType !== 'epub') return null;
  for (const doc of epubLiveDocuments(state.epubRendition)) {
    const sel = doc.getSelection ? doc.getSelection() : null;
    if (sel && !sel.isCollapsed && sel.rangeCount && sel.toString().trim()) return { sel, box: _epubFrameBox(doc) };
  }
  return null;
}

function _epubBindSelection(doc) {
  if (doc._norvaMouseBound) return;
  doc._norvaMouseBound = true;
  doc.addEventListener('dblclick', (e) => {
    const box = _epubFrameBox(doc);
    lookupSelectedWord(doc.getSelection ? doc.getSelection() : null, box.left + e.clientX, box.top + e.clientY);
  });
  doc.addEventListener('mouseup', () => {
    try {
      const sel = doc.getSelection ? doc.getSelection() : null;
      const text = sel && !sel.isCollapsed ? sel.toString().trim() : '';
      if (!text || !sel.rangeCount) return;
      const box = _epubFrameBox(doc);
      const r = sel.getRangeAt(0).getBoundingClientRect();
      const rect = {
        left: box.left + r.left + window.scrollX, top: box.top + r.top + window.scrollY + 8, width: r.width,
      };
      if (captureSelection(text, rect)) sel.removeAllRanges();
    } catch (err) {
      console.warn('[epub] selection failed:', err);
    }
  });
}

function _epubOnRendered(rendition) {
  runLogged('epub', 'applyEpubStyles', applyEpubStyles, rendition);
  forceEpubSingleColumn();
  placeEpubSectionStart();
  setTimeout(forceEpubSingleColumn, 150);
  if (state.readingMode) setTimeout(() => runLogged('epub', 'updateReadingStripActive', updateReadingStripActive), 200);
  runLogged('epub', 'debouncedReapplyEpubHighlights', debouncedReapplyEpubHighlights);
  runLogged('epub', 'renderMarginMarks', renderMarginMarks);
  for (const doc of epubLiveDocuments(rendition)) {
    _epubBindKeys(doc);
    _epubBindSelection(doc);
    bindEpubAlongInput(doc);
  }
}

// The renderer lays its section out again on a resize, so only a real
// change of the area's size is passed on (the observer also reports the
// size it starts with).
function _epubWatchArea(rendition) {
  const area = document.getElementById('canvas-area');
  const container = document.getElementById('epub-container');
  if (!area || !container || typeof ResizeObserver !== 'function') return;
  let last = { w: container.clientWidth, h: container.clientHeight };
  let waiting = false;
  const onResize = () => {
    if (state.fileType !== 'epub' || state.epubRendition !== rendition) return;
    if (!area.clientWidth || !area.clientHeight) return;
    if (!rendition.location) {
      // The first section is still being laid out, and a resize now would
      // clear it for good: the size is passed on once it shows.
      if (!waiting) {
        waiting = true;
        rendition.once('relocated', () => {
          waiting = false;
          onResize();
        });
      }
      return;
    }
    // The same floor as at the start: a renderer squeezed below it would
    // decide on its own layout.
    const w = Math.max(EPUB_MIN_SIZE, area.clientWidth);
    const h = Math.max(EPUB_MIN_SIZE, area.clientHeight);
    if (w === last.w && h === last.h) return;
    last = { w, h };
    keepEpubAlongPlace();
    container.style.width = w + 'px';
    container.style.height = h + 'px';
    try {
      rendition.resize(w, h);
    } catch {
      // A renderer between sections resizes on its next one.
    }
    setTimeout(forceEpubSingleColumn, 100);
  };
  const observer = new ResizeObserver(onResize);
  observer.observe(area);
  window._epubResizeObserver = observer;
}

// --- contents ---------------------------------------------------------------------

function _epubTocMessage(container, text, padding) {
  const line = document.createElement('div');
  line.className = 'toc-empty';
  line.style.cssText = `font-size:12px;color:var(--ink4);padding:${padding}px;` + (padding === 16 ? 'text-align:center;' : '');
  line.textContent = text;
  container.replaceChildren(line);
}

function _epubTocChildren(entry) {
  const kids = entry && (entry.subitems || entry.children);
  return Array.isArray(kids) ? kids : [];
}

// The list is built from a queue, not by recursion, so a contents tree
// nested hundreds deep cannot exhaust the stack. A long list is made and
// appended a slice of rows at a time, each slice laid out in a turn of its
// own (a book of two thousand sections would stall the page for its first
// layout); answers false when a newer open began meanwhile.
const EPUB_TOC_ROWS_AT_ONCE = 200;

async function buildEpubTOC(entries, rendition, seq = state._openSeq) {
  const list = document.getElementById('toc-list');
  if (!list) return true;
  list.replaceChildren();
  if (!Array.isArray(entries) || !entries.length) {
    _epubTocMessage(list, 'No table of contents available', 16);
    return true;
  }
  const pace = loaderDrawPacer(seq, EPUB_TOC_ROWS_AT_ONCE);
  let rows = [];
  const book = (rendition && rendition.book) || state.epubBook;
  const stack = entries.slice().reverse().map((entry) => ({ entry, level: 0 }));
  while (stack.length) {
    const { entry, level: depth } = stack.pop();
    const item = document.createElement('div');
    item.className = 'toc-item' + (depth === 1 ? ' lvl2' : depth >= 2 ? ' lvl3' : '');
    item.textContent = String((entry && (entry.label || entry.title)) || '—').trim() || '—';
    if (entry && entry.href) {
      const target = epubTocTarget(book, entry.href);
      item.dataset.href = epubTocAddress(target, entry.href);
      item.addEventListener('click', () => {
        if (!showEpubTocEntry(rendition, target)) return;
        for (const other of document.querySelectorAll('#toc-list .toc-item')) other.classList.remove('active');
        item.classList.add('active');
      });
    }
    rows.push(item);
    const kids = _epubTocChildren(entry);
    for (let i = kids.length - 1; i >= 0; i--) stack.push({ entry: kids[i], level: depth + 1 });
    if (rows.length >= EPUB_TOC_ROWS_AT_ONCE && stack.length) {
      appendTocRows(list, rows);
      pace.drew(rows.length);
      rows = [];
      if (!(await pace())) return false;
    }
  }
  appendTocRows(list, rows);
  return true;
}

function _epubLabelMap(entries, book) {
  const map = {};
  const stack = (entries || []).slice().reverse();
  while (stack.length) {
    const entry = stack.pop();
    const label = entry && (entry.label || entry.title);
    if (entry && entry.href && label) {
      const key = epubTocAddress(epubTocTarget(book, entry.href), entry.href).split('#')[0].replace(/^\/+/, '');
      if (!(key in map)) map[key] = String(label).trim();
    }
    const kids = _epubTocChildren(entry);
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return map;
}

async function _epubBuildContents(book, rendition, seq) {
  try {
    let toc = book.navigation && book.navigation.toc;
    if (!toc || !toc.length) {
      try {
        const nav = await withTimeout(book.loaded.navigation, EPUB_NAVIGATION_TIMEOUT, 'navigation');
        toc = nav && nav.toc;
      } catch {
        const nav = await book.loadNavigation(book.packaging);
        toc = nav && nav.toc;
      }
    }
    if (isStaleOpen(seq)) return;
    if (!(await buildEpubTOC(toc || [], rendition, seq))) return;
    state._tocLabelMap = _epubLabelMap(toc || [], book);
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.warn('[epub] contents failed:', err);
    const list = document.getElementById('toc-list');
    if (list) _epubTocMessage(list, 'No contents available', 12);
  }
}

// --- showing a section ---------------------------------------------------------

// Shows one spine item. A section the archive refuses (or the renderer
// cannot show) would leave the display pending until its time limit, so its
// failure is caught as it happens; failures of other entries (the text
// extraction reads sections meanwhile) are not this display's. A display
// that settles only after the next has begun (a turn made as a section
// appears) must not stop the next one hearing of its own failure.
async function _epubDisplayOnce(book, rendition, item, number) {
  const path = epubEntryPath(String(item.url || item.href || '').split('#')[0]);
  const watchers = book.archive && book.archive.requestFailureWatchers;
  let onError = null;
  let watch = null;
  const failed = new Promise((resolve, reject) => {
    onError = reject;
    watch = (err, failedPath) => { if (!failedPath || failedPath === path) reject(err); };
    if (watchers) watchers.add(watch);
    if (typeof rendition.on === 'function') rendition.on('displayError', onError);
  });
  try {
    // An item without an address is shown by its number, as a jump does.
    const shown = rendition.display(item.href || number);
    await withTimeout(Promise.race([shown, failed]), EPUB_DISPLAY_TIMEOUT, 'rendition.display');
  } finally {
    if (watchers) watchers.delete(watch);
    if (typeof rendition.off === 'function') rendition.off('displayError', onError);
  }
}

// Shows spine item `index`, or, when the book refuses it (a section too
// large to unpack, or missing), says so and shows the nearest readable one
// in the direction `step`. Answers the index shown; throws the first
// failure when none in that direction can be shown, and at once on a
// time-out, which no other section would mend.
async function showReadableEpubSection(book, rendition, index, step) {
  const items = epubSpineItems(book);
  let first = null;
  for (let i = index; i >= 0 && i < items.length; i += step) {
    try {
      await _epubDisplayOnce(book, rendition, items[i] || {}, i + 1);
      return i;
    } catch (err) {
      if (/^Timeout/.test(errorMessage(err))) throw err;
      console.warn('[epub] section not shown:', err);
      notify('EPUB error: ' + sanitizeErrMsg(errorMessage(err)).slice(0, 80));
      if (!first) first = err;
    }
  }
  throw first || new Error('No section to show');
}

function _epubShowFrom(from, to, step) {
  const book = state.epubBook;
  const rendition = state.epubRendition;
  const seq = state._openSeq;
  const turn = { rendition, to, settled: false };
  state.epubTurn = turn;
  showReadableEpubSection(book, rendition, to, step).catch(() => {
    if (isStaleOpen(seq) || state.epubRendition !== rendition || from === to) return null;
    return showReadableEpubSection(book, rendition, from, -step);
  }).then((shown) => {
    // Where the turn landed (past any refused section); nowhere: the
    // counter says again where the reader is.
    if (Number.isInteger(shown)) turn.to = shown;
    else if (state.epubTurn === turn) state.epubTurn = null;
  }, (err) => {
    console.warn('[epub] section not shown:', err);
    if (state.epubTurn === turn) state.epubTurn = null;
  }).finally(() => { turn.settled = true; });
}

// The section a turn starts from: the one a turn still under way is
// showing, else the one shown. The counter follows the renderer's
// relocation, which can come after the section has been shown, so a second
// press before then would show the first press's section again; the turn
// is forgotten once a relocation reports its section, or any relocation
// after it has landed.
function _epubTurnFrom() {
  const turn = state.epubTurn;
  if (turn && turn.rendition === state.epubRendition) return turn.to;
  return state.currentPage - 1;
}

// A page turn: the next or previous spine item, past any the book refuses;
// when none that way can be shown, the section the reader was on again.
function turnEpubSection(step) {
  const turn = state.epubTurn;
  const turning = turn && !turn.settled && turn.rendition === state.epubRendition;
  // The section on screen is on its way out: its own scroll is not a turn.
  if (!turning && scrollEpubAlong(step)) return;
  const items = epubSpineItems(state.epubBook);
  const from = _epubTurnFrom();
  const to = from + step;
  if (!state.epubRendition || to < 0 || to >= items.length) return;
  noteEpubArrival(step < 0);
  _epubShowFrom(from, to, step);
}

// A jump to spine item `index` (0-based), with the same care.
function showEpubSection(index) {
  const from = _epubTurnFrom();
  noteEpubArrival(false);
  _epubShowFrom(from, index, index >= from ? 1 : -1);
}

// --- the loader -----------------------------------------------------------------

async function _epubShow(book, seq) {
  const container = document.getElementById('epub-container');
  container.replaceChildren();
  await nextTwoFrames();
  if (isStaleOpen(seq)) return null;
  const { w, h } = _epubAreaSize();
  container.style.width = w + 'px';
  container.style.height = h + 'px';
  const rendition = book.renderTo(container, {
    width: w, height: h, spread: 'none', minSpreadWidth: 9999999, flow: 'scrolled-doc',
    // Each frame parses its section as XHTML from an in-memory file, so it
    // shows exactly the document that was cleaned (an HTML reading of the
    // same markup could find elements the cleaning never saw).
    method: 'blobUrl',
    // The web view fires none of the page's own listeners (selection, keys,
    // clicks, the renderer's relocation) in a frame whose sandbox forbids
    // scripts, so the sandbox allows them; the book's own code still never
    // runs: it is cleaned out, the section's policy forbids every script,
    // and the document is checked again once shown.
    allowScriptedContent: true,
  });
  rendition.hooks.content.register((contents) => { verifyEpubLiveDocument(contents && contents.document); });
  state.epubRendition = rendition;
  rendition.on('relocated', _epubOnRelocated);
  rendition.on('rendered', () => _epubOnRendered(rendition));
  applyEpubStyles(rendition);
  setLoadMsg('Rendering…', 55);
  if (!(await revealReader(seq))) return null;
  // A library book opens at the section its record was left at; any other
  // at the first section the book reads in order (a cover may stand aside).
  const items = epubSpineItems(book);
  const saved = await openStartPage(seq);
  if (isStaleOpen(seq)) return null;
  const first = Math.max(0, items.findIndex((item) => item && item.linear !== false));
  const start = saved > 1 && items.length ? Math.min(saved, items.length) - 1 : first;
  await showReadableEpubSection(book, rendition, start, 1);
  if (isStaleOpen(seq)) return null;
  forceEpubSingleColumn();
  setTimeout(forceEpubSingleColumn, 100);
  setTimeout(forceEpubSingleColumn, 500);
  return rendition;
}

async function loadEPUB(arrayBuffer, seq = state._openSeq) {
  let book = null;
  try {
    showLoading('Loading EPUB engine…', 10);
    const engine = await docLibrary('ePub');
    if (isStaleOpen(seq)) return;
    if (typeof engine !== 'function') throw new Error('The EPUB engine is not available');
    setLoadMsg('Parsing EPUB…', 35);
    const opening = openGuardedEpub(arrayBuffer);
    book = opening.book;
    // Sections are cleaned as they load, before their frames or their text
    // see them.
    book.spine.hooks.content.register((doc) => { cleanEpubSection(doc); });
    await opening.opened;
    // Last of the serialising steps (the renderer puts the book's file
    // addresses in first): the markup as the frame will read it.
    book.spine.hooks.serialize.register((output, section) => { section.output = sanitizeEpubMarkup(section.output); });
    await prepareReadiumSheets();
    if (isStaleOpen(seq)) { book.destroy(); return; }
    state.epubBook = book;
    showReaderMode('epub');
    const rendition = await _epubShow(book, seq);
    if (!rendition) return;
    await _epubSetTitle(book, seq);
    if (isStaleOpen(seq)) return;
    _epubOnRendered(rendition);
    _epubWatchArea(rendition);

    setLoadMsg('Building contents…', 72);
    await _epubBuildContents(book, rendition, seq);
    if (isStaleOpen(seq)) return;
    setLoadMsg('Extracting text…', 82);
    await extractEpubText(book, seq);
    if (isStaleOpen(seq)) return;
    setLoadMsg('Analysing…', 92);
    await runLoaderAnalysis();
    if (isStaleOpen(seq)) return;
    finishOpen();
  } catch (err) {
    if (isStaleOpen(seq)) {
      if (book && state.epubBook !== book) runLogged('epub', 'destroy', () => book.destroy());
      return;
    }
    console.error('EPUB load error:', err);
    const msg = sanitizeErrMsg(errorMessage(err));
    failOpen(/Timeout/.test(msg) && /display/.test(msg) ? MSG_EPUB_TIMEOUT : 'EPUB error: ' + msg.slice(0, 80));
  }
}
