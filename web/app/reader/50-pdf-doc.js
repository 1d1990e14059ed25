// The PDF document: PDF books opened and read with MuPDF (its WebAssembly
// build, the page global `mupdf`): the document checked at open, its text
// extracted once for analysis and search, its contents list, and the loader.
// The pages themselves are drawn by 52-pdf-page.js.
//
// MuPDF objects live in the WebAssembly heap, which the garbage collector
// does not see: every page, pixmap, structured text and outline iterator is
// destroyed as soon as it has been used, also when a step throws. The
// document itself lives until the reader reset of the next open.

const PDF_MIME = 'application/pdf';
const PDF_FIT_MARGIN = 64;
const PDF_DEFAULT_AREA_WIDTH = 760;
const PDF_TOC_ITEMS = 12;
const PDF_CHAPTERS = 10;
const PDF_YIELD_EVERY = 10;
const MSG_PDF_DAMAGED = 'This PDF appears damaged: some pages could not be read.';

// --- helpers ---------------------------------------------------------------------

function _pdfDestroy(obj) {
  if (!obj || typeof obj.destroy !== 'function') return;
  try { obj.destroy(); } catch (err) { console.warn('[pdf] destroy failed:', err); }
}

// A document destroyed under a running step (the next open's reset) has its
// pointer set to 0; touching it again would hand MuPDF a null document.
function _pdfGone(doc) {
  return !doc || doc.pointer === 0;
}

// Opens the bytes and checks that the document can be read at all. Errors
// say what is wrong with the file, so the notice can name the cause; the
// document is destroyed when it cannot be used.
function _pdfOpenDocument(engine, arrayBuffer) {
  if (!engine || !engine.Document || typeof engine.Document.openDocument !== 'function') {
    throw new Error('the PDF engine is not available');
  }
  // Our own buffer, so it is freed also when opening throws; the document
  // keeps its own reference to the bytes.
  const buf = new engine.Buffer(asByteView(arrayBuffer));
  let doc = null;
  try {
    try {
      doc = engine.Document.openDocument(buf, PDF_MIME);
    } catch (err) {
      throw new Error('the file is damaged or not a PDF (' + errorMessage(err) + ')', { cause: err });
    }
    if (typeof doc.needsPassword === 'function' && doc.needsPassword()) {
      throw new Error('the document is password-protected');
    }
    let count;
    try {
      count = doc.countPages();
    } catch (err) {
      throw new Error('the file is damaged or incomplete (' + errorMessage(err) + ')', { cause: err });
    }
    if (!(count > 0)) throw new Error('the document has no pages');
    return { doc, count };
  } catch (err) {
    _pdfDestroy(doc);
    throw err;
  } finally {
    _pdfDestroy(buf);
  }
}

// --- damage ---------------------------------------------------------------------

// A cut-off download or a half-copied file still opens: MuPDF rebuilds what
// it can find, and the pages whose content was lost come out blank or fail
// to load. The reader is told once per document, not on every page turn.
const _pdfDamageTold = new WeakSet();

function _pdfWasRepaired(doc) {
  try {
    const pdf = typeof doc.asPDF === 'function' ? doc.asPDF() : null;
    return Boolean(pdf && pdf.wasRepaired());
  } catch (_) {
    return false;
  }
}

// Called when the document turned out damaged; only the open book's damage
// is told, and only once.
function _pdfTellDamage(doc) {
  if (!doc || state.pdfDoc !== doc || _pdfGone(doc) || _pdfDamageTold.has(doc)) return;
  _pdfDamageTold.add(doc);
  notify(MSG_PDF_DAMAGED);
}

// Runs fn on page `index` (zero-based) of doc and destroys the page after,
// also when fn throws.
function withPdfPage(doc, index, fn) {
  const page = doc.loadPage(index);
  try {
    return fn(page);
  } finally {
    _pdfDestroy(page);
  }
}

// --- text extraction -------------------------------------------------------------

// The book's text page by page. Each chapter is a run of whole pages and its
// text is exactly those pages' text, so the analysis of a chapter speaks of
// that chapter and nothing before it. Resolves to false when the document
// was closed (a newer open) while it was running, else to the number of
// pages whose text could not be read.
async function extractPDFText(doc) {
  const count = doc.countPages();
  const perChapter = Math.max(1, Math.floor(count / PDF_CHAPTERS));
  const pageTexts = [];
  const offsets = [];
  const chapters = [];
  let length = 0;
  let failed = 0;

  for (let i = 1; i <= count; i++) {
    offsets.push(length);
    let text;
    let page = null;
    let stext = null;
    try {
      page = doc.loadPage(i - 1);
      stext = page.toStructuredText();
      text = stext.asText() + '\n';
    } catch (err) {
      console.warn(`PDF text extract failed page ${i}:`, errorMessage(err));
      failed++;
      text = '';
    } finally {
      _pdfDestroy(stext);
      _pdfDestroy(page);
    }
    pageTexts.push(text);
    length += text.length;

    if (i % perChapter === 0 || i === count) {
      const first = i - ((i % perChapter) || perChapter) + 1;
      chapters.push({ title: `Pages ${first}–${i}`, text: pageTexts.slice(first - 1, i).join('') });
    }
    if (i % PDF_YIELD_EVERY === 0 && i < count) {
      await yieldToPage();
      if (_pdfGone(doc)) return false;
    }
  }

  state.fullText = pageTexts.join('');
  state.chapterTexts = chapters;
  state.pdfPageOffsets = offsets;
  return failed;
}

// --- contents ----------------------------------------------------------------------

// The outline read through MuPDF's iterator (which is destroyed afterwards)
// as a tree of {title, page, down}: page is zero-based, absent when the entry
// leads nowhere in the document.
function _pdfReadOutline(doc) {
  const iter = doc.outlineIterator();
  const AT_ITEM = 0;
  const AT_EMPTY = 1;
  const pageOf = (uri) => {
    if (typeof uri !== 'string' || !uri) return undefined;
    try {
      const n = doc.resolveLink(uri);
      return Number.isInteger(n) && n >= 0 ? n : undefined;
    } catch (_) {
      return undefined;
    }
  };
  const walk = () => {
    const items = [];
    for (;;) {
      const raw = iter.item();
      if (!raw) break;
      const item = { title: raw.title, page: pageOf(raw.uri) };
      const moved = iter.down();
      if (moved === AT_ITEM) {
        item.down = walk();
        iter.up();
      } else if (moved === AT_EMPTY) {
        iter.up();
      }
      items.push(item);
      if (iter.next() !== AT_ITEM) break;
    }
    return items;
  };
  try {
    return walk();
  } finally {
    _pdfDestroy(iter);
  }
}

// The contents list as an empty reader shows it.
function _pdfEmptyToc() {
  const list = document.getElementById('toc-list');
  if (!list) return;
  const ph = document.createElement('div');
  ph.className = 'toc-empty';
  ph.textContent = TOC_PLACEHOLDER;
  list.replaceChildren(ph);
}

function _pdfTocClick(page) {
  goToPage(page);
}

// level: 1 for the outline's top entries; deeper entries are indented.
function renderOutline(items, container, level = 1) {
  if (!Array.isArray(items) || !container) return;
  for (const it of items) {
    if (!it) continue;
    const el = document.createElement('div');
    el.className = 'toc-item' + (level === 2 ? ' lvl2' : level >= 3 ? ' lvl3' : '');
    const title = it.title == null ? '' : String(it.title).trim();
    el.textContent = title || '—';
    el.title = title;
    if (typeof it.page === 'number' && it.page >= 0) {
      const target = it.page + 1;
      el.addEventListener('click', () => _pdfTocClick(target));
    }
    container.appendChild(el);
    if (Array.isArray(it.down) && it.down.length) renderOutline(it.down, container, level + 1);
  }
}

function buildPDFTOC(doc) {
  const list = document.getElementById('toc-list');
  let outline;
  try {
    outline = _pdfReadOutline(doc);
  } catch (err) {
    console.warn('[pdf] outline could not be read:', err);
    outline = [];
  }
  if (!list) return;
  list.replaceChildren();
  if (outline.length) {
    renderOutline(outline, list, 1);
    return;
  }
  const count = state.totalPages || doc.countPages();
  const step = Math.max(1, Math.floor(count / PDF_TOC_ITEMS));
  for (let n = 1; n <= count; n += step) list.appendChild(tocEntry(`Page ${n}`, n, _pdfTocClick));
}

// --- loader -------------------------------------------------------------------------

// The zoom at which the first page fills the reading area's width.
function _pdfFitWidth(doc) {
  try {
    const bounds = withPdfPage(doc, 0, (page) => page.getBounds());
    const pageWidth = bounds[2] - bounds[0];
    const area = document.getElementById('canvas-area');
    const areaWidth = (area && (area.clientWidth || area.offsetWidth)) || PDF_DEFAULT_AREA_WIDTH;
    if (pageWidth > 0 && areaWidth > 0) {
      state.zoom = fitZoomFor(pageWidth, areaWidth, PDF_FIT_MARGIN);
      const zv = document.getElementById('zoom-val');
      if (zv) zv.textContent = Math.round(state.zoom * 100) + '%';
    }
  } catch (err) {
    console.warn('fit-width calc failed:', err);
  }
}

function _pdfReadTitle(engine, doc) {
  try {
    const key = (engine && engine.Document && engine.Document.META_INFO_TITLE) || 'info:Title';
    const title = String(doc.getMetaData(key) || '').trim();
    if (title.length > 2) setBookTitle(title);
  } catch (_) { /* the file-name title stays */ }
}

// seq: the number of the open this load belongs to, as the dispatcher hands
// it over; a direct call belongs to the open in progress.
async function loadPDF(arrayBuffer, seq = state._openSeq) {
  let doc = null;
  try {
    setLoadMsg('Parsing PDF…', 20);
    showReaderMode('pdf');
    renderingPages.clear();
    _pdfRenderToken++;

    // The engine arrives after the page starts; a PDF handed over at
    // launch can come first.
    const engine = window.mupdf || (await window.pdfEngineReady);
    if (isStaleOpen(seq)) return;
    const opened = _pdfOpenDocument(engine, arrayBuffer);
    doc = opened.doc;
    state.pdfDoc = doc;
    state.totalPages = opened.count;
    state.currentPage = 1;
    _pdfAskedPage = null;
    const total = document.getElementById('page-total');
    if (total) total.textContent = '/ ' + opened.count;
    const input = document.getElementById('page-input');
    if (input) {
      input.max = String(opened.count);
      input.value = '1';
    }

    _pdfReadTitle(engine, doc);

    setLoadMsg('Building contents…', 60);
    buildPDFTOC(doc);

    // The first page is shown before the text is read: reading the text of
    // a long book takes seconds (its structured text, page by page, in the
    // engine), and nothing on the first page needs it. Search and the
    // analysis wait for it meanwhile.
    state.fullText = '';
    state.chapterTexts = [];
    state.pdfPageOffsets = [];
    state._pdfTextPending = true;

    setLoadMsg('Rendering page…', 88);
    if (!(await revealReader(seq)) || _pdfGone(doc)) return;

    _pdfFitWidth(doc);
    const firstToken = _pdfRenderToken + 1;
    await renderPDFPage(1);
    if (isStaleOpen(seq)) return;
    // A first page that cannot be drawn would leave an empty reading area;
    // unless a newer render has taken over, the open has failed.
    if (_pdfRenderToken === firstToken && !document.querySelector('#canvas-area .pdf-page-wrap')) {
      throw new Error('the first page could not be drawn');
    }

    finishOpen({ sessions: true });
    // Asked only now: MuPDF may find the damage while loading the first
    // page; pages whose text cannot be read are told of when it is read.
    if (_pdfWasRepaired(doc)) _pdfTellDamage(doc);

    // A library book is shown at page 1 first, then where it was left.
    const resume = await openStartPage(seq);
    if (resume > 1) {
      setTimeout(() => {
        if (isStaleOpen(seq) || state.pdfDoc !== doc) return;
        goToPage(resume);
        // Moving to where the book was left is no reading.
        runLogged('pdf', 'sessionResumeJump', sessionResumeJump, Math.min(resume, state.totalPages));
      }, 100);
    }
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('PDF load failed:', err);
    // A half-opened book must not stay behind the empty view, where a page
    // turn would draw it.
    if (doc && state.pdfDoc === doc) {
      state.pdfDoc = null;
      state.totalPages = 0;
      state.fullText = '';
      state.chapterTexts = [];
      state.pdfPageOffsets = [];
      state._pdfTextPending = false;
    }
    _pdfDestroy(doc);
    const area = document.getElementById('canvas-area');
    if (area) area.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());
    if (doc) _pdfEmptyToc();
    failOpen('Error opening PDF: ' + sanitizeErrMsg(errorMessage(err)));
    return;
  }
  await _pdfReadBookText(doc, seq);
}

// The text steps of an open whose first page is shown: the text of every
// page, then the analysis, then a search typed meanwhile is run again. The
// book stays readable when any of them fails.
async function _pdfReadBookText(doc, seq) {
  try {
    const unreadPages = await extractPDFText(doc);
    if (unreadPages === false || isStaleOpen(seq) || state.pdfDoc !== doc) return;
    state._pdfTextPending = false;
    if (unreadPages > 0 || _pdfWasRepaired(doc)) _pdfTellDamage(doc);
    const query = state._lastSearch;
    if (query) doSearch(query);
    await runLoaderAnalysis();
    if (isStaleOpen(seq) || state.pdfDoc !== doc) return;
    // The count shown with the first page was taken before the text was in.
    showWordCount();
  } catch (err) {
    if (isStaleOpen(seq)) return;
    console.error('PDF text steps failed:', err);
  } finally {
    if (state.pdfDoc === doc) state._pdfTextPending = false;
  }
}
