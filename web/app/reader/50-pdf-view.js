// The PDF view: PDF books opened, rasterised and read with MuPDF (its
// WebAssembly build, the page global `mupdf`). One page (two in spread mode)
// is drawn at a time as an image with a transparent, selectable word layer on
// top; the book's text is extracted once at open for analysis and search.
//
// MuPDF objects live in the WebAssembly heap, which the garbage collector
// does not see: every page, pixmap, structured text and outline iterator is
// destroyed as soon as it has been used, also when a step throws. The
// document itself lives until the reader reset of the next open.

// Page numbers being drawn by the current render; every new render and the
// reader reset clear it.
const renderingPages = new Set();
// Every render and every PDF open take the next number; a render that finds
// a newer one after its only asynchronous step (decoding the image) drops
// its output, so what stays on screen is the newest render's.
let _currentRenderToken = 0;

const PDF_MIME = 'application/pdf';
const PDF_FIT_MARGIN = 64;
const PDF_DEFAULT_AREA_WIDTH = 760;
const PDF_TOC_ITEMS = 12;
const PDF_CHAPTERS = 10;
const PDF_YIELD_EVERY = 10;
const PDF_WHITESPACE = /\s/;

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

function _pdfYield() {
  return new Promise((resolve) => setTimeout(resolve, 0));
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
      throw new Error('the file is damaged or not a PDF (' + errorMessage(err) + ')');
    }
    if (typeof doc.needsPassword === 'function' && doc.needsPassword()) {
      throw new Error('the document is password-protected');
    }
    let count;
    try {
      count = doc.countPages();
    } catch (err) {
      throw new Error('the file is damaged or incomplete (' + errorMessage(err) + ')');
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
// was closed (a newer open) while it was running.
async function extractPDFText(doc) {
  const count = doc.countPages();
  const perChapter = Math.max(1, Math.floor(count / PDF_CHAPTERS));
  const pageTexts = [];
  const offsets = [];
  const chapters = [];
  let length = 0;

  for (let i = 1; i <= count; i++) {
    offsets.push(length);
    let text = '';
    let page = null;
    let stext = null;
    try {
      page = doc.loadPage(i - 1);
      stext = page.toStructuredText();
      text = stext.asText() + '\n';
    } catch (err) {
      console.warn(`PDF text extract failed page ${i}:`, errorMessage(err));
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
      await _pdfYield();
      if (_pdfGone(doc)) return false;
    }
  }

  state.fullText = pageTexts.join('');
  state.chapterTexts = chapters;
  state.pdfPageOffsets = offsets;
  return true;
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
  ph.textContent = typeof TOC_PLACEHOLDER === 'string' ? TOC_PLACEHOLDER : 'Open a book to see the table of contents';
  list.replaceChildren(ph);
}

function _pdfTocClick(page) {
  if (typeof goToPage === 'function') goToPage(page);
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
  let outline = [];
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
  for (let n = 1; n <= count; n += step) {
    const el = document.createElement('div');
    el.className = 'toc-item';
    const t = document.createElement('span');
    t.className = 'toc-title';
    t.textContent = `Page ${n}`;
    const pg = document.createElement('span');
    pg.className = 'toc-pg';
    pg.textContent = String(n);
    el.append(t, pg);
    el.addEventListener('click', () => _pdfTocClick(n));
    list.appendChild(el);
  }
}

// --- word layer -------------------------------------------------------------------

// Words are measured on a canvas at one size and scaled, which needs no
// layout of the page; the layer's spans use the same font family.
const PDF_MEASURE_PX = 100;
let _pdfMeasureCtx = null;

function _pdfNaturalWidth(text, fontPx) {
  if (!_pdfMeasureCtx) {
    const ctx = document.createElement('canvas').getContext('2d');
    if (!ctx) return 0;
    ctx.font = PDF_MEASURE_PX + 'px sans-serif';
    _pdfMeasureCtx = ctx;
  }
  return (_pdfMeasureCtx.measureText(text).width * fontPx) / PDF_MEASURE_PX;
}

// One span per word, sized from the union of its glyph quads, so selections
// and marks hug the printed words rather than whole line boxes. The span's
// glyphs are stretched to the printed word's width, so a selection dragged
// with the pointer ends where the printed word ends.
function buildMupdfTextLayer(page, scale, bounds, container) {
  const stext = page.toStructuredText('preserve-spans');
  try {
    const ox = bounds[0];
    const oy = bounds[1];
    const frag = document.createDocumentFragment();
    let chars = '';
    let box = null;
    const endWord = (trailingBlank) => {
      if (chars && box) {
        const w = (box[2] - box[0]) * scale;
        const h = (box[3] - box[1]) * scale;
        if (w > 0 && h > 0) {
          const span = document.createElement('span');
          span.textContent = trailingBlank ? chars + ' ' : chars;
          // Laid out at the glyphs' natural width and scaled to the word's:
          // box and glyphs both end where the printed word ends. One style
          // write per span: a page holds hundreds of them.
          const natural = _pdfNaturalWidth(chars, h);
          const fit = natural > 0 ? `width:${natural}px;transform:scaleX(${w / natural})` : `width:${w}px`;
          span.style.cssText = `left:${(box[0] - ox) * scale}px;top:${(box[1] - oy) * scale}px;height:${h}px;font-size:${h}px;${fit}`;
          frag.appendChild(span);
        }
      }
      chars = '';
      box = null;
    };
    stext.walk({
      onChar(c, origin, font, size, quad) {
        // The walker hands every character its own reference to the font;
        // the layer does not use it, so it is let go at once.
        _pdfDestroy(font);
        if (PDF_WHITESPACE.test(c)) {
          endWord(true);
          return;
        }
        const xs = [quad[0], quad[2], quad[4], quad[6]];
        const ys = [quad[1], quad[3], quad[5], quad[7]];
        const l = Math.min(...xs);
        const t = Math.min(...ys);
        const r = Math.max(...xs);
        const b = Math.max(...ys);
        box = box ? [Math.min(box[0], l), Math.min(box[1], t), Math.max(box[2], r), Math.max(box[3], b)] : [l, t, r, b];
        chars += c;
      },
      endLine() {
        endWord(false);
        // A word boundary between lines, for marks that run across them.
        frag.appendChild(document.createTextNode(' '));
      },
    });
    endWord(false);
    container.appendChild(frag);
  } finally {
    _pdfDestroy(stext);
  }
}

// --- rendering ----------------------------------------------------------------------

// The PNG decoded into something a canvas can draw, with its pixel size and
// a close() that frees it.
async function _pdfDecodePng(png) {
  const blob = new Blob([png], { type: 'image/png' });
  if (typeof createImageBitmap === 'function') {
    const bmp = await createImageBitmap(blob);
    return { source: bmp, width: bmp.width, height: bmp.height, close: () => bmp.close() };
  }
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, close: () => {} };
  } finally {
    URL.revokeObjectURL(url);
  }
}

function _pdfBuildWrap(n, image) {
  const wrap = document.createElement('div');
  wrap.className = 'pdf-page-wrap fadein';
  wrap.dataset.page = String(n);
  const canvas = document.createElement('canvas');
  canvas.width = image.width;
  canvas.height = image.height;
  // One canvas pixel per CSS pixel: the page is rasterised at the zoom the
  // reader chose, not at the screen's pixel ratio.
  canvas.style.width = image.width + 'px';
  canvas.style.height = image.height + 'px';
  const ctx = canvas.getContext('2d');
  if (ctx) ctx.drawImage(image.source, 0, 0);
  const badge = document.createElement('div');
  badge.className = 'page-num-badge';
  badge.textContent = String(n);
  wrap.append(canvas, badge);
  return { wrap, canvas };
}

function _pdfFillTextLayer(n, page, scale, bounds, wrap, canvas) {
  try {
    const layer = document.createElement('div');
    layer.className = 'textLayer pdf-text-layer';
    layer.dataset.page = String(n);
    layer.style.width = canvas.width + 'px';
    layer.style.height = canvas.height + 'px';
    wrap.appendChild(layer);
    buildMupdfTextLayer(page, scale, bounds, layer);
    if (typeof applyTxtHighlights === 'function') {
      try { applyTxtHighlights(layer, n); } catch (_) { /* the page stays without its marks */ }
    }
    const query = state._lastSearch;
    if (query && typeof paintPDFSearchHighlights === 'function') {
      setTimeout(() => {
        try { paintPDFSearchHighlights(query); } catch (err) { console.warn('[pdf] search repaint failed:', err); }
      }, 0);
    }
  } catch (err) {
    console.error('PDF text-layer render failed for page', n, err);
  }
}

function _pdfStopSpeechOnTurn(p) {
  if (p === state.currentPage) return;
  try {
    if (typeof tts !== 'undefined' && tts && tts.speaking && typeof ttsStop === 'function') ttsStop();
  } catch (_) { /* the page turns all the same */ }
}

async function renderPDFPage(pageNum) {
  const doc = state.pdfDoc;
  if (!doc || _pdfGone(doc)) return;
  const token = ++_currentRenderToken;
  renderingPages.clear();

  const total = state.totalPages || 0;
  let p = Math.floor(Number(pageNum));
  if (!Number.isFinite(p)) p = state.currentPage || 1;
  p = Math.min(Math.max(1, p), Math.max(1, total));

  _pdfStopSpeechOnTurn(p);

  const area = document.getElementById('canvas-area');
  if (!area) return;
  area.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());

  const wanted = state.spreadMode ? [p, p + 1] : [p];
  const pages = wanted.filter((n) => n >= 1 && n <= total);
  const engine = window.mupdf;

  for (const n of pages) {
    if (renderingPages.has(n)) continue;
    renderingPages.add(n);
    let page = null;
    let pixmap = null;
    try {
      page = doc.loadPage(n - 1);
      const bounds = page.getBounds();
      const scale = state.zoom;
      pixmap = page.toPixmap(engine.Matrix.scale(scale, scale), engine.ColorSpace.DeviceRGB, false, true);
      const png = pixmap.asPNG();
      // Freed before the wait: the PNG copy is all the decoder needs.
      _pdfDestroy(pixmap);
      pixmap = null;
      const image = await _pdfDecodePng(png);
      // Overtaken by a newer render, or the book closed meanwhile: the newer
      // state owns the reading area.
      if (token !== _currentRenderToken || state.pdfDoc !== doc) {
        image.close();
        return;
      }
      const { wrap, canvas } = _pdfBuildWrap(n, image);
      image.close();
      area.appendChild(wrap);
      _pdfFillTextLayer(n, page, scale, bounds, wrap, canvas);
    } catch (err) {
      console.error('PDF render error page', n, err);
    } finally {
      _pdfDestroy(pixmap);
      _pdfDestroy(page);
      renderingPages.delete(n);
    }
  }
  if (token !== _currentRenderToken) return;

  state.currentPage = p;
  const input = document.getElementById('page-input');
  if (input) input.value = String(p);
  if (typeof updateProgress === 'function') updateProgress();
  setTimeout(() => {
    if (typeof renderMarginMarks === 'function') {
      try { renderMarginMarks(); } catch (_) { /* the page stays shown without margin marks */ }
    }
  }, 80);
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
    if (title.length > 2 && typeof setBookTitle === 'function') setBookTitle(title);
  } catch (_) { /* the file-name title stays */ }
}

// seq: the number of the open this load belongs to, as the dispatcher hands
// it over; a direct call belongs to the open in progress.
async function loadPDF(arrayBuffer, seq = state._openSeq) {
  // Taken before the first wait: it belongs to this open only.
  const resume = Number(state._resumePage);
  let doc = null;
  try {
    setLoadMsg('Parsing PDF…', 20);
    if (typeof showReaderMode === 'function') showReaderMode('pdf');
    renderingPages.clear();
    _currentRenderToken++;

    const engine = window.mupdf;
    const opened = _pdfOpenDocument(engine, arrayBuffer);
    doc = opened.doc;
    state.pdfDoc = doc;
    state.totalPages = opened.count;
    state.currentPage = 1;
    const total = document.getElementById('page-total');
    if (total) total.textContent = '/ ' + opened.count;
    const input = document.getElementById('page-input');
    if (input) {
      input.max = String(opened.count);
      input.value = '1';
    }

    setLoadMsg('Extracting text…', 40);
    const extracted = await extractPDFText(doc);
    if (!extracted || isStaleOpen(seq)) return;

    _pdfReadTitle(engine, doc);

    setLoadMsg('Building contents…', 60);
    buildPDFTOC(doc);

    setLoadMsg('Running analysis…', 75);
    await runLoaderAnalysis();
    if (isStaleOpen(seq) || _pdfGone(doc)) return;

    setLoadMsg('Rendering page…', 88);
    hideLoading();
    await nextTwoFrames();
    if (isStaleOpen(seq) || _pdfGone(doc)) return;

    _pdfFitWidth(doc);
    const firstToken = _currentRenderToken + 1;
    await renderPDFPage(1);
    if (isStaleOpen(seq)) return;
    // A first page that cannot be drawn would leave an empty reading area;
    // unless a newer render has taken over, the open has failed.
    if (_currentRenderToken === firstToken && !document.querySelector('#canvas-area .pdf-page-wrap')) {
      throw new Error('the first page could not be drawn');
    }

    if (typeof updateStatus === 'function') updateStatus();
    if (typeof updateMenuState === 'function') updateMenuState();
    if (typeof restoreHighlights === 'function') restoreHighlights();
    if (typeof loadSessions === 'function') loadSessions();
    if (state._pendingLibrarySave && typeof showSavePrompt === 'function') showSavePrompt();

    if (resume > 1) {
      setTimeout(() => {
        if (isStaleOpen(seq) || state.pdfDoc !== doc) return;
        if (typeof goToPage === 'function') goToPage(resume);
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
    }
    _pdfDestroy(doc);
    const area = document.getElementById('canvas-area');
    if (area) area.querySelectorAll('.pdf-page-wrap').forEach((el) => el.remove());
    if (doc) _pdfEmptyToc();
    failOpen('Error opening PDF: ' + sanitizeErrMsg(errorMessage(err)));
  }
}
